// The bounded first-in-first-out send queue that the dispatcher drains. It holds
// references to pooled records and gives every record it drops back to the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "agent/core/SendData.h"
#include "agent/core/LogImpl.h"
#include "platform/thread_annotations.h"

namespace platform {
class Event;
}

class CDataQueue : public CLogImpl {
 public:
  explicit CDataQueue(ISendDataOwner& pool_owner, std::string name = "SendQ");
  ~CDataQueue() override;  // releases what is still queued
  CDataQueue(const CDataQueue&) = delete;
  CDataQueue& operator=(const CDataQueue&) = delete;

  // Manual-reset event set whenever a record is added and reset when the last one is
  // taken; null: nothing is signalled. Not owned.
  void SetDataEvent(platform::Event* event);

  // Appends the record (or inserts it at the head). A full queue drops its oldest record
  // and then always appends. Returns 0.
  uint32_t Enqueue(send_data_t* record, bool at_head = false);
  // The oldest record, or null when the queue is empty.
  send_data_t* Dequeue();
  // Releases every queued record to the pool.
  void Clear();

  [[nodiscard]] uint32_t Count() const;
  [[nodiscard]] uint32_t OverflowCount() const;
  [[nodiscard]] uint32_t Capacity() const { return m_capacity; }

  // The overflow message counters are shared by every queue of the process; a test
  // that counts overflow messages starts them afresh.
  static void ResetOverflowMessageCounters();

 private:
  void WriteOverflowMessage();

  const uint32_t m_capacity;  // records; the queue holds at most one more
  ISendDataOwner& m_poolOwner;
  const std::string m_name;
  // Guards the fields below. Taken after the outstanding table's lock and before the
  // pool's (see CHashMap2).
  mutable platform::Mutex m_lock;
  std::deque<send_data_t*> m_records GUARDED_BY(m_lock);  // oldest at the front
  platform::Event* m_pDataEvent GUARDED_BY(m_lock) = nullptr;
  uint32_t m_overflowCount GUARDED_BY(m_lock) = 0;
  // The number of records, written under the lock and read without it, so that the
  // intake can look at it for every record without contending with the dispatcher.
  std::atomic<uint32_t> m_count{0};

  // Overflows since the last message and completed runs, process-wide.
  static std::atomic<uint32_t> s_overflowsSinceMessage;
  static std::atomic<uint32_t> s_overflowRuns;
};
