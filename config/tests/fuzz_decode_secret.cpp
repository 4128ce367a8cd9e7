// Any stored text decodes without a fault to valid UTF-8 that stores and decodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/SecretCodec.h"
#include "config/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string plain = DecodeSecret(std::string(reinterpret_cast<const char*>(data), size));
  if (plain.find('\0') != std::string::npos || !IsValidUtf8(plain)) std::abort();
  if (DecodeSecret(EncodeSecret(plain)) != plain) std::abort();
  return 0;
}
