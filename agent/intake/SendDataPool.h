// The pool of send_data_t records, sized from the registry, and the owner interface that
// makes and disposes of records through it.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/intake/ObjectPool.h"
#include "agent/core/SendData.h"

namespace platform {
class Registry;
}

// Sizes of the pool, from HKEY_LOCAL_MACHINE "SOFTWARE\Ambrelix\Kestavo\Settings\SendDataPool".
struct SendDataPoolSettings {
  uint32_t objectsPerSegment = 1000;  // NumberOfObjectsInSegment
  uint32_t segmentsStart = 3;         // NumberOfSegmentsStart
  uint32_t segmentsLowMark = 1;       // NumberOfSegmentsLowMark
  uint32_t segmentsHighMark = 50;     // NumberOfSegmentsHighMark: at most this + 1 segments
};

constexpr char kSendDataPoolKey[] = "SOFTWARE\\Ambrelix\\Kestavo\\Settings\\SendDataPool";
constexpr double kSpareReleaseFactor = 0.333;  // of a segment's objects free: the spare goes

// Reads each value on its own; a missing or unreadable value keeps its default, and so
// do 0 objects per segment and a segment that would exceed 4 GiB.
[[nodiscard]] SendDataPoolSettings ReadSendDataPoolSettings(platform::Registry& registry);

class CSendDataPool : public ISendDataOwner {
 public:
  explicit CSendDataPool(const SendDataPoolSettings& settings);
  ~CSendDataPool() override;  // ReleaseAll
  CSendDataPool(const CSendDataPool&) = delete;
  CSendDataPool& operator=(const CSendDataPool&) = delete;

  // Takes memory from the pool and constructs a record; null when the pool has none.
  send_data_t* AllocSendData() override;
  // Destroys the record (its texts and identifier) and returns its memory to the pool.
  void ReleaseSendData(send_data_t* record) override;
  // Releases every segment, unless records are still out: then the memory is kept to the
  // process's end, so that no record (nor a thread still using one) points into freed
  // memory. Records still out must not be released afterwards.
  void ReleaseAll();
  // Records handed out and not yet released.
  [[nodiscard]] uint32_t RecordsOut() const { return m_RecordsOut.load(); }
  // The most records the pool can hand out at once (its segments at their high mark).
  [[nodiscard]] uint32_t Capacity() const { return m_Capacity; }

  void SetLogger(CZRLogger* logger) { m_Pool.SetLogger(logger); }
  [[nodiscard]] uint32_t FreeCount() const { return m_Pool.Buffers().FreeCount(); }
  [[nodiscard]] CObjectPool<send_data_t>& Pool() { return m_Pool; }

 private:
  CObjectPool<send_data_t> m_Pool;
  std::atomic<uint32_t> m_RecordsOut{0};
  uint32_t m_Capacity = 0;
};
