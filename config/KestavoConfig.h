// The configuration record shared by the agent and the console, its XML store
// "KestavoConfig.xml" in the program folder, and the process-wide current configuration.
#pragma once

#include <cstdint>
#include <string>

#include "config/DesCipher.h"

class CKestavoConfigBase {
 public:
  virtual ~CKestavoConfigBase() = default;
  virtual uint32_t Load() = 0;
  virtual uint32_t Save() = 0;

  bool m_bVerbose = false;             // VERBOSE
  bool m_bDmpKestavoPackets = false;   // DmpKestavoPackets (read only)
  bool m_bDmpUTMPackets = false;       // DmpUTMPackets (read only)
  int32_t m_QueueLimit = 0;            // in memory only; users raise it to at least 50000
  int32_t m_Port = 0;                  // PORT: UDP port of the appliance (and of our listener)
  std::string m_IP;                    // IP: appliance address, as text
  std::string m_BindIP = "0.0.0.0";    // BIND_IP: local address to send from
  std::string m_SecKey = "E7D90F68";   // SEC_KEY: shared secret, plain (stored encrypted)
  int32_t m_Timeout = 0;               // TIMEOUT: seconds to wait for a reply
  int32_t m_Retries = 0;               // RETRIES: retransmissions
  int32_t m_MaxLogFileSize = 0;        // MaxLogFileSize
  int32_t m_MaxLogUTMFileSize = 0;     // MaxLogUTMFileSize: packet log limit in MiB
  DesKey m_WireKey{};                  // derived from the secret by Load
  DesKeySchedule m_WireSchedule{};     // single-DES schedule of m_WireKey

 protected:
  CKestavoConfigBase() = default;
  CKestavoConfigBase(const CKestavoConfigBase&) = default;
  CKestavoConfigBase& operator=(const CKestavoConfigBase&) = default;
};

// The store. Construction copies the current configuration.
class KestavoConfigXML : public CKestavoConfigBase {
 public:
  KestavoConfigXML();
  // A store on another file (tests, tools); starts from the current configuration.
  explicit KestavoConfigXML(std::string path);
  uint32_t Load() override;  // always 0; a missing or damaged file changes nothing
  uint32_t Save() override;  // always 0; a failed save leaves the file as it was

  [[nodiscard]] const std::string& Path() const { return m_Path; }
  // Copies every field into the process-wide current configuration.
  void CopyTo(CKestavoConfigBase& target) const;

 private:
  std::string m_Path;
};

// "KestavoConfig.xml" in the folder of the running executable.
[[nodiscard]] std::string DefaultConfigPath();

// The process-wide current configuration.
[[nodiscard]] CKestavoConfigBase& CurrentConfig();
// Resets the current configuration to the defaults and loads `path` (default: the
// program folder's file) into it. Programs call this as the first statement of main.
void LoadCurrentConfig(const std::string& path = {});

// Chooses a local IPv4 address: the smallest as text of the host's addresses other than
// 0.0.0.0 and 127.0.0.1. 0 and the text, a resolver error, or -1 when none is usable;
// on failure `out` is unchanged.
int32_t GetLocalIPAddress(std::string& out);
