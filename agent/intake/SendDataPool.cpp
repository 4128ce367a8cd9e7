#include "agent/intake/SendDataPool.h"

#include <new>

#include "platform/errors.h"
#include "platform/registry.h"

namespace {
constexpr uint64_t kMaxSegmentBytes = 0xFFFFFFFFull;  // a segment's size is a 32-bit number

uint32_t ReadValue(platform::Registry& registry, const char* name, uint32_t fallback) {
  uint32_t value = fallback;
  if (registry.GetDword(platform::RegistryHive::LocalMachine, kSendDataPoolKey, name, &value) != 0) return fallback;
  return value;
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
}

CSendDataPool::~CSendDataPool() { m_Pool.ReleaseAll(); }

send_data_t* CSendDataPool::AllocSendData() {
  void* memory = m_Pool.AllocBuffer();
  if (memory == nullptr) {  // callers log the system's last error
    platform::SetLastError(winerr::kNotEnoughMemory);
    return nullptr;
  }
  return new (memory) send_data_t();
}

void CSendDataPool::ReleaseSendData(send_data_t* record) {
  if (record == nullptr) return;
  record->~send_data_t();
  m_Pool.FreeBuffer(record);
}
