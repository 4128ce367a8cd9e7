// The configuration record shared by the agent and the console, its XML store
// "KestavoConfig.xml" in the program folder, and the process-wide current configuration.
//
// Every program calls LoadCurrentConfig() at the start of main, before any
// other thread exists; every object that needs settings then copies the current
// configuration by constructing a KestavoConfigXML. The current configuration is not
// locked: only the start-up thread (and the console's user-interface thread) change it.
#pragma once

#include <cstdint>
#include <string>

#include "config/DesCipher.h"
#include "config/SecretCodec.h"

namespace platform {
class HostInfo;
class Registry;
class FileStore;
}  // namespace platform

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

  // Copies every field above (numbers, flags, strings, wire key and schedule).
  void CopyFieldsFrom(const CKestavoConfigBase& other);
  // Sets m_WireKey and m_WireSchedule from m_SecKey (first 16 characters, pair rule).
  void DeriveWireKey();

 protected:
  CKestavoConfigBase() = default;
  CKestavoConfigBase(const CKestavoConfigBase&) = default;
  CKestavoConfigBase& operator=(const CKestavoConfigBase&) = default;
};

// The store. Construction copies the current configuration, the current secret storage
// settings and the host information given to the last LoadCurrentConfig.
class KestavoConfigXML : public CKestavoConfigBase {
 public:
  KestavoConfigXML();
  // A store on another file; starts from the current configuration. Made before any
  // LoadCurrentConfig it has no host information and may be copied and saved but not
  // loaded: Load asserts in debug builds and otherwise returns winerr::kNotReady.
  explicit KestavoConfigXML(std::string path);
  // Everything injected: the file, how the secret is stored, where host addresses come from
  // (used for an empty BIND_IP). `host` must outlive the object.
  KestavoConfigXML(std::string path, SecretStorage storage, platform::HostInfo& host);
  // The same on another file store (`files` must outlive the object).
  KestavoConfigXML(std::string path, SecretStorage storage, platform::HostInfo& host, platform::FileStore& files);

  uint32_t Load() override;  // 0; a missing or damaged file changes nothing (no host: see above)
  uint32_t Save() override;  // always 0; a failed save leaves the file as it was

  [[nodiscard]] const std::string& Path() const { return m_Path; }
  // What the last Save met writing the file: 0 or a Windows code (for a caller that tells
  // the user; Save's own result stays 0).
  [[nodiscard]] uint32_t LastSaveError() const { return m_lastSaveError; }
  // Copies every field into `target` (the start-up load copies into CurrentConfig()).
  void CopyTo(CKestavoConfigBase& target) const;

 private:
  KestavoConfigXML(std::string path, SecretStorage storage, platform::HostInfo* host, platform::FileStore& files);

  std::string m_Path;
  SecretStorage m_Storage;
  platform::HostInfo* m_Host;  // null: made with the path only before any LoadCurrentConfig
  platform::FileStore* m_Files;
  uint32_t m_lastSaveError = 0;
};

// "KestavoConfig.xml" in the folder of the running executable ("./" when unknown).
[[nodiscard]] std::string DefaultConfigPath();

// The process-wide current configuration.
[[nodiscard]] CKestavoConfigBase& CurrentConfig();
// The secret storage settings read by LoadCurrentConfig (defaults before).
[[nodiscard]] const SecretStorage& CurrentSecretStorage();

// Resets the current configuration to the defaults, reads the secret storage settings
// from `registry` (SecretStorageSettings.h) and loads `path` (default:
// DefaultConfigPath()) into it. Programs call this at the start of main with the
// registry and host information their main() made; `host` is kept for later stores made
// with a path only and must outlive them.
void LoadCurrentConfig(platform::Registry& registry, platform::HostInfo& host, const std::string& path = {});
// The same with the secret storage settings given (tests, tools); `host` is kept the same way.
void LoadCurrentConfig(const std::string& path, const SecretStorage& storage, platform::HostInfo& host);

// Chooses a local IPv4 address: the smallest as text (10.1.1.1 before 9.1.1.1) of the
// addresses the host name resolves to, other than 0.0.0.0 and 127.0.0.1. Returns 0 and
// sets `out`, a resolver error, or -1 when none is usable; on failure `out` is unchanged.
int32_t GetLocalIPAddress(platform::HostInfo& host, std::string& out);
