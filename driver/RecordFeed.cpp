#include "driver/RecordFeed.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <unordered_set>

namespace zrkestavod {

namespace {
constexpr uint32_t kNoAuditSession = 4294967295u;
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
  r.session_id = event.session == kNoAuditSession ? 0 : event.session;
  r.file_object = event.cookie;
  const std::string sid = event.euid == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(event.euid);
  (void)SnoopSid::FromText(sid, &r.owner_sid);  // well-formed by construction
  return r;
}

bool RecordFeed::Push(const hook_event& event) {
  if (m_queue.size() >= m_capacity) {
    ++m_counters.queue_overflows;
    m_needs_snapshot = true;
    return false;
  }
  m_queue.push_back(event);
  ++m_counters.queued;
  if (m_queue.size() > m_counters.queue_peak) m_counters.queue_peak = m_queue.size();
  return true;
}

void RecordFeed::Add(const hook_event& event) {
  if (event.kind == HOOK_OPEN) {
    if (m_open.count(event.cookie) != 0) {
      ++m_counters.duplicates;
    } else if (Push(event)) {
      m_open.emplace(event.cookie, event);
    }
    return;
  }
  if (m_open.count(event.cookie) == 0) {
    ++m_counters.duplicates;  // never told, or its cleanup came from a snapshot already
  } else if (Push(event)) {
    m_open.erase(event.cookie);
  }
}

void RecordFeed::ApplySnapshot(const std::vector<hook_event>& sockets) {
  ++m_counters.snapshots;
  m_needs_snapshot = false;
  std::unordered_set<uint64_t> present;
  std::unordered_set<uint16_t> listening_ports;
  for (const hook_event& s : sockets) {
    present.insert(s.cookie);
    if ((s.flags & HOOK_LISTENING) != 0) listening_ports.insert(s.local_port);
  }
  for (const hook_event& s : sockets) {
    if (m_open.count(s.cookie) != 0) continue;
    // A TCP socket on a listener's port that no hook reported was accepted: the listener
    // stands for it, as it does for connections accepted while the driver runs.
    const bool accepted = s.protocol == IPPROTO_TCP && (s.flags & (HOOK_SEEN_BY_HOOKS | HOOK_LISTENING)) == 0 &&
                          listening_ports.count(s.local_port) != 0;
    if (!accepted) Add(s);
  }
  std::vector<hook_event> gone;
  for (const auto& [cookie, open] : m_open) {
    if (present.count(cookie) == 0) gone.push_back(open);
  }
  for (hook_event cleanup : gone) {
    cleanup.kind = HOOK_CLEANUP;
    Add(cleanup);
  }
}

SnoopRecord RecordFeed::Front() const {
  SnoopRecord r = ToSnoopRecord(m_queue.front());
  r.pending = static_cast<uint32_t>(m_queue.size() - 1);
  return r;
}

void RecordFeed::Pop() {
  m_queue.pop_front();
  ++m_counters.delivered;
}

}  // namespace zrkestavod
