#include "agent/intake/SendDataPool.h"

#include <new>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"

namespace {
constexpr uint64_t kMaxSegmentBytes = 0xFFFFFFFFull;  // a segment's size is a 32-bit number

// The value is read as four bytes whatever its registry type, so a number stored as
// four binary bytes counts too; any other size keeps the default.
uint32_t ReadValue(platform::Registry& registry, const char* name, uint32_t fallback) {
  const auto hive = platform::RegistryHive::LocalMachine;
  uint32_t value = fallback;
  if (registry.GetDword(hive, kSendDataPoolKey, name, &value) == 0) return value;
  std::vector<uint8_t> bytes;
  if (registry.GetBinary(hive, kSendDataPoolKey, name, &bytes) != 0 || bytes.size() != sizeof(value)) return fallback;
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}
}  // namespace

SendDataPoolSettings ReadSendDataPoolSettings(platform::Registry& registry) {
  const SendDataPoolSettings defaults;
  SendDataPoolSettings s;
  s.objectsPerSegment = ReadValue(registry, "NumberOfObjectsInSegment", defaults.objectsPerSegment);
  s.segmentsStart = ReadValue(registry, "NumberOfSegmentsStart", defaults.segmentsStart);
  s.segmentsLowMark = ReadValue(registry, "NumberOfSegmentsLowMark", defaults.segmentsLowMark);
  s.segmentsHighMark = ReadValue(registry, "NumberOfSegmentsHighMark", defaults.segmentsHighMark);
  // A segment must hold at least one object and stay addressable by a 32-bit size.
  CBufferPool probe(sizeof(send_data_t), alignof(send_data_t));
  if (s.objectsPerSegment == 0 || probe.SegmentBytes(s.objectsPerSegment) > kMaxSegmentBytes) {
    s.objectsPerSegment = defaults.objectsPerSegment;
  }
  return s;
}

CSendDataPool::CSendDataPool(const SendDataPoolSettings& settings) {
  m_Pool.InitPool(settings.objectsPerSegment, settings.segmentsStart, settings.segmentsLowMark,
                  settings.segmentsHighMark, kSpareReleaseFactor);
  m_Capacity = m_Pool.Buffers().Capacity();  // kept, so the intake's look at it takes no lock
}

CSendDataPool::~CSendDataPool() { ReleaseAll(); }

void CSendDataPool::ReleaseAll() {
  if (m_RecordsOut.load() != 0) {
    m_Pool.Buffers().KeepMemory();
    return;
  }
  m_Pool.ReleaseAll();
}

send_data_t* CSendDataPool::AllocSendData() {
  void* memory = m_Pool.AllocBuffer();
  if (memory == nullptr) {  // callers log the system's last error
    platform::SetLastError(winerr::kNotEnoughMemory);
    return nullptr;
  }
  m_RecordsOut.fetch_add(1, std::memory_order_relaxed);
  return new (memory) send_data_t();
}

void CSendDataPool::ReleaseSendData(send_data_t* record) {
  if (record == nullptr) return;
  record->~send_data_t();
  m_Pool.FreeBuffer(record);
  m_RecordsOut.fetch_sub(1, std::memory_order_relaxed);
}
