// A pool of raw memory for objects of type T; the caller constructs and destroys them.
#pragma once

#include "agent/intake/BufferPool.h"
#include "agent/core/LogImpl.h"

template <class T>
class CObjectPool : public CLogImpl {
 public:
  // The inner pool's blocks take T's size and alignment.
  CObjectPool() : m_Buffers(sizeof(T), alignof(T)) {}

  // The logger is also passed to the inner pool, so that its log lines go to the same place.
  void SetLogger(CZRLogger* logger) override {
    CLogImpl::SetLogger(logger);
    m_Buffers.SetLogger(logger);
  }

  void InitPool(uint32_t objectsPerSegment, uint32_t startSegments, uint32_t lowMark, uint32_t highMark,
                double factor) {
    m_Buffers.InitPool(objectsPerSegment, startSegments, lowMark, highMark, factor);
  }
  // Returns raw memory; the caller constructs T in it with placement new and must destroy that
  // object before FreeBuffer.
  void* AllocBuffer() { return m_Buffers.AllocBuffer(); }
  void FreeBuffer(void* object) { m_Buffers.FreeBuffer(object); }
  void ReleaseAll() { m_Buffers.ReleaseAll(); }

  [[nodiscard]] CBufferPool& Buffers() { return m_Buffers; }
  [[nodiscard]] const CBufferPool& Buffers() const { return m_Buffers; }

 private:
  CBufferPool m_Buffers;
};
