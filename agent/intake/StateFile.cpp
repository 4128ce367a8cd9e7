#include "agent/intake/StateFile.h"

#include <algorithm>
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

ConnMgrStats DecodeStatePrefix(std::string_view bytes) {
  // As a reader that reads the bytes straight into a zeroed record: a counter the file
  // ends inside keeps the bytes it has.
  uint8_t record[kStateFileSize] = {};
  std::memcpy(record, bytes.data(), std::min(bytes.size(), kStateFileSize));
  uint32_t counters[kCounters];
  for (size_t i = 0; i < kCounters; ++i) {
    uint32_t value = 0;
    for (size_t b = 0; b < 4; ++b) value |= uint32_t{record[i * 4 + b]} << (8 * b);
    counters[i] = value;
  }
  ConnMgrStats stats;
  std::memcpy(&stats, counters, sizeof(counters));
  return stats;
}

bool DecodeStateRecord(std::string_view bytes, ConnMgrStats* out) {
  if (bytes.size() != kStateFileSize) return false;
  *out = DecodeStatePrefix(bytes);
  return true;
}

uint32_t StateCounter(const ConnMgrStats& stats, size_t index) {
  uint32_t counters[kCounters];
  std::memcpy(counters, &stats, sizeof(counters));
  return index < kCounters ? counters[index] : 0;
}

uint32_t WriteStateFile(const std::string& path, const ConnMgrStats& stats) {
  return platform::WriteFileAtomically(path, EncodeStateRecord(stats), kStateFileMode);
}
