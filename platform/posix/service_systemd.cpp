// The systemd backend: a unit file per service and systemctl, run without a shell.
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/posix/service_control_internal.h"
#include "platform/run_program.h"
#include "platform/service_control.h"
#include "platform/thread.h"

namespace platform {
namespace {

using namespace service_detail;

// Keys of our own in the [Unit] section ("X-" keys are left alone by systemd) keep what a
// unit has no place for, so QueryDefinition can give back what Install stored.
constexpr const char* kDisplayNameKey = "X-KestavoDisplayName=";
constexpr const char* kStartTypeKey = "X-KestavoStartType=";

// At boot the service starts once the network is up, so a configured bind address exists.
// A crashed service comes back after a pause; one that keeps failing (five starts within
// five minutes) is left failed rather than restarted for ever.
constexpr const char* kUnitOrdering =
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "StartLimitIntervalSec=300\n"
    "StartLimitBurst=5\n";
constexpr const char* kRestartPolicy =
    "Restart=on-failure\n"
    "RestartSec=5\n";

// systemd expands "%x" specifiers everywhere and "$NAME" in command lines.
std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// One ExecStart word: double-quoted, with '\\', '"', '%' and '$' escaped.
std::string QuoteWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

std::string UnquoteWord(const std::string& word) {
  std::string out;
  for (size_t i = 1; i + 1 < word.size(); ++i) {
    char c = word[i];
    if (c == '\\' && i + 2 < word.size()) c = word[++i];
    else if ((c == '%' || c == '$') && i + 2 < word.size() && word[i + 1] == c) ++i;
    out += c;
  }
  return out;
}

std::string UnescapeSpecifiers(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

class SystemdServiceControl final : public ServiceControl {
 public:
  uint32_t CheckAccess() override {
    if (Systemctl().empty()) return Fail(winerr::kFileNotFound);
    if (access(UnitDir().c_str(), W_OK) != 0) return SetLastErrorFromErrno();
    return winerr::kSuccess;
  }

  uint32_t Install(const ServiceDefinition& d) override {
    uint32_t rc = ValidateDefinition(d);
    if (rc != 0) return Fail(rc);
    std::string name = Lower(d.name);
    if (FileExists(UnitPath(name))) return Fail(winerr::kServiceExists);
    std::string exec = QuoteWord(d.binary_path);
    for (const std::string& arg : d.arguments) exec += " " + QuoteWord(arg);
    // A service without a description of its own is described by its display name.
    const std::string& description = d.description.empty() ? d.display_name : d.description;
    std::string unit = "[Unit]\nDescription=" + EscapeSpecifiers(description) + "\n" + kDisplayNameKey +
                       EscapeSpecifiers(d.display_name) + "\n" + kStartTypeKey +
                       std::to_string(static_cast<uint32_t>(d.start_type)) + "\n" + kUnitOrdering +
                       "\n[Service]\nType=notify\nExecStart=" + exec + "\n" + kRestartPolicy;
    if (!d.account.empty()) unit += "User=" + EscapeSpecifiers(d.account) + "\n";
    unit += "\n[Install]\nWantedBy=multi-user.target\n";
    rc = WriteFileAtomically(UnitPath(name), unit, 0644);
    if (rc != 0) return rc;
    rc = Systemctl({"daemon-reload"});
    if (rc == 0 && d.start_type == ServiceStartType::Auto) rc = Systemctl({"enable", name + ".service"});
    return rc;
  }

  uint32_t Uninstall(const std::string& name_in, uint32_t timeout_ms) override {
    if (!IsValidServiceName(name_in)) return Fail(kInvalidName);
    std::string name = Lower(name_in);
    if (!FileExists(UnitPath(name))) return Fail(winerr::kServiceDoesNotExist);
    uint32_t rc = Stop(name, timeout_ms);
    if (rc != 0 && rc != winerr::kServiceNotActive) return rc;
    (void)Systemctl({"disable", name + ".service"});  // a unit never enabled is fine
    if (unlink(UnitPath(name).c_str()) != 0) return SetLastErrorFromErrno();
    return Systemctl({"daemon-reload"});
  }

  uint32_t Start(const std::string& name_in) override {
    ServiceState state;
    uint32_t rc = QueryStatus(name_in, &state);
    if (rc != 0) return rc;
    if (state != ServiceState::Stopped) return Fail(winerr::kServiceAlreadyRunning);
    // --no-block: return once the job is queued; the caller waits for the state it wants.
    rc = Systemctl({"start", "--no-block", Lower(name_in) + ".service"});
    return rc == 0 ? rc : Fail(winerr::kServiceRequestTimeout);
  }

  uint32_t Stop(const std::string& name_in, uint32_t timeout_ms) override {
    ServiceState state;
    uint32_t rc = QueryStatus(name_in, &state);
    if (rc != 0) return rc;
    if (state == ServiceState::Stopped) return Fail(winerr::kServiceNotActive);
    rc = Systemctl({"stop", "--no-block", Lower(name_in) + ".service"});
    if (rc != 0) return Fail(winerr::kServiceCannotAcceptCtrl);
    uint64_t deadline = TickCountMs() + timeout_ms;
    for (;;) {
      rc = QueryStatus(name_in, &state);
      if (rc != 0) return rc;
      if (state == ServiceState::Stopped) return winerr::kSuccess;
      if (TickCountMs() >= deadline) return Fail(winerr::kServiceRequestTimeout);
      SleepMs(kPollIntervalMs * 2);
    }
  }

  uint32_t QueryStatus(const std::string& name_in, ServiceState* state) override {
    if (!IsValidServiceName(name_in)) return Fail(kInvalidName);
    std::string name = Lower(name_in);
    if (!FileExists(UnitPath(name))) return Fail(winerr::kServiceDoesNotExist);
    ProgramResult result;
    std::string program = Systemctl();
    if (program.empty()) return Fail(winerr::kFileNotFound);
    uint32_t rc = RunProgram({program, "is-active", name + ".service"}, {}, &result);
    if (rc != 0) return rc;
    // is-active exits non-zero for every state but active; its word says which.
    std::string word = result.output.substr(0, result.output.find('\n'));
    if (word == "active" || word == "reloading") *state = ServiceState::Running;
    else if (word == "activating") *state = ServiceState::StartPending;
    else if (word == "deactivating") *state = ServiceState::StopPending;
    else *state = ServiceState::Stopped;
    return winerr::kSuccess;
  }

  uint32_t QueryDefinition(const std::string& name_in, ServiceDefinition* definition) override {
    if (!IsValidServiceName(name_in)) return Fail(kInvalidName);
    std::string name = Lower(name_in);
    std::string text;
    if (ReadWholeFile(UnitPath(name), &text) != 0) return Fail(winerr::kServiceDoesNotExist);
    ServiceDefinition d;
    d.name = name;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      auto value_of = [&](const std::string& key, std::string* out) {
        if (line.rfind(key, 0) != 0) return false;
        *out = line.substr(key.size());
        return true;
      };
      std::string value;
      if (value_of("Description=", &value)) d.description = UnescapeSpecifiers(value);
      if (value_of(kDisplayNameKey, &value)) d.display_name = UnescapeSpecifiers(value);
      if (value_of(kStartTypeKey, &value)) d.start_type = static_cast<ServiceStartType>(std::strtoul(value.c_str(), nullptr, 10));
      if (value_of("User=", &value)) d.account = UnescapeSpecifiers(value);
      if (value_of("ExecStart=", &value)) {
        std::vector<std::string> words = SplitQuotedWords(value);
        if (words.empty()) continue;
        d.binary_path = UnquoteWord(words[0]);
        for (size_t i = 1; i < words.size(); ++i) d.arguments.push_back(UnquoteWord(words[i]));
      }
    }
    *definition = std::move(d);
    return winerr::kSuccess;
  }

 private:
  static uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return code;
  }

  // Words as QuoteWord wrote them, each still with its quotes.
  static std::vector<std::string> SplitQuotedWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '"') {
        ++i;
        continue;
      }
      size_t start = i++;
      while (i < text.size() && text[i] != '"') i += (text[i] == '\\') ? 2 : 1;
      words.push_back(text.substr(start, i - start + 1));
      ++i;
    }
    return words;
  }

  static std::string UnitDir() {
    const char* dir = std::getenv("KESTAVO_SYSTEMD_UNIT_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : "/etc/systemd/system";
  }
  static std::string UnitPath(const std::string& name) { return UnitDir() + "/" + name + ".service"; }

  static std::string Systemctl() {
    const char* forced = std::getenv("KESTAVO_SYSTEMCTL");
    if (forced != nullptr && forced[0] != '\0') return forced;
    for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
      if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
  }

  // Runs systemctl with `args`; 0 when it succeeded, else 31 (its message is not ours).
  static uint32_t Systemctl(const std::vector<std::string>& args) {
    std::string program = Systemctl();
    if (program.empty()) return Fail(winerr::kFileNotFound);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult result;
    uint32_t rc = RunProgram(argv, {}, &result);
    if (rc != 0) return rc;
    return result.exit_code == 0 ? winerr::kSuccess : Fail(winerr::kGenFailure);
  }
};

}  // namespace

std::unique_ptr<ServiceControl> MakeSystemdServiceControl() { return std::make_unique<SystemdServiceControl>(); }

}  // namespace platform
