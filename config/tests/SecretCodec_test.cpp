#include "config/SecretCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  return out;
}

// Vectors computed outside the project with
//   openssl enc -des-cbc -nopad -K <key> -iv <iv> -provider legacy -provider default
TEST(SecretCodecTest, KnownAnswers) {
  // Wire cipher: key from the default secret "E7D90F68", IV 0102030405060708.
  DesKeySchedule schedule;
  DesMakeSchedule(HexPairKey("E7D90F68"), &schedule);
  const DesBlock iv = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string plain = "0123456789abcdefNOTIFY!!";
  uint8_t out[24] = {};
  DesCbcEncrypt(schedule, iv, reinterpret_cast<const uint8_t*>(plain.data()), out, 24);
  EXPECT_EQ(Hex(out, 24), "b005ccaca9e978313ce9a73996ec33362dd2de4e76b7d590");
  // A partial last block is zero-padded and encrypted whole.
  DesCbcEncrypt(schedule, iv, reinterpret_cast<const uint8_t*>(plain.data()), out, 20);
  EXPECT_EQ(Hex(out, 24), "b005ccaca9e978313ce9a73996ec333605eaa80b95f6f79c");

  // Stored secret under the default key text and seed: key ef2f9ff900000000,
  // IV 496d6b3431467331, plaintext the secret, a zero byte, zero padding.
  EXPECT_EQ(EncodeSecret("E7D90F68"), "bRSIAZSZWxGP/ILntK00gg==");
  EXPECT_EQ(EncodeSecret(""), "xGR0qVNWWqo=");
  EXPECT_EQ(DecodeSecret("bRSIAZSZWxGP/ILntK00gg=="), "E7D90F68");
}

TEST(SecretCodecTest, StoredLengthsAndRoundTripForEveryLength) {
  const std::string digits = "0123456789ABCDEFfedcba9876543210";
  for (size_t n = 0; n <= 24; ++n) {
    const std::string plain = digits.substr(0, n);
    const std::string stored = EncodeSecret(plain);
    const size_t expected = n < 8 ? 12 : n < 16 ? 24 : n < 24 ? 35 : 44;
    EXPECT_EQ(stored.size(), expected) << n;
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back(), '=') << n;
    EXPECT_EQ(stored.substr(stored.size() - 3) == "===", n >= 16 && n < 24) << n;
    EXPECT_EQ(DecodeSecret(stored), plain) << n;
  }
  const std::string utf8 = "\xC3\xA9t\xC3\xA9-\xF0\x9F\x94\x91";
  EXPECT_EQ(DecodeSecret(EncodeSecret(utf8)), utf8);
}

TEST(SecretCodecTest, StorageSettingsChangeTheStoredForm) {
  SecretStorage other;
  other.keyText = "0011223344556677";
  other.seed = {9, 9, 9, 9, 9, 9, 9, 9};
  const std::string stored = EncodeSecret("E7D90F68", other);
  EXPECT_NE(stored, EncodeSecret("E7D90F68"));
  EXPECT_EQ(DecodeSecret(stored, other), "E7D90F68");
  EXPECT_NE(DecodeSecret(stored), "E7D90F68");
}

TEST(SecretCodecTest, DamagedStoredTextsDecodeToEmptyOrWhateverComesOut) {
  struct Case {
    const char* name;
    std::string text;
  } empty_cases[] = {
      {"empty", ""},
      {"marker only", "==="},
      {"outside the alphabet", "bRSIAZSZ!xGP/ILntK00gg=="},
      {"space", "bRSIAZSZ xGP/ILntK00gg=="},
      {"high byte", "bRSIAZSZ\xC3\xA9GP/ILntK00gg=="},
      {"cut-short group", "bRSIAZSZWxGP/ILntK00g="},
      {"padding first in group", "=RSIAZSZWxGP/ILntK00gg=="},
      {"plain secret ending in =", "E7D90F68="},
  };
  for (const Case& c : empty_cases) EXPECT_EQ(DecodeSecret(c.text), "") << c.name;

  // Not whole blocks, padding inside the text, binary garbage: no crash, and the result is
  // cut at the first zero byte and is valid UTF-8 (so it can be saved again).
  for (std::string text : {std::string("QUJDRA=="), std::string("AB==AAAA"), std::string("AAAAAAAAAAAA"),
                           std::string("/////////w==")}) {
    std::string plain = DecodeSecret(text);
    EXPECT_EQ(plain.find('\0'), std::string::npos) << text;
  }
}

TEST(SecretCodecTest, HexPairRule) {
  struct Case {
    const char* text;
    DesKey key;
  } cases[] = {
      {"", {}},
      {"0123456789abcdefFF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},  // beyond 16 ignored
      {"E7D90F681", {0xE7, 0xD9, 0x0F, 0x68, 0, 0, 0, 0}},                      // 9: last one ignored
      {"ABC", {0xAB, 0, 0, 0, 0, 0, 0, 0}},
      {"aBcD", {0xAB, 0xCD, 0, 0, 0, 0, 0, 0}},
      {"zz", {0xEF, 0, 0, 0, 0, 0, 0, 0}},  // (16*255 + 255) mod 256
      {"g1", {0xF1, 0, 0, 0, 0, 0, 0, 0}},
      {"1g", {0x0F, 0, 0, 0, 0, 0, 0, 0}},
      {"rT3ka%p9", {0xEF, 0x2F, 0x9F, 0xF9, 0, 0, 0, 0}},
      // Characters count as UTF-16 units and only their low 8 bits are looked at:
      // U+0130 is 0x0130, read as "0".
      {"\xC4\xB0" "1", {0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"\xC3\xA9" "1", {0xF1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(HexPairKey(c.text), c.key) << c.text;
}

}  // namespace
