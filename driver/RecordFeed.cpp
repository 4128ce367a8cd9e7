#include "driver/RecordFeed.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <unordered_set>

namespace zrkestavod {

namespace {
constexpr uint32_t kNoSession = 4294967295u;
// Cancelled records left inside the queue are swept out once they outnumber the live ones
// by this many, so a flood of short sockets behind a slow agent cannot grow it.
constexpr size_t kCancelledSlack = 4096;

// The agent's key of an endpoint: local address and port, whatever the protocol.
uint64_t EndpointKey(const hook_event& e) { return (uint64_t{e.local_port} << 32) | e.local_ip; }

bool SameEndpoint(const hook_event& a, const hook_event& b) { return EndpointKey(a) == EndpointKey(b); }
}  // namespace

SnoopRecord ToSnoopRecord(const hook_event& event) {
  SnoopRecord r;
  r.protocol = event.protocol == IPPROTO_TCP ? SNOOP_PROTOCOL_TCP : SNOOP_PROTOCOL_UDP;
  r.kind = event.kind == HOOK_CLEANUP ? SNOOP_CLEANUP_ADDRESS : SNOOP_OPEN_ADDRESS;
  r.local_ip = ntohl(event.local_ip);
  r.local_port = event.local_port;
  r.remote_ip = ntohl(event.remote_ip);
  r.remote_port = event.remote_port;
  r.process_id = event.tgid;
  r.session_id = event.session == kNoSession ? 0 : event.session;
  r.file_object = event.cookie;
  const std::string sid = event.euid == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(event.euid);
  (void)SnoopSid::FromText(sid, &r.owner_sid);  // well-formed by construction
  return r;
}

bool RecordFeed::Push(const hook_event& event, uint32_t kind, uint32_t account, uint64_t* seq) {
  *seq = kNoSeq;
  if (!m_queueing) return true;  // the next agent's replay tells it
  if (m_in_snapshot) account = kNoAccount;  // what makes a loss good is not lost in turn
  if (account != kNoAccount) {
    auto held = m_per_account.find(account);
    if (m_charged >= m_capacity || (held != m_per_account.end() && held->second >= m_share)) {
      ++m_counters.queue_overflows;
      ++m_overflows[account];
      m_overflowed.insert(account);
      m_needs_snapshot = true;
      return false;
    }
    ++m_per_account[account];
    ++m_charged;
  }
  *seq = m_front_seq + m_queue.size();
  m_queue.push_back(Entry{event, kind, account});
  ++m_live;
  ++m_counters.queued;
  if (m_live > m_counters.queue_peak) m_counters.queue_peak = m_live;
  return true;
}

void RecordFeed::Add(const hook_event& event) {
  if (event.kind == HOOK_OPEN) {
    Open(event, true);
  } else {
    Cleanup(event);
  }
}

void RecordFeed::Open(const hook_event& event, bool count_duplicate) {
  auto told = m_told.find(event.cookie);
  if (told != m_told.end()) {
    if (SameEndpoint(told->second.open, event)) {
      if (count_duplicate) ++m_counters.duplicates;
      return;
    }
    // The socket moved without a cleanup of its old endpoint: clean that up first.
    hook_event old = told->second.open;
    old.kind = HOOK_CLEANUP;
    Cleanup(old);
    if (m_told.count(event.cookie) != 0) return;  // could not be queued: the snapshot tells it
  }
  const uint64_t key = EndpointKey(event);
  Endpoint& endpoint = m_endpoints[key];
  const uint64_t before = endpoint.holders.empty() ? 0 : endpoint.holders.back();
  uint64_t seq;
  if (!Push(event, SNOOP_OPEN_ADDRESS, event.euid, &seq)) {
    if (endpoint.holders.empty()) m_endpoints.erase(key);
    return;
  }
  endpoint.holders.push_back(event.cookie);
  if (seq != kNoSeq) endpoint.last_seq = seq;
  m_told[event.cookie] = Told{event, seq, before};
}

void RecordFeed::Cleanup(const hook_event& event) {
  auto found = m_told.find(event.cookie);
  if (found == m_told.end()) {
    ++m_counters.duplicates;  // never told, or its cleanup came from a snapshot already
    return;
  }
  const Told told = found->second;
  const uint64_t key = EndpointKey(told.open);  // the agent's entry is the one the open named
  Endpoint& endpoint = m_endpoints[key];
  std::vector<uint64_t>& holders = endpoint.holders;
  if (holders.empty() || holders.back() != event.cookie) {
    // A later socket holds the endpoint in the agent's table: this cleanup would free it.
    std::erase(holders, event.cookie);
    m_told.erase(found);
    ++m_counters.earlier_holder_cleanups;
    return;
  }
  const uint64_t below = holders.size() >= 2 ? holders[holders.size() - 2] : 0;
  if (Queued(told.open_seq) && told.open_seq == endpoint.last_seq && told.before == below) {
    // The open still waits and nothing was queued for the endpoint after it: without both,
    // the agent's entry stays what it was before the open, which is right again.
    Cancel(told.open_seq);
    endpoint.last_seq = kNoSeq;  // the record before it is not known
    holders.pop_back();
    m_told.erase(found);
    if (holders.empty()) m_endpoints.erase(key);
    ++m_counters.cancelled_pairs;
    return;
  }
  hook_event cleanup = told.open;
  cleanup.kind = HOOK_CLEANUP;
  uint64_t seq;
  if (!Push(cleanup, SNOOP_CLEANUP_ADDRESS, told.open.euid, &seq)) return;  // stays told: the snapshot cleans it up
  if (seq != kNoSeq) endpoint.last_seq = seq;
  holders.pop_back();
  m_told.erase(found);
  if (below == 0) {
    m_endpoints.erase(key);
    return;
  }
  // The agent's entry is free now while `below` still holds the endpoint: tell it again.
  Told& next = m_told[below];
  if (!Push(next.open, SNOOP_OPEN_ADDRESS, next.open.euid, &seq)) {
    Forget(key);
    return;
  }
  next.open_seq = seq;
  next.before = 0;
  if (seq != kNoSeq) endpoint.last_seq = seq;
  ++m_counters.opened_again;
}

void RecordFeed::Forget(uint64_t endpoint) {
  auto it = m_endpoints.find(endpoint);
  if (it == m_endpoints.end()) return;
  for (uint64_t cookie : it->second.holders) m_told.erase(cookie);
  m_endpoints.erase(it);
  m_needs_snapshot = true;
}

void RecordFeed::Cancel(uint64_t seq) {
  Entry& entry = m_queue[seq - m_front_seq];
  entry.cancelled = true;
  --m_live;
  Uncharge(entry.account);
  while (!m_queue.empty() && m_queue.back().cancelled) m_queue.pop_back();
  DropCancelledFront();
  if (m_queue.size() - m_live <= m_live + kCancelledSlack) return;
  // Sweep: renumber the live records and the places that name them.
  std::deque<Entry> kept;
  for (uint64_t old = m_front_seq; old < m_front_seq + m_queue.size(); ++old) {
    const Entry& e = m_queue[old - m_front_seq];
    if (e.cancelled) continue;
    const uint64_t now = m_front_seq + kept.size();
    kept.push_back(e);
    if (e.kind != SNOOP_OPEN_ADDRESS && e.kind != SNOOP_CLEANUP_ADDRESS) continue;
    if (auto t = m_told.find(e.event.cookie); t != m_told.end() && t->second.open_seq == old) t->second.open_seq = now;
    if (auto p = m_endpoints.find(EndpointKey(e.event)); p != m_endpoints.end() && p->second.last_seq == old) {
      p->second.last_seq = now;
    }
  }
  m_queue.swap(kept);
}

void RecordFeed::Uncharge(uint32_t account) {
  if (account == kNoAccount) return;
  --m_charged;
  if (--m_per_account[account] == 0) m_per_account.erase(account);
}

void RecordFeed::DropCancelledFront() {
  while (!m_queue.empty() && m_queue.front().cancelled) {
    m_queue.pop_front();
    ++m_front_seq;
  }
}

void RecordFeed::ApplySnapshot(const std::vector<hook_event>& sockets) {
  ++m_counters.snapshots;
  m_needs_snapshot = false;
  m_overflowed.clear();
  m_in_snapshot = true;
  std::unordered_set<uint64_t> present;
  std::unordered_set<uint16_t> listening_ports;
  for (const hook_event& s : sockets) {
    present.insert(s.cookie);
    if ((s.flags & HOOK_LISTENING) != 0) listening_ports.insert(s.local_port);
  }
  for (const hook_event& s : sockets) {
    // A TCP socket on a listener's port that no hook reported was accepted: the listener
    // stands for it, as it does for connections accepted while the driver runs.
    const bool accepted = s.protocol == IPPROTO_TCP && (s.flags & (HOOK_SEEN_BY_HOOKS | HOOK_LISTENING)) == 0 &&
                          listening_ports.count(s.local_port) != 0;
    if (!accepted) Open(s, false);
  }
  std::vector<hook_event> gone;
  for (const auto& [cookie, told] : m_told) {
    if (present.count(cookie) == 0) gone.push_back(told.open);
  }
  for (hook_event cleanup : gone) {
    cleanup.kind = HOOK_CLEANUP;
    Cleanup(cleanup);
  }
  m_in_snapshot = false;
}

void RecordFeed::StartReplay() {
  m_front_seq += m_queue.size();  // what was queued for an earlier agent is gone
  m_queue.clear();
  m_live = 0;
  m_charged = 0;
  m_per_account.clear();
  m_queueing = true;
  ++m_counters.replays;
  uint64_t seq;
  hook_event marker{};
  (void)Push(marker, SNOOP_REPLAY_BEGIN, kNoAccount, &seq);
  for (auto& [key, endpoint] : m_endpoints) {
    if (endpoint.holders.empty()) continue;
    Told& latest = m_told[endpoint.holders.back()];
    (void)Push(latest.open, SNOOP_OPEN_ADDRESS, kNoAccount, &seq);
    // Before the replay the agent's entry is unknown; one that the replay leaves out is
    // closed by the agent at its end.
    latest.open_seq = seq;
    latest.before = 0;
    endpoint.last_seq = seq;
  }
  (void)Push(marker, SNOOP_REPLAY_END, kNoAccount, &seq);
}

void RecordFeed::StopQueueing() {
  m_queueing = false;
  m_front_seq += m_queue.size();
  m_queue.clear();
  m_live = 0;
  m_charged = 0;
  m_per_account.clear();
}

void RecordFeed::AddLossNote(uint64_t lost) {
  hook_event note{};
  note.cookie = lost;  // Front() reads the count back from here
  uint64_t seq;
  (void)Push(note, SNOOP_EVENTS_LOST, kNoAccount, &seq);
}

bool RecordFeed::RoomForSnapshot() const {
  if (m_charged >= m_capacity / 2) return false;
  for (uint32_t account : m_overflowed) {
    auto held = m_per_account.find(account);
    if (held != m_per_account.end() && held->second >= m_share / 2) return false;
  }
  return true;
}

std::map<uint32_t, uint64_t> RecordFeed::TakeOverflows() {
  std::map<uint32_t, uint64_t> taken;
  taken.swap(m_overflows);
  return taken;
}

SnoopRecord RecordFeed::Front() const {
  const Entry& entry = m_queue.front();
  SnoopRecord r;
  if (entry.kind == SNOOP_OPEN_ADDRESS || entry.kind == SNOOP_CLEANUP_ADDRESS) {
    hook_event event = entry.event;
    event.kind = entry.kind == SNOOP_OPEN_ADDRESS ? HOOK_OPEN : HOOK_CLEANUP;
    r = ToSnoopRecord(event);
  } else {
    r.kind = entry.kind;
    if (entry.kind == SNOOP_EVENTS_LOST) r.lost_events = entry.event.cookie;
  }
  r.pending = static_cast<uint32_t>(m_live - 1);
  return r;
}

void RecordFeed::Pop() {
  Uncharge(m_queue.front().account);
  m_queue.pop_front();
  ++m_front_seq;
  --m_live;
  ++m_counters.delivered;
  DropCancelledFront();
}

}  // namespace zrkestavod
