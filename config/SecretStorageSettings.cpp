/*
 * Starts from the default storage settings and replaces the key text only with a non-empty
 * registry string read without error, and the seed only with a binary value read without error
 * that holds exactly eight bytes.
 */
#include "config/SecretStorageSettings.h"

#include <algorithm>
#include <vector>

#include "platform/registry.h"

SecretStorage ReadSecretStorage(platform::Registry& registry) {
  SecretStorage storage;
  const auto hive = platform::RegistryHive::LocalMachine;
  std::string key_text;
  if (registry.GetString(hive, kSecretStorageKey, kSecretStorageKeyValue, &key_text) == 0 && !key_text.empty()) {
    storage.keyText = std::move(key_text);
  }
  std::vector<uint8_t> seed;
  if (registry.GetBinary(hive, kSecretStorageKey, kSecretStorageSeedValue, &seed) == 0 &&
      seed.size() == storage.seed.size()) {
    std::copy(seed.begin(), seed.end(), storage.seed.begin());
  }
  return storage;
}
