// Between the kernel hooks and the agent: a bounded queue of records in the order the
// hooks saw them, and the table of the sockets whose open the agent has been (or will be)
// told. The table makes every open and every cleanup reach the agent once: an open of a
// socket already told is dropped, and so is a cleanup of one never told. After a loss
// (events the ring buffer or the full queue could not take), a snapshot of the sockets
// that exist puts the table right: sockets it misses are opened, told sockets that are
// gone are cleaned up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/intake/SnoopRecord.h"
#include "driver/HookEvent.h"

namespace zrkestavod {

// The record the agent reads for a hook's event: protocol 1 TCP / 2 UDP, IPv4 and ports
// in host order, the owner S-1-5-18 for uid 0 and S-1-22-1-<uid> otherwise, session 0
// for a process without an audit session. `pending` is left to the sender.
[[nodiscard]] SnoopRecord ToSnoopRecord(const hook_event& event);

struct FeedCounters {
  uint64_t queued = 0;          // records taken into the queue
  uint64_t delivered = 0;       // records handed to the agent
  uint64_t duplicates = 0;      // events dropped because the agent already knew
  uint64_t queue_overflows = 0; // events the full queue could not take
  uint64_t snapshots = 0;       // snapshots taken (at start and after losses)
  size_t queue_peak = 0;
};

class RecordFeed {
 public:
  explicit RecordFeed(size_t capacity) : m_capacity(capacity) {}

  // An event from the ring buffer.
  void Add(const hook_event& event);
  // A snapshot of every socket that exists (the iterator's events, all opens).
  void ApplySnapshot(const std::vector<hook_event>& sockets);

  [[nodiscard]] bool Empty() const { return m_queue.empty(); }
  [[nodiscard]] size_t Size() const { return m_queue.size(); }
  [[nodiscard]] size_t Capacity() const { return m_capacity; }
  // The oldest record, with `pending` = the records that wait behind it.
  [[nodiscard]] SnoopRecord Front() const;
  [[nodiscard]] const hook_event& FrontEvent() const { return m_queue.front(); }
  void Pop();

  // Set by a queue overflow; the owner takes a snapshot (when the queue has room) and clears it.
  [[nodiscard]] bool NeedsSnapshot() const { return m_needs_snapshot; }
  void RequestSnapshot() { m_needs_snapshot = true; }
  [[nodiscard]] const FeedCounters& Counters() const { return m_counters; }
  [[nodiscard]] size_t OpenSockets() const { return m_open.size(); }
  // True when the agent has been (or will be) told of the socket's open.
  [[nodiscard]] bool Knows(uint64_t cookie) const { return m_open.count(cookie) != 0; }
  // An open that an earlier daemon told the agent: known from now on, not queued again.
  void Remember(const hook_event& open) { m_open.emplace(open.cookie, open); }

 private:
  bool Push(const hook_event& event);

  size_t m_capacity;
  std::deque<hook_event> m_queue;
  std::unordered_map<uint64_t, hook_event> m_open;  // the opens told, by socket cookie
  bool m_needs_snapshot = false;
  FeedCounters m_counters;
};

}  // namespace zrkestavod
