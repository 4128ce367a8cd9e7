/*
 * Keeps sent records that await an answer in 1024 lists keyed by request id, and every public
 * method holds the one mutex for its whole run. CreateTable must run before Add keeps anything.
 * Until then, and after Clear, Add hands records back to the pool owner, Find and Remove return
 * null, and the scan does nothing. Remove passes the record to the caller, who then owns it.
 * RetransmitScan either queues a timed-out record again or releases it and counts it as expired.
 */
#include "agent/messaging/OutstandingTable.h"

#include <new>

#include "agent/messaging/DataQueue.h"
#include "platform/clock.h"
#include "platform/errors.h"

CHashMap2::CHashMap2(ISendDataOwner& pool_owner) : m_poolOwner(pool_owner) {}

CHashMap2::~CHashMap2() { Clear(); }

uint32_t CHashMap2::CreateTable() {
  platform::LockGuard guard(m_lock);
  if (!m_buckets) {
    // nothrow new yields null instead of throwing, so a failed allocation reaches the caller as an
    // error code.
    m_buckets.reset(new (std::nothrow) Bucket[kBucketCount]);
    if (!m_buckets) return winerr::kNotEnoughMemory;
  }
  LogDebug("HashMap:table created\n");
  return winerr::kSuccess;
}

void CHashMap2::Add(send_data_t* record) {
  platform::LockGuard guard(m_lock);
  if (!m_buckets) {
    LogDebug("HashMap:Add NULL table");
    // Kept nowhere else, so it goes back to the pool rather than being lost.
    if (record != nullptr) m_poolOwner.ReleaseSendData(record);
    return;
  }
  if (record == nullptr) return;
  // A duplicate id is only logged and the record is still appended. Find and Remove stop at the
  // first match, so they reach the older record first.
  if (FindLocked(record->request_id) != nullptr) {
    LogDebug("HashMap:found packet for id[%d]", static_cast<int>(record->request_id));
  }
  uint32_t bucket = BucketOf(record->request_id);
  LogDebug("HashMap:Add Hash:%d, Rqst:%d", static_cast<int>(bucket), static_cast<int>(record->request_id));
  m_buckets[bucket].push_back(record);
  ++m_count;
}

// Takes no lock because Add calls it while already holding m_lock; every caller must hold it.
send_data_t* CHashMap2::FindLocked(uint32_t request_id) const {
  if (!m_buckets) return nullptr;
  for (send_data_t* record : m_buckets[BucketOf(request_id)]) {
    if (record != nullptr && record->request_id == request_id) return record;
  }
  return nullptr;
}

send_data_t* CHashMap2::Find(uint32_t request_id) const {
  platform::LockGuard guard(m_lock);
  return FindLocked(request_id);
}

send_data_t* CHashMap2::Remove(uint32_t request_id) {
  platform::LockGuard guard(m_lock);
  if (!m_buckets) return nullptr;
  Bucket& bucket = m_buckets[BucketOf(request_id)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (*it != nullptr && (*it)->request_id == request_id) {
      send_data_t* record = *it;
      bucket.erase(it);
      --m_count;
      return record;
    }
  }
  return nullptr;
}

uint32_t CHashMap2::RetransmitScan(CDataQueue& queue, int64_t timeout_s, int32_t retries,
                                   const platform::Clock& clock) {
  platform::LockGuard guard(m_lock);
  if (!m_buckets) return winerr::kSuccess;
  for (uint32_t index = 0; index < kBucketCount; ++index) {
    Bucket& bucket = m_buckets[index];
    if (bucket.empty()) continue;
    // Read once per non-empty bucket, so all records in one bucket are judged against the same
    // time.
    const int64_t now = clock.NowSeconds();
    for (auto it = bucket.begin(); it != bucket.end();) {
      send_data_t* record = *it;
      if (record == nullptr) {
        ++it;
        continue;
      }
      // Records are in ascending time_sent order: the first one not yet due ends the bucket.
      if (record->time_sent + timeout_s >= now) break;
      // The count rises before the retry check. With retries 3, a record that starts at send_count
      // 0 is queued again at counts 1, 2 and 3, and is released on its fourth timeout.
      ++record->send_count;
      // erase returns the next position, which keeps the walk valid. The record leaves the table
      // on both branches below.
      it = bucket.erase(it);
      --m_count;
      if (record->send_count <= retries) {
        LogDebug("Kestavo Retransmit: TimedOut Pkt!Queueing RqstId:'%d'Sent:'%lld' Sec ago SendCnt:'%d'",
                 static_cast<int>(record->request_id), static_cast<long long>(now - record->time_sent),
                 record->send_count);
        queue.Enqueue(record, false);
      } else {
        LogDebug("Kestavo Retransmit:No Response for reqstId:'%d'.SendCount:'%d'.Requst Deleted.",
                 static_cast<int>(record->request_id), record->send_count);
        m_poolOwner.ReleaseSendData(record);
        ++m_expiredCount;
      }
    }
  }
  return winerr::kSuccess;
}

void CHashMap2::Clear() {
  platform::LockGuard guard(m_lock);
  if (m_buckets) {
    for (uint32_t index = 0; index < kBucketCount; ++index) {
      for (send_data_t* record : m_buckets[index]) {
        if (record != nullptr) m_poolOwner.ReleaseSendData(record);
      }
    }
  }
  m_count = 0;
  // With the buckets freed, a later Add releases its record until CreateTable runs again.
  // m_expiredCount is not reset here.
  m_buckets.reset();
}

uint32_t CHashMap2::Count() const {
  platform::LockGuard guard(m_lock);
  return m_count;
}

uint32_t CHashMap2::ExpiredCount() const {
  platform::LockGuard guard(m_lock);
  return m_expiredCount;
}
