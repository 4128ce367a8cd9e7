// Fixed-size blocks handed out from large segments. Segments are made as the pool grows
// (up to a high mark), wholly free segments go back to the system down to a low mark,
// and one wholly free segment is kept aside as a spare so that growth after a lull does
// not go to the system allocator at once. Every operation takes constant time; one lock
// guards the whole pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "agent/core/LogImpl.h"
#include "platform/thread_annotations.h"

class CBufferPool : public CLogImpl {
 public:
  // Blocks of `objectSize` bytes (at least 8: a free block holds the free-list link in
  // its first 8 bytes), aligned to `objectAlign`.
  CBufferPool(size_t objectSize, size_t objectAlign);
  ~CBufferPool() override;
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // Makes `startSegments` segments; when one cannot be made the pool starts empty.
  // `factor` times `objectsPerSegment` free blocks release the spare.
  void InitPool(uint32_t objectsPerSegment, uint32_t startSegments, uint32_t lowMark, uint32_t highMark,
                double factor);
  // Memory for one object, not constructed; null when the pool may not grow further,
  // the system allocator failed, or the pool was released.
  void* AllocBuffer();
  // Returns memory that AllocBuffer handed out.
  void FreeBuffer(void* object);
  // Returns every segment to the system; the pool hands out nothing afterwards.
  void ReleaseAll();
  // Leaves the segments to the process's end: the destructor then frees nothing, as
  // objects still out point into them.
  void KeepMemory();

  [[nodiscard]] uint32_t FreeCount() const;
  [[nodiscard]] uint32_t SegmentCount() const;
  // The most objects out at once: a full set of segments up to the high mark.
  [[nodiscard]] uint32_t Capacity() const;
  [[nodiscard]] bool HasSpare() const;
  // Segments obtained from the system allocator since InitPool.
  [[nodiscard]] uint64_t SystemAllocations() const;
  // Bytes of one segment for `objectsPerSegment` objects of this pool.
  [[nodiscard]] uint64_t SegmentBytes(uint32_t objectsPerSegment) const;

 private:
  struct Segment {
    Segment* next;
    Segment* prev;
    void* freeHead;
    uint32_t freeCount;
  };

  Segment* MakeSegment() REQUIRES(m_Lock);
  void Append(Segment* segment) REQUIRES(m_Lock);
  void Unlink(Segment* segment) REQUIRES(m_Lock);
  void PushFront(Segment* segment) REQUIRES(m_Lock);
  uint8_t* SlotObject(Segment* segment, uint32_t index) const;
  Segment* SegmentOf(void* object) const;

  // Each slot: the slot index, padded to the object alignment, then the object.
  const size_t m_ObjectAlign;
  const size_t m_IndexSize;
  const size_t m_HeaderSize;
  const size_t m_SlotSize;

  mutable platform::Mutex m_Lock;
  Segment m_List GUARDED_BY(m_Lock){};  // list head: m_List.next is the first segment, .prev the last
  uint32_t m_ObjectsPerSegment GUARDED_BY(m_Lock) = 0;
  uint32_t m_LowMark GUARDED_BY(m_Lock) = 0;
  uint32_t m_HighMark GUARDED_BY(m_Lock) = 0;
  uint32_t m_ObjectSize GUARDED_BY(m_Lock) = 0;
  uint32_t m_SegmentCount GUARDED_BY(m_Lock) = 0;  // listed segments; the spare is not counted
  uint32_t m_FreeCount GUARDED_BY(m_Lock) = 0;     // free objects in listed segments
  Segment* m_Spare GUARDED_BY(m_Lock) = nullptr;
  uint32_t m_SpareThreshold GUARDED_BY(m_Lock) = 0;
  uint64_t m_SystemAllocations GUARDED_BY(m_Lock) = 0;
  bool m_Released GUARDED_BY(m_Lock) = false;
  bool m_KeepMemory GUARDED_BY(m_Lock) = false;
};
