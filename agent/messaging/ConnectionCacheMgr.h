// The connection manager: the agent's single object for talking to the appliance. It owns
// the UDP sockets, the listener, dispatcher and retransmit threads, the send queue, the
// outstanding table, the session user cache, the exclusion lists and the packet logger,
// and it is the sender that puts built datagrams on the wire.
//
// Threads: the run loop (construction, Start, Stop, GetStatistics, intake enqueues), the
// session-event thread (SendLogoffNotification), the listener (replies), the dispatcher
// (building and sending; it alone uses the notification buffer and the request-id
// counter) and the retransmit thread.
//
// Locks: the outstanding table's, then the send queue's, then the pool's, in that order
// only. Every other lock (user cache, reply counters, exclusions, sockets, session table)
// is taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/messaging/OutstandingTable.h"
#include "agent/core/ConnMgrStats.h"
#include "agent/messaging/DataQueue.h"
#include "agent/messaging/Exclusions.h"
#include "agent/core/SendData.h"
#include "agent/messaging/UserToID.h"
#include "agent/messaging/Wire.h"
#include "agent/messaging/WorkerThread.h"
#include "agent/core/LogImpl.h"
#include "agent/core/RepeatSummary.h"
#include "config/KestavoConfig.h"
#include "logger/include/ZRLogger.h"
#include "platform/event.h"
#include "platform/udp_socket.h"
#include "platform/thread_annotations.h"

class CSid;
class CSessionTable;
class CKestavoProtocolParser;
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
  // the record asks for it, else released to the pool. Returns 0, or 87 without a record.
  virtual uint32_t Send(uint8_t* datagram, uint32_t length, bool encrypt, send_data_t* record, bool track) = 0;
};

// What the connection manager works with; every object outlives it.
struct ConnectionCacheDeps {
  ISendDataOwner& pool;                     // where records come from and go back to
  CSessionTable& sessions;                  // terminal sessions' users
  const platform::AccountLookup& accounts;  // owners' identifiers to accounts
  const platform::SessionInfo& sessionInfo; // session queries (session 0)
  platform::HostInfo& host;                 // computer name, adapter addresses, resolver
  const platform::Clock& clock;             // time stamps of sent records, retransmit scan
};

class CConnectionCacheMgr : public CLogImpl, public INotificationSender {
 public:
  static constexpr size_t kNotificationBufferSize = 8192;
  static constexpr const char* kPacketLogName = "KestavoUTM.log";
  // The most source ports the appliance can ask for: far above any appliance's need and
  // well below the usual limit of 1024 open descriptors. A larger count is cut to this.
  static constexpr uint32_t kMaxSourceCount = 256;

  // Copies the current configuration; opens the packet log "KestavoUTM.log" afresh in the
  // program folder. No sockets and no threads until Start.
  CConnectionCacheMgr(ISendDataOwner& pool, CSessionTable& sessions, const platform::AccountLookup& accounts,
                      const platform::SessionInfo& sessionInfo, platform::HostInfo& host,
                      const platform::Clock& clock);
  explicit CConnectionCacheMgr(const ConnectionCacheDeps& deps);
  // Built datagrams go to `sender` instead of the wire (tests of the builder).
  CConnectionCacheMgr(const ConnectionCacheDeps& deps, INotificationSender& sender);
  ~CConnectionCacheMgr() override;  // stops what still runs
  CConnectionCacheMgr(const CConnectionCacheMgr&) = delete;
  CConnectionCacheMgr& operator=(const CConnectionCacheMgr&) = delete;

  // Stores the logger and passes it on to the user cache, the send queue, the outstanding
  // table and the exclusion lists.
  void SetLogger(CZRLogger* logger) override;

  // Sockets, listener, dispatcher and retransmit threads, and a reset request queued at
  // the head. Always 0; what failed is logged.
  uint32_t Start();
  // Ends the three threads, closes the sockets and gives every queued and outstanding
  // record back to the pool. A thread that has not ended after 5 s is waited for on, with
  // a Warning line every 5 s. Always 0.
  uint32_t Stop();

  // The send queue "SendQ"; intake appends with Enqueue(record, false).
  CDataQueue& Queue() { return m_SendQ; }
  CUserToID& Users() { return m_UserToID; }
  CConnMgr& Outstanding() { return m_ConnMgr; }

  // True when the host-order address lies in a subnet or range the appliance called local.
  bool IsExcluded(uint32_t ip_host_order) const { return m_Exclusions.IsExcluded(ip_host_order); }
  // Fills the ten counters; 0, or 87 when `out` is null.
  uint32_t GetStatistics(ConnMgrStats* out) const;

  // The sender: encrypts, hands the record over (outstanding table or pool), chooses the
  // source socket and sends to the appliance.
  uint32_t Send(uint8_t* datagram, uint32_t length, bool encrypt, send_data_t* record, bool track) override;

  // --- Reply processing (listener thread) ---
  // Parses one datagram from the appliance and acts on it. 0, or the error that stopped it
  // (13 unparsable, or a failed source count or "Unknown SessionID" resend); either way the
  // listener goes on with the next datagram.
  uint32_t ProcessUTMReply(const uint8_t* data, size_t length, uint16_t sender_port);
  // Queues at the head a resend of the notification named in an "Unknown SessionID" reply,
  // with the session's user from the cache. 0, or 13 (cache emptied).
  uint32_t HandleUnknownSessionId(CKestavoProtocolParser& parser);
  // Adds the reply's subnet and range to the exclusion lists. 0.
  uint32_t AddExclusions(CKestavoProtocolParser& parser);
  // Send from `count` sockets (at most kMaxSourceCount) bound to PORT .. PORT+count-1;
  // sockets already bound to ports still wanted are kept. 0 or the error of the socket
  // that could not be set up (those set up before it stay).
  uint32_t ApplySourceCount(uint32_t count);

  // --- Builder (dispatcher thread) ---
  // Build one message from the record and hand it to the sender, which then owns the
  // record. Each returns 0.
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
  // The appliance's address (host order; 0 when it could not be resolved) and port, as
  // Start found them.
  [[nodiscard]] uint32_t ApplianceAddress() const { return m_ApplianceIP; }
  // Source ports currently bound for sending (PORT first); empty before Start.
  [[nodiscard]] std::vector<uint16_t> SendSocketPorts() const;
  [[nodiscard]] int32_t SourceCount() const;

 private:
  void Construct();
  // Writes straight to the process logger, without the thread-id prefix.
  void LogDirect(uint32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // Sends a message that did not fit or had no initialisation block nowhere: logs it and
  // gives the record back.
  uint32_t DropUnbuilt(send_data_t* record, const char* what);
  const std::string& ComputerName();

  uint32_t OpenListener();
  uint32_t OpenDispatcher();
  void ResolveApplianceAddress();
  void ListenerThread();
  void DispatcherThread();
  void RetransmitThread();
  // The listener's handling of one received datagram: only the appliance's address is heard.
  // `from_ip`: the sender's IPv4 address in host order, 0 for any other sender.
  void HandleDatagram(const uint8_t* data, size_t length, uint32_t from_ip, uint16_t from_port);
  // The summary of datagrams from other addresses, once it is due (listener and retransmit threads).
  void LogForeignSendersIfDue();
  void CloseSockets();
  // Waits until `thread` has ended, however long that takes.
  void WaitForThread(CWorkerThread& thread, const char* name);
  // Send socket `index` (0: the listener socket), or the listener socket when there is none.
  platform::UdpSocket& SendSocketLocked(size_t index) REQUIRES(m_SocketLock);

  // The steps of Send. What it still needs of a record once the record is handed over
  // (another thread may then release it).
  struct SentRecord {
    uint32_t kind;
    uint32_t op;
    uint32_t local_ip;
    uint16_t local_port;
    uint32_t remote_ip;
    uint16_t remote_port;
    uint16_t reply_port;
    uint32_t request_id;
  };
  // Where a datagram goes: the appliance, the send socket, the port the log shows it
  // leaving from, the appliance's port, and the source count it was chosen with.
  struct Route {
    uint32_t appliance = 0;
    size_t index = 0;
    uint16_t source_port_shown = 0;
    uint16_t destination_port = 0;
    int32_t source_count = 0;
  };
  // Tracks an open notification for retransmission, counts it, or releases the record.
  SentRecord HandOver(send_data_t* record, bool track);
  Route ChooseRouteLocked(const SentRecord& sent, uint32_t appliance) REQUIRES(m_SocketLock);
  void TransmitLocked(const uint8_t* datagram, size_t length, const SentRecord& sent, const Route& route)
      REQUIRES(m_SocketLock);

  ConnectionCacheDeps m_deps;
  INotificationSender* m_pSender;  // this, or a test's sender
  KestavoConfigXML m_Config;       // settings copied at construction

  // Sub-objects.
  CUserToID m_UserToID;
  CDataQueue m_SendQ;
  CConnMgr m_ConnMgr;
  CExclusionLists m_Exclusions;
  CZRLogger m_PacketLogger;

  // Threads and the events that wake them.
  CWorkerThread m_ListenerThread;
  CWorkerThread m_DispatcherThread;
  CWorkerThread m_RetransmitThread;
  platform::Event m_DispatcherStop{platform::Event::Kind::ManualReset};
  platform::Event m_RetransmitStop{platform::Event::Kind::ManualReset};
  platform::Event m_DataEvent{platform::Event::Kind::ManualReset};  // lent to the send queue
  platform::Event m_ListenerStop{platform::Event::Kind::ManualReset};
  std::atomic<bool> m_Stopping{false};
  bool m_Started = false;  // run-loop thread only

  // Sockets. The listener socket is polled and read by the listener thread without the
  // lock; it is only opened before the listener starts and closed after it ended.
  platform::UdpSocket m_ListenSocket;
  mutable platform::Mutex m_SocketLock;
  bool m_HasSendSockets GUARDED_BY(m_SocketLock) = false;  // the listener socket is send socket 0
  std::vector<platform::UdpSocket> m_ExtraSockets GUARDED_BY(m_SocketLock);  // send sockets 1.. bound to PORT+1..
  int32_t m_SourceCount GUARDED_BY(m_SocketLock) = 1;  // asked for by the appliance

  std::atomic<uint32_t> m_ApplianceIP{0};  // host order; 0 until resolved (the listener then hears no one)
  // Any host that reaches the port can send: its datagrams are logged once, then summed up.
  CRepeatSummary m_ForeignSenders{m_deps.clock};
  std::string m_ComputerName;  // lower case; empty until first needed (dispatcher)

  // Builder state (dispatcher thread only).
  uint8_t m_Buffer[kNotificationBufferSize];
  uint32_t m_RequestId = 1;
  wire::RandomBlock m_Random;  // the initialisation blocks' random bytes

  // Counters. The first three are written by the dispatcher only; atomics so statistics
  // can read them from another thread.
  std::atomic<uint32_t> m_NotificationsSent{0};
  std::atomic<uint32_t> m_OpenRequests{0};
  std::atomic<uint32_t> m_CloseRequests{0};
  mutable platform::Mutex m_ReplyCounterLock;
  uint32_t m_BadResponses GUARDED_BY(m_ReplyCounterLock) = 0;
  uint32_t m_ResponsesReceived GUARDED_BY(m_ReplyCounterLock) = 0;
};
