#include "agent/intake/StateFile.h"

#include <cstring>

#include "platform/paths.h"

namespace {
// The record is ten 32-bit counters without padding, in file order.
constexpr size_t kCounters = kStateFileSize / sizeof(uint32_t);
}  // namespace

std::string EncodeStateRecord(const ConnMgrStats& stats) {
  std::string bytes(kStateFileSize, '\0');
  uint32_t counters[kCounters];
  std::memcpy(counters, &stats, sizeof(counters));
  for (size_t i = 0; i < kCounters; ++i) {
    for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>(counters[i] >> (8 * b));
  }
  return bytes;
}

bool DecodeStateRecord(std::string_view bytes, ConnMgrStats* out) {
  if (bytes.size() != kStateFileSize) return false;
  uint32_t counters[kCounters];
  for (size_t i = 0; i < kCounters; ++i) {
    uint32_t value = 0;
    for (size_t b = 0; b < 4; ++b) value |= uint32_t{static_cast<uint8_t>(bytes[i * 4 + b])} << (8 * b);
    counters[i] = value;
  }
  std::memcpy(out, counters, sizeof(counters));
  return true;
}

uint32_t WriteStateFile(const std::string& path, const ConnMgrStats& stats) {
  return platform::WriteFileAtomically(path, EncodeStateRecord(stats), kStateFileMode);
}
