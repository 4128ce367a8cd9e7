#include "config/SecretCodec.h"

#include <cstdint>
#include <vector>

#include "config/Utf8.h"

namespace {

constexpr size_t kMaxKeyChars = 16;  // 8 key bytes, two characters each
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// UTF-16 code units of UTF-8 text, stopping after `limit` units. A byte that does not
// start a valid sequence counts as one unit of its own value.
std::vector<uint16_t> Utf16Units(std::string_view text, size_t limit) {
  std::vector<uint16_t> units;
  size_t i = 0;
  while (i < text.size() && units.size() < limit) {
    uint32_t cp = 0;
    size_t len = 0;
    if (!DecodeUtf8At(text, i, &cp, &len)) {
      units.push_back(static_cast<uint8_t>(text[i]));
      i += 1;
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      if (units.size() < limit) units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
      i += len;
    } else {
      units.push_back(static_cast<uint16_t>(cp));
      i += len;
    }
  }
  return units;
}

uint8_t DigitValue(uint16_t unit) {
  auto c = static_cast<uint8_t>(unit & 0xFF);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 255;
}

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < size) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += i + 1 < size ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += i + 2 < size ? kAlphabet[group & 0x3F] : '=';
  }
  return out;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Groups of four; "=" in the third or fourth place ends that group after one or two
// bytes. Anything else outside the alphabet, or a short last group, fails.
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int a = Base64Value(text[i]);
    int b = Base64Value(text[i + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
    if (text[i + 2] == '=') {
      if (text[i + 3] != '=' && Base64Value(text[i + 3]) < 0) return false;
      continue;
    }
    int c = Base64Value(text[i + 2]);
    if (c < 0) return false;
    out->push_back(static_cast<uint8_t>(((b & 0xF) << 4) | (c >> 2)));
    if (text[i + 3] == '=') continue;
    int d = Base64Value(text[i + 3]);
    if (d < 0) return false;
    out->push_back(static_cast<uint8_t>(((c & 0x3) << 6) | d));
  }
  return true;
}

DesKeySchedule StorageSchedule(const SecretStorage& storage) {
  DesKeySchedule schedule;
  DesMakeSchedule(HexPairKey(storage.keyText), &schedule);
  return schedule;
}

}  // namespace

DesKey HexPairKey(std::string_view text) {
  DesKey key{};
  std::vector<uint16_t> units = Utf16Units(text, kMaxKeyChars);
  for (size_t j = 0; 2 * j + 1 < units.size(); ++j) {
    key[j] = static_cast<uint8_t>(16 * DigitValue(units[2 * j]) + DigitValue(units[2 * j + 1]));
  }
  return key;
}

DesBlock SecretStorageIv(const DesBlock& seed) {
  DesBlock iv = seed;
  for (unsigned i = 0; i < iv.size(); ++i) {
    unsigned shift = i < 4 ? i + 1 : 8 - i;
    iv[i] ^= static_cast<uint8_t>((i + 1) << shift);
  }
  return iv;
}

std::string EncodeSecret(std::string_view plain, const SecretStorage& storage) {
  // The plain bytes and a terminating zero, zero-padded to whole blocks.
  std::vector<uint8_t> buffer(DesCbcOutputLength(plain.size() + 1), 0);
  std::vector<uint8_t> input(plain.begin(), plain.end());
  input.push_back(0);
  DesCbcEncrypt(StorageSchedule(storage), SecretStorageIv(storage.seed), input.data(), buffer.data(), input.size());
  std::string text = Base64Encode(buffer.data(), buffer.size());
  // The loader tells the stored form from a typed-in plain secret by the final "=".
  if (text.empty() || text.back() != '=') text += "===";
  return text;
}

std::string DecodeSecret(std::string_view stored, const SecretStorage& storage) {
  if (stored.size() >= 3 && stored.substr(stored.size() - 3) == "===") stored.remove_suffix(3);
  std::vector<uint8_t> cipher;
  if (!Base64Decode(stored, &cipher)) return {};
  std::vector<uint8_t> plain(DesCbcOutputLength(cipher.size()) + 1, 0);
  DesCbcDecrypt(StorageSchedule(storage), SecretStorageIv(storage.seed), cipher.data(), plain.data(),
                cipher.size());
  plain[cipher.size()] = 0;  // a damaged text may not be whole blocks: cut where the bytes end
  size_t end = 0;
  while (plain[end] != 0) ++end;
  return ValidUtf8(std::string_view(reinterpret_cast<const char*>(plain.data()), end));
}
