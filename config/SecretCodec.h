// The stored form of the shared secret (element SEC_KEY of the configuration file):
// DES-CBC under a storage key, base64-coded, always ending in "=". Also the hexadecimal
// pair rule that turns key text into DES key bytes (storage key and wire key).
#pragma once

#include <string>
#include <string_view>

#include "config/DesCipher.h"

// The storage key text and initialisation-vector seed. Both programs must use the same
// values, or neither can read what the other stored. Read from the registry settings
// SecretStorageKey / SecretStorageSeed (see ReadSecretStorage); these are the defaults.
struct SecretStorage {
  std::string keyText = "rT3ka%p9";
  DesBlock seed = {0x4B, 0x65, 0x73, 0x74, 0x61, 0x76, 0x6F, 0x21};
};

// Key bytes from text: the first 16 characters, in pairs; each character's low 8 bits
// map to a digit value (0-9, a-f, A-F; anything else 255); byte j = (16*a + b) mod 256.
// An odd last character is ignored; missing bytes stay zero. Characters are UTF-16 units
// of the UTF-8 text (bytes of invalid UTF-8 count one each).
[[nodiscard]] DesKey HexPairKey(std::string_view text);

// The initialisation vector built from the seed; never stored.
[[nodiscard]] DesBlock SecretStorageIv(const DesBlock& seed);

// Plain secret (UTF-8) to stored text: 12 characters for 0-7 bytes, 24 for 8-15,
// 35 (with "===" appended) for 16-23, and so on.
[[nodiscard]] std::string EncodeSecret(std::string_view plain, const SecretStorage& storage = {});
// Stored text to plain secret; empty when the text is not valid base64. A text stored
// under another key or seed gives whatever bytes come out, cut at the first zero byte.
[[nodiscard]] std::string DecodeSecret(std::string_view stored, const SecretStorage& storage = {});
