// The connection manager: turns queued records into datagrams for the appliance. This
// header holds the notification builder's part; the builder runs on the dispatcher
// thread, which alone uses the notification buffer and the request-id counter.
#pragma once

#include <cstdint>
#include <string>

#include "agent/messaging/SendData.h"
#include "agent/service/LogImpl.h"

class CSid;
class CSessionTable;
class CUserToID;
class CDataQueue;
namespace platform {
class AccountLookup;
class SessionInfo;
class HostInfo;
class Clock;
}  // namespace platform

// Puts a built datagram on the wire and decides where the record goes next.
class INotificationSender {
 public:
  virtual ~INotificationSender() = default;
  // `datagram` holds `length` bytes (initialisation block included) and has room for the
  // encrypted form (wire::SentLength(length, true)); with `encrypt` it is encrypted in
  // place. Takes ownership of `record`: tracked for retransmission when `track` is set and
  // the record asks for it, else released to the pool. Returns 0 or a Windows code.
  virtual uint32_t Send(uint8_t* datagram, uint32_t length, bool encrypt, send_data_t* record, bool track) = 0;
};

// What the connection manager works with; every object outlives it.
struct ConnectionCacheDeps {
  CSessionTable& sessions;                  // terminal sessions' users
  CUserToID& users;                         // users reported per session
  CDataQueue& queue;                        // the send queue
  ISendDataOwner& pool;                     // where records come from and go back to
  const platform::AccountLookup& accounts;  // owners' identifiers to accounts
  const platform::SessionInfo& sessionInfo; // session queries (session 0)
  platform::HostInfo& host;                 // computer name, adapter addresses
  const platform::Clock& clock;             // time stamps of sent records
};

class CConnectionCacheMgr : public CLogImpl {
 public:
  static constexpr size_t kNotificationBufferSize = 8192;

  CConnectionCacheMgr(const ConnectionCacheDeps& deps, INotificationSender& sender);
  CConnectionCacheMgr(const CConnectionCacheMgr&) = delete;
  CConnectionCacheMgr& operator=(const CConnectionCacheMgr&) = delete;

  // Dispatcher: build one message from the record and hand it to the sender, which then
  // owns the record. Each returns 0.
  uint32_t BuildNotification(send_data_t* record);  // SEND_CONNECTION, SEND_LOGOFF, SEND_RESEND
  uint32_t BuildResetRequest(send_data_t* record);  // SEND_RESET
  uint32_t BuildPingResponse(send_data_t* record);  // SEND_PING_RESPONSE

  // Session events: queue a log-off notification. 0, or the Windows code when no record
  // could be had from the pool.
  uint32_t SendLogoffNotification(uint32_t session_id, const std::string& user_name, const std::string& domain_name);

  void GetUserAndDomain(send_data_t* record, std::string& user_name, std::string& domain_name);
  // True: the connection belongs to no interactive user (service, system, other user of session 0).
  bool IsNonUserConnection(send_data_t* record);
  // True: a user connection. Fills the session-0 entry of the session table when missing.
  bool CheckSessionZeroUser(CSid& owner, uint32_t session_id);
  // The user and domain of session 0; 0 or the code of the last failed query.
  uint32_t QuerySessionZeroUser(std::string& user_name, std::string& domain_name);
  bool IsDomainUser(send_data_t* record, bool non_user);
  void RememberUser(send_data_t* record);
  // True when the appliance has acknowledged the record's session.
  bool IsSessionKnown(send_data_t* record);

  // The next request id a notification or reset request will take (first: 1).
  [[nodiscard]] uint32_t NextRequestId() const { return m_RequestId; }

 private:
  // Writes straight to the process logger, without the thread-id prefix.
  void LogDirect(uint32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // Sends a message that did not fit or had no initialisation block nowhere: logs it and
  // gives the record back.
  uint32_t DropUnbuilt(send_data_t* record, const char* what);
  const std::string& ComputerName();

  ConnectionCacheDeps m_deps;
  INotificationSender* m_pSender;
  uint8_t m_Buffer[kNotificationBufferSize];  // dispatcher thread only
  uint32_t m_RequestId = 1;                   // dispatcher thread only
  std::string m_ComputerName;                 // lower case; empty until first needed
};
