// Where the secret storage settings come from: the registry values SecretStorageKey
// (text) and SecretStorageSeed (8 binary bytes) of HKEY_LOCAL_MACHINE
// SOFTWARE\Ambrelix\Kestavo\Settings. An absent, empty or wrongly sized value keeps its
// default, so installations that never set them keep reading their stored secrets.
#pragma once

#include "config/SecretCodec.h"

namespace platform {
class Registry;
}

inline constexpr char kSecretStorageKey[] = "SOFTWARE\\Ambrelix\\Kestavo\\Settings";
inline constexpr char kSecretStorageKeyValue[] = "SecretStorageKey";
inline constexpr char kSecretStorageSeedValue[] = "SecretStorageSeed";

[[nodiscard]] SecretStorage ReadSecretStorage(platform::Registry& registry);
