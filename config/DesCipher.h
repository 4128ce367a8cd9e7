// Single DES in CBC mode, as the wire protocol and the stored shared secret use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using DesKey = std::array<uint8_t, 8>;
using DesBlock = std::array<uint8_t, 8>;

// The 16 round keys of a DES key (128 bytes), kept opaque so no caller needs OpenSSL.
struct DesKeySchedule {
  alignas(8) uint8_t bytes[128] = {};
};

// Key schedule of an 8-byte key, without parity or weak-key checks.
void DesMakeSchedule(const DesKey& key, DesKeySchedule* schedule);

// CBC over `length` bytes. The output must hold `length` rounded up to a multiple of 8:
// a last partial input block is zero-padded and processed whole (for decryption too, so
// a damaged ciphertext never makes the cipher read past `in`). The IV is not changed.
// `in` and `out` may be the same buffer.
void DesCbcEncrypt(const DesKeySchedule& schedule, const DesBlock& iv, const uint8_t* in, uint8_t* out,
                   size_t length);
void DesCbcDecrypt(const DesKeySchedule& schedule, const DesBlock& iv, const uint8_t* in, uint8_t* out,
                   size_t length);

// Bytes DES-CBC writes for `length` input bytes.
constexpr size_t DesCbcOutputLength(size_t length) { return (length + 7) / 8 * 8; }
