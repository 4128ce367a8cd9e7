/*
 * Keeps one entry per local endpoint, keyed by address and port, and turns driver open and cleanup
 * records into notifications. Each notification is a send_data_t taken from the pool and handed to
 * the target's queue. An open passes the replay note and then the loopback, exclusion and owner
 * checks, resolves the owner's account and overwrites the entry. Cleanups and the end of a replay
 * both go through CloseEntry, which builds the close from the stored entry. BeginReplay collects
 * the keys that opens name, and EndReplay walks the map in key order, in budget-sized steps,
 * closing entries in use that were not named.
 */
#include "agent/intake/AddressTable.h"

#include <cinttypes>
#include <string>

#include "platform/accounts.h"
#include "platform/errors.h"
#include "platform/host.h"

namespace {
constexpr uint32_t kLoopbackHost = 0x7F000001;  // 127.0.0.1: the host talking to itself

// Only for log lines; any protocol value other than the TCP constant prints as UDP.
const char* ProtocolName(uint32_t protocol) { return protocol == SNOOP_PROTOCOL_TCP ? "TCP" : "UDP"; }
}  // namespace

CAddressTable::CAddressTable(ISendDataOwner& pool, IConnectionEventTarget& target,
                             const platform::AccountLookup& accounts)
    : m_Pool(pool), m_Target(target), m_Accounts(accounts) {}

const ConnectionInfo* CAddressTable::Find(uint32_t local_ip, uint16_t local_port) const {
  auto it = m_Entries.find(AddressKey(local_ip, local_port));
  return it == m_Entries.end() ? nullptr : &it->second;
}

send_data_t* CAddressTable::NewRecord(const char* what, uint64_t file_object) {
  send_data_t* record = m_Pool.AllocSendData();
  if (record == nullptr) LogError("%s: could not allocate send data, FileObj:=%#" PRIx64, what, file_object);
  return record;
}

void CAddressTable::handleOpenAddress(const SnoopRecord& record) {
  // The endpoint is open, whether or not it is notified.
  if (m_Replay == ReplayState::Collecting) m_Replayed.insert(AddressKey(record.local_ip, record.local_port));
  // The replay key is noted before these filters, so an endpoint filtered out here still counts as
  // named by the replay.
  if (record.local_ip == kLoopbackHost) return;
  if (m_Target.IsExcluded(record.remote_ip)) return;

  // A malformed or empty owner gives an invalid identifier, and the open is then dropped with no
  // entry change and no notification.
  CSid owner = CSid::FromBinary(record.owner_sid.bytes.data(), record.owner_sid.length);
  if (!owner.IsValid()) {
    platform::SetLastError(winerr::kInvalidSid);
    LogWarning("SID throws exception Error:%d", static_cast<int>(platform::GetLastError()));
    return;
  }
  // An identifier that maps to no account is still reported, with empty names.
  (void)owner.Lookup(m_Accounts);

  // The text forms are built only when verbose; otherwise both stay empty, because every log line
  // using them is verbose-only.
  const std::string local = IsVerbose() ? platform::IPv4ToText(record.local_ip) : std::string();
  const std::string remote = IsVerbose() ? platform::IPv4ToText(record.remote_ip) : std::string();
  if (IsVerbose()) {
    LogDebug("handleOpenAddress: %s %s:%hu %s@%s [%s] pid = %" PRId64 ", pending = %d, fileobj = %#" PRIx64,
             ProtocolName(record.protocol), local.c_str(), record.local_port, owner.AccountName().c_str(),
             owner.DomainName().c_str(), owner.Text().c_str(), static_cast<int64_t>(record.process_id),
             static_cast<int>(record.pending), record.file_object);
    LogDebug("handleOpenAddress: Remote IP Address: '%s:%u' SessionId: '%u'", remote.c_str(),
             static_cast<unsigned>(record.remote_port), record.session_id);
  }

  // operator[] creates a default entry for a new key; entries are never erased, so a reopened
  // endpoint reuses its entry.
  ConnectionInfo& entry = m_Entries[AddressKey(record.local_ip, record.local_port)];
  // Reopening an endpoint already in use overwrites it silently apart from this log line; no close
  // is sent for the earlier open.
  if (entry.m_bInUse && IsVerbose()) {
    LogDebug("handleOpenAddress: %s:%hu is already in use for fileobj %#" PRIx64,
             platform::IPv4ToText(entry.local_ip).c_str(), entry.local_port, entry.file_object);
  }
  entry.protocol = static_cast<uint8_t>(record.protocol);
  entry.local_ip = record.local_ip;
  entry.local_port = record.local_port;
  entry.file_object = record.file_object;
  entry.owner_sid = owner;
  entry.remote_ip = record.remote_ip;
  entry.remote_port = record.remote_port;
  entry.session_id = record.session_id;
  entry.m_bInUse = true;

  send_data_t* out = NewRecord("handleOpenAddress", record.file_object);
  if (out == nullptr) {
    // Without a record the open was never notified, so the entry is freed; a later cleanup then
    // sends no close for it.
    entry.m_bInUse = false;
    return;
  }
  out->op = OP_OPEN;
  out->protocol = entry.protocol;
  out->local_ip = entry.local_ip;
  out->local_port = entry.local_port;
  out->owner_sid = entry.owner_sid;
  out->kind = SEND_CONNECTION;
  out->non_user = 0;
  out->remote_ip = entry.remote_ip;
  out->remote_port = entry.remote_port;
  out->session_id = entry.session_id;
  if (IsVerbose()) {
    LogDebug("handleOpenAddress: Queuing Pkt for Dispatching %s:%d -> %s:%d", local.c_str(),
             static_cast<int>(out->local_port), remote.c_str(), static_cast<int>(out->remote_port));
  }
  // From here the queue owns the record, and this table does not touch it again.
  m_Target.EnqueueNotification(out);
}

void CAddressTable::handleCleanupAddress(const SnoopRecord& record) {
  auto it = m_Entries.find(AddressKey(record.local_ip, record.local_port));
  // An unknown key or an entry already freed does nothing, so repeated cleanups send a single
  // close.
  if (it == m_Entries.end() || !it->second.m_bInUse) return;
  CloseEntry(it->second, "handleCleanupAddress", record.local_ip, record.local_port, record.file_object);
}

// A second begin discards the keys collected by the first.
void CAddressTable::BeginReplay() {
  m_Replay = ReplayState::Collecting;
  m_Replayed.clear();
}

// Example with three stale entries A<B<C and budget 2: the first call switches to Closing with
// cursor 0, closes A and B, stops at C, sets the cursor to C's key and returns 2. The next call
// starts at C, closes it, reaches the end, returns to Idle and clears the noted keys.
uint32_t CAddressTable::EndReplay(uint32_t budget) {
  if (m_Replay == ReplayState::Idle) return 0;
  if (m_Replay == ReplayState::Collecting) {
    m_Replay = ReplayState::Closing;
    m_ReplayCursor = 0;
  }
  uint32_t closed = 0;
  // lower_bound includes the cursor key itself, which the previous call stopped on without
  // handling.
  auto it = m_Entries.lower_bound(m_ReplayCursor);
  for (; it != m_Entries.end(); ++it) {
    ConnectionInfo& entry = it->second;
    if (!entry.m_bInUse || m_Replayed.count(it->first) != 0) continue;
    // The budget is checked only after skipping, so the cursor stops on an entry that needs
    // closing; with budget 0 and nothing left to close, the walk still reaches the end and the
    // replay finishes.
    if (closed == budget) break;
    CloseEntry(entry, "EndReplay", entry.local_ip, entry.local_port, entry.file_object);
    ++closed;
  }
  // Stopping early keeps the Closing state and the noted keys for the next call.
  if (it != m_Entries.end()) {
    m_ReplayCursor = it->first;
    return closed;
  }
  m_Replay = ReplayState::Idle;
  m_Replayed.clear();
  return closed;
}

// The entry is freed before a record is requested, so a pool failure still frees it and only the
// close notification is lost.
void CAddressTable::CloseEntry(ConnectionInfo& entry, const char* what, uint32_t local_ip, uint16_t local_port,
                               uint64_t file_object) {
  if (IsVerbose()) {
    LogDebug("%s: %s %s:%hu fileobj = %#" PRIx64, what, ProtocolName(entry.protocol),
             platform::IPv4ToText(local_ip).c_str(), local_port, file_object);
  }
  // Any cleanup of the endpoint frees it, whichever address object it names.
  entry.m_bInUse = false;

  send_data_t* out = NewRecord(what, file_object);
  if (out == nullptr) return;
  out->op = OP_CLOSE;
  out->protocol = entry.protocol;
  out->local_ip = entry.local_ip;
  out->local_port = entry.local_port;
  out->kind = SEND_CONNECTION;
  // Owner, session and remote come from the stored open, not from the cleanup's arguments.
  out->owner_sid = entry.owner_sid;
  out->non_user = 0;
  out->session_id = entry.session_id;
  out->remote_ip = entry.remote_ip;
  out->remote_port = entry.remote_port;
  if (IsVerbose()) {
    const std::string remote = platform::IPv4ToText(out->remote_ip);
    LogDebug("%s: Queuing Pkt for Dispatching %s:%d -> %s:%d, ciRemote(%s:%d),", what,
             platform::IPv4ToText(out->local_ip).c_str(), static_cast<int>(out->local_port), remote.c_str(),
             static_cast<int>(out->remote_port), remote.c_str(), static_cast<int>(entry.remote_port));
  }
  m_Target.EnqueueNotification(out);
}
