// Between the kernel hooks and the agent: a bounded queue of records in the order the
// hooks saw them, and the table of the sockets whose open the agent has been (or will be)
// told. The table makes every open and every cleanup reach the agent once: an open of a
// socket already told is dropped, and so is a cleanup of one never told. After a loss
// (events the ring buffer or the full queue could not take), a snapshot of the sockets
// that exist puts the table right: sockets it misses are opened, told sockets that are
// gone are cleaned up.
//
// The agent keeps one entry per local address and port (whatever the protocol), which a
// cleanup frees whichever socket it names. Several sockets can share an endpoint (connects
// to different servers from one port, SO_REUSEPORT, TCP and UDP), so the feed keeps each
// endpoint's live sockets in the order their opens were told, and the last of them is
// what the agent's entry holds: the cleanup of an earlier one is dropped (it would free
// the entry of a live socket), and after the last one's cleanup the one before it is
// opened again.
//
// Each account (effective uid) may hold at most a quarter of the queue; events beyond its
// share are lost for that account alone and made good by the snapshot. The records of the
// snapshot and of the replay count against no share and come on top of the capacity (there
// are at most as many as sockets). An open whose
// cleanup arrives while it still waits in the queue is taken out with its cleanup, when
// that leaves the agent's entry as it was before the open. While no agent is connected
// nothing is queued (the table is kept): each agent starts with a replay of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/intake/SnoopRecord.h"
#include "driver/HookEvent.h"

namespace zrkestavod {

// The record the agent reads for a hook's event: protocol 1 TCP / 2 UDP, IPv4 and ports
// in host order, the owner S-1-5-18 for uid 0 and S-1-22-1-<uid> otherwise, session 0
// for a process without a session. `pending` is left to the sender.
[[nodiscard]] SnoopRecord ToSnoopRecord(const hook_event& event);

struct FeedCounters {
  uint64_t queued = 0;             // records taken into the queue
  uint64_t delivered = 0;          // records handed to the agent
  uint64_t duplicates = 0;         // events dropped because the agent already knew
  uint64_t queue_overflows = 0;    // events an account's full share (or the full queue) could not take
  uint64_t snapshots = 0;          // snapshots taken (at start and after losses)
  uint64_t cancelled_pairs = 0;    // opens taken out of the queue with their cleanup
  uint64_t earlier_holder_cleanups = 0;  // cleanups dropped: a later socket holds the endpoint
  uint64_t opened_again = 0;       // opens told again for the endpoint's remaining socket
  uint64_t replays = 0;            // agents that connected and were given the table
  size_t queue_peak = 0;
};

class RecordFeed {
 public:
  // The part of the queue one account may hold: a quarter, at least one record.
  static constexpr size_t kAccountShareDivisor = 4;

  explicit RecordFeed(size_t capacity)
      : m_capacity(capacity), m_share(capacity / kAccountShareDivisor > 0 ? capacity / kAccountShareDivisor : 1) {}

  // An event from the ring buffer.
  void Add(const hook_event& event);
  // A snapshot of every socket that exists (the iterator's events, all opens).
  void ApplySnapshot(const std::vector<hook_event>& sockets);

  // An agent connected: whatever was queued for an earlier one is dropped, and the queue
  // starts with a replay begin, an open for each endpoint's last told socket, a replay end.
  void StartReplay();
  // The agent went: nothing is queued until the next one (the table is kept).
  void StopQueueing();
  // Queues an events-lost record for the agent (when one is connected).
  void AddLossNote(uint64_t lost);

  [[nodiscard]] bool Empty() const { return m_live == 0; }
  [[nodiscard]] size_t Size() const { return m_live; }
  [[nodiscard]] size_t Capacity() const { return m_capacity; }
  [[nodiscard]] size_t AccountShare() const { return m_share; }
  // The oldest record, with `pending` = the records that wait behind it.
  [[nodiscard]] SnoopRecord Front() const;
  void Pop();

  // Set by a loss; the owner takes a snapshot when RoomForSnapshot() and it clears it.
  [[nodiscard]] bool NeedsSnapshot() const { return m_needs_snapshot; }
  void RequestSnapshot() { m_needs_snapshot = true; }
  // The accounts' part of the queue is less than half full, and so is the share of every
  // account that overflowed: a snapshot now is not followed by another loss at once.
  [[nodiscard]] bool RoomForSnapshot() const;
  // Events lost per account (effective uid) since the last call.
  [[nodiscard]] std::map<uint32_t, uint64_t> TakeOverflows();
  [[nodiscard]] const FeedCounters& Counters() const { return m_counters; }
  [[nodiscard]] size_t OpenSockets() const { return m_told.size(); }

 private:
  // Records not charged to an account: the replay and the loss notes.
  static constexpr uint32_t kNoAccount = 0xFFFFFFFFu;
  static constexpr uint64_t kNoSeq = ~0ull;

  struct Entry {
    hook_event event;  // the socket's event; only the kind for other records
    uint32_t kind;     // the record's kind (SNOOP_...)
    uint32_t account;
    bool cancelled = false;
  };
  struct Told {
    hook_event open;
    uint64_t open_seq = kNoSeq;  // its open record while queued
    uint64_t before = 0;         // the socket the agent's entry held before that open (0: free)
  };
  struct Endpoint {
    std::vector<uint64_t> holders;  // live sockets told, oldest first
    uint64_t last_seq = kNoSeq;     // the last record queued for the endpoint
  };

  void Open(const hook_event& event, bool count_duplicate);
  void Cleanup(const hook_event& event);
  // Appends a record; false (counted, snapshot requested) when its account's share or the
  // queue is full. *seq: its place (kNoSeq when nothing is queued for lack of an agent).
  bool Push(const hook_event& event, uint32_t kind, uint32_t account, uint64_t* seq);
  [[nodiscard]] bool Queued(uint64_t seq) const { return seq != kNoSeq && seq >= m_front_seq; }
  void Cancel(uint64_t seq);
  void DropCancelledFront();
  void Uncharge(uint32_t account);
  // Forgets every socket of an endpoint whose entry the agent may no longer hold right;
  // the snapshot tells them again.
  void Forget(uint64_t endpoint);

  size_t m_capacity;
  size_t m_share;
  bool m_queueing = false;  // an agent is connected
  bool m_in_snapshot = false;  // its records are charged to no account
  std::deque<Entry> m_queue;
  uint64_t m_front_seq = 0;  // sequence number of m_queue.front()
  size_t m_live = 0;         // entries not cancelled
  size_t m_charged = 0;      // of them, the ones charged to an account: at most the capacity
  std::unordered_map<uint32_t, size_t> m_per_account;  // live entries per account
  std::unordered_map<uint64_t, Told> m_told;           // the opens told, by socket cookie
  std::unordered_map<uint64_t, Endpoint> m_endpoints;  // by local address and port
  std::map<uint32_t, uint64_t> m_overflows;            // since TakeOverflows
  std::set<uint32_t> m_overflowed;                     // accounts that lost events since the last snapshot
  bool m_needs_snapshot = false;
  FeedCounters m_counters;
};

}  // namespace zrkestavod
