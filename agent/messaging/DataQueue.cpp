#include "agent/messaging/DataQueue.h"

#include <utility>

#include "platform/event.h"

std::atomic<uint32_t> CDataQueue::s_overflowsSinceMessage{0};
std::atomic<uint32_t> CDataQueue::s_overflowRuns{0};

CDataQueue::CDataQueue(ISendDataOwner& pool_owner, std::string name)
    : m_capacity(QueueLimit()), m_poolOwner(pool_owner), m_name(std::move(name)) {}

// The data event may already be gone: only the records are handed back.
CDataQueue::~CDataQueue() {
  for (send_data_t* record : m_records) m_poolOwner.ReleaseSendData(record);
}

void CDataQueue::SetDataEvent(platform::Event* event) {
  platform::LockGuard guard(m_lock);
  m_pDataEvent = event;
  if (m_pDataEvent != nullptr && !m_records.empty()) m_pDataEvent->Set();  // records queued before it came
}

uint32_t CDataQueue::Enqueue(send_data_t* record, bool at_head) {
  if (record == nullptr) return 0;  // nothing to queue; no caller passes one
  platform::LockGuard guard(m_lock);
  const bool was_empty = m_records.empty();
  if (m_records.size() > m_capacity) {
    WriteOverflowMessage();
    send_data_t* oldest = m_records.front();
    m_records.pop_front();
    m_poolOwner.ReleaseSendData(oldest);
    m_records.push_back(record);  // at the tail even when asked for the head
    ++m_overflowCount;
  } else if (at_head) {
    m_records.push_front(record);
  } else {
    m_records.push_back(record);
  }
  m_count.store(static_cast<uint32_t>(m_records.size()), std::memory_order_relaxed);
  // The event is set exactly while records wait (both change under this lock), so only
  // the first record after an empty queue needs to set it.
  if (was_empty && m_pDataEvent != nullptr) m_pDataEvent->Set();
  return 0;
}

send_data_t* CDataQueue::Dequeue() {
  platform::LockGuard guard(m_lock);
  if (m_records.empty()) return nullptr;
  send_data_t* record = m_records.front();
  m_records.pop_front();
  m_count.store(static_cast<uint32_t>(m_records.size()), std::memory_order_relaxed);
  if (m_records.empty() && m_pDataEvent != nullptr) m_pDataEvent->Reset();
  return record;
}

void CDataQueue::Clear() {
  platform::LockGuard guard(m_lock);
  while (!m_records.empty()) {
    send_data_t* record = m_records.front();
    m_records.pop_front();
    m_poolOwner.ReleaseSendData(record);
  }
  m_count.store(0, std::memory_order_relaxed);
  if (m_pDataEvent != nullptr) m_pDataEvent->Reset();
}

uint32_t CDataQueue::Count() const { return m_count.load(std::memory_order_relaxed); }

uint32_t CDataQueue::OverflowCount() const {
  platform::LockGuard guard(m_lock);
  return m_overflowCount;
}

void CDataQueue::ResetOverflowMessageCounters() {
  s_overflowsSinceMessage = 0;
  s_overflowRuns = 0;
}

// The first overflow is logged, then one message per capacity + 2 further overflows.
void CDataQueue::WriteOverflowMessage() {
  uint32_t since = s_overflowsSinceMessage.load();
  if (since == 0) {
    uint32_t runs = s_overflowRuns.load();
    if (runs == 0) {
      LogError("'%s' Queue overflown first time", m_name.c_str());
    } else {
      LogError("'%s' Queue overflown %d*500 times", m_name.c_str(), static_cast<int>(runs));
    }
    s_overflowsSinceMessage = 1;
  } else if (since > m_capacity) {
    s_overflowsSinceMessage = 0;
    ++s_overflowRuns;
  } else {
    s_overflowsSinceMessage = since + 1;
  }
}
