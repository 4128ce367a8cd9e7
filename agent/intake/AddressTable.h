// The table of open local endpoints and the two driver events that change it: an open
// becomes an entry and an open notification, a cleanup frees the entry and repeats what
// the open said in a close notification (a cleanup record carries only the endpoint).
// Used by the service-body thread alone, so it has no lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "agent/intake/SnoopRecord.h"
#include "agent/core/SendData.h"
#include "agent/core/LogImpl.h"

namespace platform {
class AccountLookup;
}

struct ConnectionInfo {
  uint8_t protocol = 0;      // low byte of the record's protocol (1 TCP)
  uint32_t local_ip = 0;     // host order
  uint16_t local_port = 0;   // host order
  uint32_t remote_ip = 0;    // host order
  uint16_t remote_port = 0;  // host order
  uint64_t file_object = 0;  // the driver's address object that opened the endpoint
  uint32_t session_id = 0;
  CSid owner_sid;            // with its account looked up
  bool m_bInUse = false;     // the endpoint is open
};

// Key of a local endpoint: the protocol is not part of it, so a TCP and a UDP endpoint
// on the same address and port share one entry.
constexpr uint64_t AddressKey(uint32_t local_ip, uint16_t local_port) {
  return (uint64_t{local_port} << 32) + local_ip;
}

// Where connection notifications go (the connection manager).
class IConnectionEventTarget {
 public:
  virtual ~IConnectionEventTarget() = default;
  // True when the appliance asked not to be told about this destination (host order).
  virtual bool IsExcluded(uint32_t remote_ip) = 0;
  // Appends the record at the tail of the send queue, which owns it from then on.
  virtual void EnqueueNotification(send_data_t* record) = 0;
};

class CAddressTable : public CLogImpl {
 public:
  // Every object outlives the table.
  CAddressTable(ISendDataOwner& pool, IConnectionEventTarget& target, const platform::AccountLookup& accounts);
  CAddressTable(const CAddressTable&) = delete;
  CAddressTable& operator=(const CAddressTable&) = delete;

  // An open record (its owner identifier may be empty when the driver's was malformed):
  // updates the entry and queues an open notification, unless the endpoint is
  // 127.0.0.1 or the destination is excluded. Failures are logged.
  void handleOpenAddress(const SnoopRecord& record);
  // A cleanup record: frees the endpoint's entry and queues a close notification built
  // from it; nothing when the endpoint is not open.
  void handleCleanupAddress(const SnoopRecord& record);

  // The driver replays an open for every endpoint that is open when the agent connects:
  // the endpoints the replay names are noted, and at its end every entry in use that it
  // did not name is closed as a cleanup would close it (it went while the agent was not
  // connected). A driver that sends no replay closes nothing. An end without a begin
  // does nothing. EndReplay closes at most `budget` entries (the room the send queue has)
  // and returns how many; while ReplayClosesPending() the next calls go on where it
  // stopped, and no other record may be handled.
  void BeginReplay();
  uint32_t EndReplay(uint32_t budget = UINT32_MAX);
  [[nodiscard]] bool Replaying() const { return m_Replay != ReplayState::Idle; }
  [[nodiscard]] bool ReplayClosesPending() const { return m_Replay == ReplayState::Closing; }

  // The entry of a local endpoint, or null.
  [[nodiscard]] const ConnectionInfo* Find(uint32_t local_ip, uint16_t local_port) const;
  [[nodiscard]] size_t Size() const { return m_Entries.size(); }

 private:
  // A record from the pool, or null after logging `what` with the file object.
  send_data_t* NewRecord(const char* what, uint64_t file_object);
  // Frees an entry in use and queues its close notification; `file_object` is the
  // cleanup's, for the log lines.
  void CloseEntry(ConnectionInfo& entry, const char* what, uint32_t local_ip, uint16_t local_port,
                  uint64_t file_object);

  ISendDataOwner& m_Pool;
  IConnectionEventTarget& m_Target;
  const platform::AccountLookup& m_Accounts;
  std::map<uint64_t, ConnectionInfo> m_Entries;  // entries are never removed
  enum class ReplayState { Idle, Collecting, Closing };
  ReplayState m_Replay = ReplayState::Idle;
  std::set<uint64_t> m_Replayed;  // keys the replay named
  uint64_t m_ReplayCursor = 0;    // Closing: the first key not looked at yet
};
