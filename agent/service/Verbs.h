// The agent's own command-line verbs: "querynow", "reset", "insagent", "uninsagent" and
// "restart". They run in the process started from the command line, before and instead
// of any service body, and report through messages (a message box on Windows; here the
// text on standard error after "Error: " or "Information: ") and standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class ServiceControl;
class Registry;
}  // namespace platform

// Named events that the verbs set when some process has created them.
constexpr const char* kQueryNowEventName = "Global\\ZRQVM_QUERYNOW_EVENT";
constexpr const char* kResetEventName = "Global\\ZRQVM_RESET_EVENT";

// Where "reset" stores QVMID, PM_URL and LM_URL (under HKEY_LOCAL_MACHINE).
constexpr const char* kAgentRegistryKey = "SOFTWARE\\Ambrelix\\Kestavo\\Agent";

// The service that "insagent" installs and "uninsagent" removes, and the one "restart"
// (and the support console) restarts. Service names compare without regard to case.
constexpr const char* kAgentServiceName = "kestavos";
constexpr const char* kAgentServiceDisplayName = "Ambrelix Kestavo";
constexpr const char* kRestartServiceName = "ZRKESTAVOS";

// The values the reset verb takes from the command line.
struct ResetOptions {
  std::string qvmid;
  std::string pm_url;
  std::string lm_url;
  // "-qvmid" or "/qvmid" was given, but with no value: nothing is written.
  bool qvmid_given_empty = false;
};

// Splits the arguments (without the program name) into options: an argument of two or
// more characters starting with '-' or '/' whose second character is not a digit names an
// option (case-sensitive, leading character kept); the next argument is its value unless
// it names an option itself. "-name" wins over "/name" unless its value is empty.
[[nodiscard]] ResetOptions ParseResetOptions(const std::vector<std::string>& arguments);

class CAgentVerbs {
 public:
  enum class MessageKind { Error, Information };

  // Neither is owned; both outlive this object.
  CAgentVerbs(platform::ServiceControl& services, platform::Registry& registry);
  virtual ~CAgentVerbs() = default;
  CAgentVerbs(const CAgentVerbs&) = delete;
  CAgentVerbs& operator=(const CAgentVerbs&) = delete;

  // Sets "Global\ZRQVM_QUERYNOW_EVENT" if it exists.
  void QueryNow();
  // Writes the non-empty values of QVMID, PM_URL and LM_URL under `registryKey` of
  // HKEY_LOCAL_MACHINE and sets "Global\ZRQVM_RESET_EVENT" if it exists; does nothing
  // when "qvmid" was given without a value.
  void Reset(const std::vector<std::string>& arguments, const std::string& registryKey);
  // Installs "kestavos" (automatic start, this executable) and starts it.
  void InstallAgent();
  // Stops "kestavos" and, once the stop control was accepted, deletes it. A service that
  // is missing, refuses the stop or cannot be deleted is reported with the framework's
  // uninstall texts (6, 16, 8).
  void UninstallAgent();
  // Stops "ZRKESTAVOS", waits at most 30 s for it to stop, and starts it again.
  void RestartService();

 protected:
  // The message box: the text on standard error after its kind.
  virtual void ShowMessage(MessageKind kind, const std::string& text);
  // Standard output.
  virtual void Print(const std::string& text);
  virtual void Sleep(uint32_t ms);
  // Full path of the running executable; empty when it cannot be found.
  virtual std::string ExecutablePath();

 private:
  // Polls until the service reports stopped, at most `polls` times `kPollMs` apart. 0
  // when stopped, 1053 when the polls ran out, else the failed query's code.
  uint32_t WaitUntilStopped(const std::string& name, uint32_t polls);

  platform::ServiceControl& m_Services;
  platform::Registry& m_Registry;
};
