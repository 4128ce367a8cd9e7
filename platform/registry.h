// The registry, kept as ".reg"-format text files (Windows Registry Editor 5.00 syntax):
// HKEY_LOCAL_MACHINE in /etc/kestavo/registry.reg, HKEY_CURRENT_USER in
// $XDG_CONFIG_HOME/kestavo/registry.reg; $KESTAVO_REGISTRY_DIR puts both in one folder.
// Key paths use backslashes, as "SOFTWARE\\Ambrelix\\Kestavo\\Settings".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class RegistryHive { LocalMachine, CurrentUser };

class Registry {
 public:
  virtual ~Registry() = default;
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Each returns 0 or a Windows code; a missing, damaged or unreadable file, key or value
  // reads as 2 (not found) and leaves the output unchanged. Value types are checked.
  [[nodiscard]] virtual uint32_t GetDword(RegistryHive hive, const std::string& key, const std::string& name,
                                          uint32_t* out) = 0;
  [[nodiscard]] virtual uint32_t GetString(RegistryHive hive, const std::string& key, const std::string& name,
                                           std::string* out) = 0;
  [[nodiscard]] virtual uint32_t GetBinary(RegistryHive hive, const std::string& key, const std::string& name,
                                           std::vector<uint8_t>* out) = 0;
  // A multi-string value (REG_MULTI_SZ): a list of non-empty texts.
  [[nodiscard]] virtual uint32_t GetMultiString(RegistryHive hive, const std::string& key, const std::string& name,
                                                std::vector<std::string>* out) = 0;
  // Writes create the key when missing; the file is rewritten atomically, owner-only.
  [[nodiscard]] virtual uint32_t SetDword(RegistryHive hive, const std::string& key, const std::string& name,
                                          uint32_t value) = 0;
  [[nodiscard]] virtual uint32_t SetString(RegistryHive hive, const std::string& key, const std::string& name,
                                           const std::string& value) = 0;
  [[nodiscard]] virtual uint32_t SetBinary(RegistryHive hive, const std::string& key, const std::string& name,
                                           const std::vector<uint8_t>& value) = 0;
  // 87 when a text is empty or holds a zero: the list could not be read back as given.
  [[nodiscard]] virtual uint32_t SetMultiString(RegistryHive hive, const std::string& key, const std::string& name,
                                                const std::vector<std::string>& value) = 0;
  [[nodiscard]] virtual uint32_t DeleteValue(RegistryHive hive, const std::string& key,
                                             const std::string& name) = 0;
  // Deletes the key with its sub-keys.
  [[nodiscard]] virtual uint32_t DeleteKey(RegistryHive hive, const std::string& key) = 0;
  [[nodiscard]] virtual bool KeyExists(RegistryHive hive, const std::string& key) = 0;
};

// The registry of this machine (the files above).
[[nodiscard]] std::unique_ptr<Registry> MakeSystemRegistry();

}  // namespace platform
