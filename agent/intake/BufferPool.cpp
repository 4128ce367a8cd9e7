/*
 * Hands out fixed-size blocks carved from segments. Each segment is a header followed by slots,
 * and each slot is a 32-bit slot index padded to the alignment, then the object. FreeBuffer uses
 * that index to step back to the segment. Each segment keeps a singly linked free list threaded
 * through the first pointer-sized bytes of its free objects. Segments sit in a circular list
 * around the sentinel m_List, with full segments moved to the front and segments holding free
 * objects kept toward the tail, so AllocBuffer looks only at the last one. Every public method
 * takes the one lock.
 */
#include "agent/intake/BufferPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Example: RoundUp(13, 8) = (13 + 7) / 8 * 8 = 16.
size_t RoundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }
}  // namespace

// Example with 8-byte pointers, objectSize 100 and align 8: index 8, header RoundUp(28, 8) = 32,
// slot 8 + 104 = 112. Alignment is raised to a pointer's so that the free-list link stored in a
// free object is aligned.
CBufferPool::CBufferPool(size_t objectSize, size_t objectAlign)
    : m_ObjectAlign(objectAlign < alignof(void*) ? alignof(void*) : objectAlign),
      m_IndexSize(RoundUp(sizeof(uint32_t), m_ObjectAlign)),
      m_HeaderSize(RoundUp(sizeof(Segment), m_ObjectAlign)),
      m_SlotSize(m_IndexSize + RoundUp(objectSize < sizeof(void*) ? sizeof(void*) : objectSize, m_ObjectAlign)),
      m_ObjectSize(static_cast<uint32_t>(objectSize)) {
  // An empty list is the sentinel pointing to itself.
  m_List.next = m_List.prev = &m_List;
}

// The lock only guards the flag read; ReleaseAll takes the lock itself, so it is called after the
// guard's scope ends.
CBufferPool::~CBufferPool() {
  {
    platform::LockGuard lock(m_Lock);
    if (m_KeepMemory) return;
  }
  ReleaseAll();
}

void CBufferPool::KeepMemory() {
  platform::LockGuard lock(m_Lock);
  m_KeepMemory = true;
}

uint64_t CBufferPool::SegmentBytes(uint32_t objectsPerSegment) const {
  // With the sizes above and 1000 objects: 32 + 1000 * 112 = 112032 bytes; 64-bit arithmetic keeps
  // large counts from wrapping.
  return m_HeaderSize + uint64_t{objectsPerSegment} * m_SlotSize;
}

uint8_t* CBufferPool::SlotObject(Segment* segment, uint32_t index) const {
  return reinterpret_cast<uint8_t*>(segment) + m_HeaderSize + size_t{index} * m_SlotSize + m_IndexSize;
}

CBufferPool::Segment* CBufferPool::SegmentOf(void* object) const {
  // Step back over the slot index, the slots before this one and the header.
  uint8_t* at = static_cast<uint8_t*>(object) - m_IndexSize;
  uint32_t index;
  std::memcpy(&index, at, sizeof(index));
  return reinterpret_cast<Segment*>(at - size_t{index} * m_SlotSize - m_HeaderSize);
}

CBufferPool::Segment* CBufferPool::MakeSegment() {
  // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding.
  void* block = std::aligned_alloc(m_ObjectAlign, RoundUp(SegmentBytes(m_ObjectsPerSegment), m_ObjectAlign));
  if (block == nullptr) return nullptr;
  ++m_SystemAllocations;
  auto* segment = new (block) Segment{nullptr, nullptr, nullptr, 0};
  // Each object is pushed in slot order, so the last slot is handed out first.
  for (uint32_t i = 0; i < m_ObjectsPerSegment; ++i) {
    uint8_t* object = SlotObject(segment, i);
    // The index goes just before the object for SegmentOf, and the object's first bytes take the
    // old head as its free-list link.
    std::memcpy(object - m_IndexSize, &i, sizeof(i));
    std::memcpy(object, &segment->freeHead, sizeof(void*));
    segment->freeHead = object;
  }
  segment->freeCount = m_ObjectsPerSegment;
  // A new segment goes to the tail, where AllocBuffer takes objects from.
  Append(segment);
  m_FreeCount += m_ObjectsPerSegment;
  ++m_SegmentCount;
  return segment;
}

void CBufferPool::Append(Segment* segment) {
  segment->prev = m_List.prev;
  segment->next = &m_List;
  m_List.prev->next = segment;
  m_List.prev = segment;
}

void CBufferPool::PushFront(Segment* segment) {
  segment->next = m_List.next;
  segment->prev = &m_List;
  m_List.next->prev = segment;
  m_List.next = segment;
}

void CBufferPool::Unlink(Segment* segment) {
  segment->prev->next = segment->next;
  segment->next->prev = segment->prev;
  segment->next = segment->prev = nullptr;
}

void CBufferPool::InitPool(uint32_t objectsPerSegment, uint32_t startSegments, uint32_t lowMark, uint32_t highMark,
                           double factor) {
  platform::LockGuard lock(m_Lock);
  m_ObjectsPerSegment = objectsPerSegment;
  m_LowMark = lowMark;
  m_HighMark = highMark;
  // Example: 1000 objects and factor 0.5 give 500; the product is truncated toward zero.
  m_SpareThreshold = static_cast<uint32_t>(objectsPerSegment * factor);
  m_SegmentCount = m_FreeCount = 0;
  m_Spare = nullptr;
  m_Released = false;
  m_List.next = m_List.prev = &m_List;
  for (uint32_t i = 0; i < startSegments; ++i) {
    // On failure every segment made so far is freed and the pool starts empty; later calls to
    // AllocBuffer may still grow it.
    if (MakeSegment() == nullptr) {
      while (m_List.next != &m_List) {
        Segment* segment = m_List.next;
        Unlink(segment);
        std::free(segment);
      }
      m_SegmentCount = m_FreeCount = 0;
      break;
    }
  }
}

void* CBufferPool::AllocBuffer() {
  platform::LockGuard lock(m_Lock);
  // Zero objects per segment means InitPool has not run.
  if (m_Released || m_ObjectsPerSegment == 0) return nullptr;
  if (m_FreeCount == 0) {
    // Growth is allowed while at most m_HighMark segments are listed, so the pool can reach
    // m_HighMark + 1 segments.
    if (m_SegmentCount > m_HighMark) return nullptr;
    // Reusing the spare costs no system call; all its objects are still free.
    if (m_Spare != nullptr) {
      Append(m_Spare);
      m_Spare = nullptr;
      m_FreeCount += m_ObjectsPerSegment;
      ++m_SegmentCount;
    } else if (MakeSegment() == nullptr) {
      return nullptr;
    }
  }
  Segment* last = m_List.prev;  // while any object is free, the last segment has one
  void* object = last->freeHead;
  std::memcpy(&last->freeHead, object, sizeof(void*));
  // A segment that has just become full goes to the front, so any segment with free objects stays
  // toward the tail.
  if (--last->freeCount == 0) {
    Unlink(last);
    PushFront(last);
  }
  --m_FreeCount;
  return object;
}

void CBufferPool::FreeBuffer(void* object) {
  if (object == nullptr) return;
  platform::LockGuard lock(m_Lock);
  Segment* segment = SegmentOf(object);
  std::memcpy(object, &segment->freeHead, sizeof(void*));
  segment->freeHead = object;
  ++segment->freeCount;
  // The segment now has a free object and moves to the tail, where AllocBuffer looks.
  if (segment != m_List.prev) {
    Unlink(segment);
    Append(segment);
  }
  // The spare is dropped once enough objects are free; the count checked here does not include
  // this object yet.
  if (m_Spare != nullptr && m_FreeCount > m_SpareThreshold) {
    std::free(m_Spare);
    m_Spare = nullptr;
  }
  // A wholly free segment above the low mark leaves the list and becomes the spare, or is freed
  // when a spare already exists.
  if (segment->freeCount == m_ObjectsPerSegment && m_SegmentCount > m_LowMark) {
    Unlink(segment);
    --m_SegmentCount;
    // The object just freed is not in m_FreeCount yet; it is raised below.
    m_FreeCount -= m_ObjectsPerSegment - 1;
    if (m_Spare != nullptr) {
      std::free(segment);
    } else {
      m_Spare = segment;
    }
    return;
  }
  ++m_FreeCount;
}

void CBufferPool::ReleaseAll() {
  platform::LockGuard lock(m_Lock);
  while (m_List.next != &m_List) {
    Segment* segment = m_List.next;
    Unlink(segment);
    // Only the free objects are counted down; objects still handed out are not tracked.
    m_FreeCount -= segment->freeCount;
    --m_SegmentCount;
    std::free(segment);
  }
  std::free(m_Spare);
  m_Spare = nullptr;
  // AllocBuffer returns null from now on, until InitPool clears the flag.
  m_Released = true;
}

uint32_t CBufferPool::FreeCount() const {
  platform::LockGuard lock(m_Lock);
  return m_FreeCount;
}

uint32_t CBufferPool::SegmentCount() const {
  platform::LockGuard lock(m_Lock);
  return m_SegmentCount;
}

uint32_t CBufferPool::Capacity() const {
  platform::LockGuard lock(m_Lock);
  // AllocBuffer adds a segment while there are at most m_HighMark of them; a start above
  // the high mark keeps its segments.
  const uint64_t segments = std::max(uint64_t{m_SegmentCount}, uint64_t{m_HighMark} + 1);
  // Example: 1000 objects per segment with high mark 50 give 51000.
  const uint64_t most = uint64_t{m_ObjectsPerSegment} * segments;
  return static_cast<uint32_t>(std::min<uint64_t>(most, UINT32_MAX));
}

bool CBufferPool::HasSpare() const {
  platform::LockGuard lock(m_Lock);
  return m_Spare != nullptr;
}

uint64_t CBufferPool::SystemAllocations() const {
  platform::LockGuard lock(m_Lock);
  return m_SystemAllocations;
}
