// The table of sent notifications that await the appliance's acknowledgement, and the
// small logging object that holds it. The retransmit scan queues timed-out records again
// and drops those whose retries are used up.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "agent/core/SendData.h"
#include "agent/core/LogImpl.h"
#include "platform/thread_annotations.h"

class CDataQueue;
namespace platform {
class Clock;
}

class CHashMap2 : public CLogImpl {
 public:
  static constexpr uint32_t kBucketCount = 1024;
  // Bits 5..14 of the request id: runs of 32 consecutive ids share a bucket.
  static constexpr uint32_t BucketOf(uint32_t request_id) { return (request_id >> 5) & 0x3FF; }

  explicit CHashMap2(ISendDataOwner& pool_owner);
  ~CHashMap2() override;  // releases what is still held
  CHashMap2(const CHashMap2&) = delete;
  CHashMap2& operator=(const CHashMap2&) = delete;

  // Creates the buckets; 0, or 8 when they could not be allocated. A table that already
  // has buckets keeps them.
  uint32_t CreateTable();
  // Appends the record to its bucket. Without buckets the record goes back to the pool.
  void Add(send_data_t* record);
  // The first record with the id (still held by the table), or null.
  send_data_t* Find(uint32_t request_id) const;
  // The first record with the id, taken out of the table, or null.
  send_data_t* Remove(uint32_t request_id);
  // Queues again, at the tail of `queue`, every record sent more than `timeout_s` seconds
  // ago, and releases those that have been through more than `retries` rounds. Returns 0.
  uint32_t RetransmitScan(CDataQueue& queue, int64_t timeout_s, int32_t retries, const platform::Clock& clock);
  // Releases every record to the pool and frees the buckets.
  void Clear();

  [[nodiscard]] uint32_t Count() const;
  [[nodiscard]] uint32_t ExpiredCount() const;

 private:
  using Bucket = std::list<send_data_t*>;  // in the order added, so ascending time_sent

  send_data_t* FindLocked(uint32_t request_id) const REQUIRES(m_lock);

  ISendDataOwner& m_poolOwner;
  // Lock order of the agent: this table's lock, then the send queue's lock, then the
  // pool's lock; no path takes them the other way round. Every other lock is taken alone.
  mutable platform::Mutex m_lock;
  std::unique_ptr<Bucket[]> m_buckets GUARDED_BY(m_lock);  // null before CreateTable and after Clear
  uint32_t m_count GUARDED_BY(m_lock) = 0;
  uint32_t m_expiredCount GUARDED_BY(m_lock) = 0;
};

// Holds the outstanding table and passes the logger on to it.
class CConnMgr : public CLogImpl {
 public:
  explicit CConnMgr(ISendDataOwner& pool_owner) : m_HashMap(pool_owner) {}
  void SetLogger(CZRLogger* logger) override {
    CLogImpl::SetLogger(logger);
    m_HashMap.SetLogger(logger);
  }
  CHashMap2& Table() { return m_HashMap; }
  [[nodiscard]] const CHashMap2& Table() const { return m_HashMap; }

 private:
  CHashMap2 m_HashMap;
};
