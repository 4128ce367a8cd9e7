// The connection manager's life cycle, its three threads and the sender.
#include <cstdio>
#include <vector>

#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/messaging/SourceSocket.h"
#include "agent/messaging/Wire.h"
#include "platform/clock.h"
#include "platform/dotted_quad.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace {
constexpr uint32_t kThreadStopWaitMs = 5000;   // each thread gets this long to end at stop
constexpr uint32_t kDispatcherWakeMs = 5000;   // the dispatcher looks at its events at least this often
constexpr uint32_t kRetransmitScanMs = 2000;   // interval of the retransmit scan
constexpr uint32_t kListenerRetryMs = 100;     // pause after a failed wait, so a fault cannot spin
constexpr uint32_t kPacketLogFlags = 10;       // as the packet log has always been opened
constexpr int32_t kNoPort = -1;
// Room for the acknowledgements of a full-rate burst while the listener is busy: the
// system's default buffer dropped tens of thousands per 500,000 notifications.
constexpr uint32_t kListenerReceiveBuffer = 4u << 20;

// Converts the configured seconds to the receive timeout in milliseconds: 30 gives 30000, while 0
// or a negative value gives 0.
uint32_t ReceiveTimeoutMs(int32_t timeout_s) { return timeout_s > 0 ? static_cast<uint32_t>(timeout_s) * 1000u : 0u; }
}  // namespace

// Gathers the references into a ConnectionCacheDeps and delegates, so every form is built the same
// way.
CConnectionCacheMgr::CConnectionCacheMgr(ISendDataOwner& pool, CSessionTable& sessions,
                                         const platform::AccountLookup& accounts,
                                         const platform::SessionInfo& sessionInfo, platform::HostInfo& host,
                                         const platform::Clock& clock)
    : CConnectionCacheMgr(ConnectionCacheDeps{pool, sessions, accounts, sessionInfo, host, clock}) {}

// The manager is its own sender: built datagrams go to its Send and out on its sockets.
CConnectionCacheMgr::CConnectionCacheMgr(const ConnectionCacheDeps& deps)
    : m_deps(deps),
      m_pSender(this),
      m_UserToID(deps.clock),
      m_SendQ(deps.pool, "SendQ"),
      m_ConnMgr(deps.pool),
      m_Buffer{} {
  Construct();
}

// As above, but each built datagram goes to `sender`, which then owns the record.
CConnectionCacheMgr::CConnectionCacheMgr(const ConnectionCacheDeps& deps, INotificationSender& sender)
    : m_deps(deps),
      m_pSender(&sender),
      m_UserToID(deps.clock),
      m_SendQ(deps.pool, "SendQ"),
      m_ConnMgr(deps.pool),
      m_Buffer{} {
  Construct();
}

// Removes any packet log left over and adds the file anew. The size limit is the configured value
// shifted left by 20, so 5 gives 5,242,880 bytes, and 0 or a negative value gives 0. If the
// logger's Init fails, no file is added.
void CConnectionCacheMgr::Construct() {
  // Nothing writes to the packet log; the file is there for the troubleshooting report.
  if (m_PacketLogger.Init() == winerr::kSuccess) {
    const std::string path = platform::ModuleDirectory() + kPacketLogName;
    std::remove(path.c_str());
    const uint32_t limit = static_cast<uint32_t>(m_Config.m_MaxLogUTMFileSize > 0 ? m_Config.m_MaxLogUTMFileSize : 0)
                           << 20;
    (void)m_PacketLogger.AddFile(path.c_str(), limit, kPacketLogFlags);
  }
}

// Stop ends the threads that use this object, so it runs before any member is destroyed; the
// packet logger is cleaned up either way.
CConnectionCacheMgr::~CConnectionCacheMgr() {
  if (m_Started) Stop();
  m_PacketLogger.Cleanup();
}

void CConnectionCacheMgr::SetLogger(CZRLogger* logger) {
  CLogImpl::SetLogger(logger);
  m_UserToID.SetLogger(logger);
  m_SendQ.SetLogger(logger);
  m_ConnMgr.SetLogger(logger);
  m_Exclusions.SetLogger(logger);
}

// Calling Start again while started does nothing.
uint32_t CConnectionCacheMgr::Start() {
  if (m_Started) return winerr::kSuccess;
  LogInfo("Kestavo Parameters: IP:'%s'  Port: '%d'", m_Config.m_IP.c_str(), m_Config.m_Port);
  (void)m_ConnMgr.Table().CreateTable();
  LogDebug("Winsock Initialized");  // the sockets layer needs no start-up here

  // The stop events are manual-reset and Stop leaves them set. They are cleared here, before any
  // thread starts, so a Start after a Stop does not end its new threads at once.
  m_Stopping = false;
  m_DispatcherStop.Reset();
  m_RetransmitStop.Reset();
  m_DataEvent.Reset();
  m_ListenerStop.Reset();

  // A listener that fails to open costs only the listener thread; the dispatcher is still opened
  // below.
  if (OpenListener() != winerr::kSuccess) {
    LogWarning("listener thread will NOT be started..");
  } else {
    LogInfo("UTM Socket Created successfully!!");
    LogInfo("Starting UTM Listner...");
    if (!m_ListenerThread.Start([this] { ListenerThread(); })) LogError("Failed to start the UTM Listner thread");
  }

  if (OpenDispatcher() != winerr::kSuccess) {
    LogWarning("dispatcher thread will NOT be started..");
  } else {
    m_SendQ.SetDataEvent(&m_DataEvent);
    if (m_SendQ.Count() != 0) m_DataEvent.Set();  // records queued before the event was lent
    LogInfo("UTM Dispatcher Socket Created successfully!!");
    // The retransmit scan feeds m_SendQ, which only the dispatcher drains, so both threads start
    // only here.
    if (!m_RetransmitThread.Start([this] { RetransmitThread(); })) LogError("Failed to start the Retransmit thread");
    if (!m_DispatcherThread.Start([this] { DispatcherThread(); })) LogError("Failed to start the Dispatch thread");
  }

  send_data_t* reset = m_deps.pool.AllocSendData();
  if (reset == nullptr) {
    LogError("Could not enqueue Reset Request for UTM...");
  } else {
    reset->kind = SEND_RESET;
    // Queued at the head (true), so the reset goes out ahead of anything intake queued before
    // Start.
    m_SendQ.Enqueue(reset, true);
  }
  // Set even when sockets or threads failed, so the destructor still calls Stop.
  m_Started = true;
  return winerr::kSuccess;
}

uint32_t CConnectionCacheMgr::OpenListener() {
  if (m_Config.m_Port == kNoPort) {
    LogError("No port has been specified UTM Listner!!");
    return winerr::kInvalidData;
  }
  uint32_t error = m_ListenSocket.Create(platform::UdpSocket::Family::IPv4);
  if (error != winerr::kSuccess) {
    LogError("Failed to create UTM Listner socket Error:'%d'", static_cast<int>(error));
    return error;
  }
  // The timeout and address-reuse options are not required: a failure is logged and setup goes on.
  error = m_ListenSocket.SetReceiveTimeout(ReceiveTimeoutMs(m_Config.m_Timeout));
  if (error != winerr::kSuccess) LogError("Failed to Set SocketOptions RcvTimeO Error:'%d'", static_cast<int>(error));
  error = m_ListenSocket.SetReuseAddress(true);
  if (error != winerr::kSuccess) LogError("Failed to set Socket Options Error:'%d'", static_cast<int>(error));
  uint32_t granted = 0;
  // 4 MiB is asked for; the system may grant less, which is reported but is not an error.
  error = m_ListenSocket.SetReceiveBufferSize(kListenerReceiveBuffer, &granted);
  if (error != winerr::kSuccess) {
    LogError("Failed to set the UTM Listner receive buffer Error:'%d'", static_cast<int>(error));
  } else if (granted < kListenerReceiveBuffer) {
    LogWarning("UTM Listner receive buffer is %u bytes, not the %u asked for: replies may be lost at full rate",
               granted, kListenerReceiveBuffer);
  }
  error = m_ListenSocket.Bind(m_Config.m_BindIP, static_cast<uint16_t>(m_Config.m_Port));
  if (error != winerr::kSuccess) {
    // The socket stays: it is still the first send socket, with a port the system picks.
    LogError("Failed to bind UTM socket Error:'%d'", static_cast<int>(error));
    return error;
  }
  return winerr::kSuccess;
}

uint32_t CConnectionCacheMgr::OpenDispatcher() {
  if (m_Config.m_Port == kNoPort) {
    LogError("No port has been specified for dispatching notification");
    return winerr::kInvalidData;
  }
  {
    platform::LockGuard guard(m_SocketLock);
    // Send socket 0 is the listener socket, so once this is set, sends go through it even if
    // OpenListener could not bind it.
    m_HasSendSockets = true;
  }
  ResolveApplianceAddress();
  return winerr::kSuccess;
}

// A dotted quad is parsed directly; any other text goes to the resolver, and its first IPv4
// address is kept. On any failure the address stays 0, so the listener ignores every datagram and
// TransmitLocked refuses to send.
void CConnectionCacheMgr::ResolveApplianceAddress() {
  uint32_t address = 0;
  if (platform::IsDottedQuad(m_Config.m_IP)) {
    if (!platform::ParseDottedQuad(m_Config.m_IP, &address)) {
      LogError("failed to convert hostname to a IP: reason = %ld\n", static_cast<long>(winerr::kWsaInvalidArgument));
    }
  } else {
    std::vector<uint32_t> addresses;
    const uint32_t error = m_deps.host.ResolveIPv4(m_Config.m_IP, &addresses);
    if (error != winerr::kSuccess || addresses.empty()) {
      LogError("failed to convert hostname to a IP: reason = %ld\n",
               static_cast<long>(error != winerr::kSuccess ? error : winerr::kWsaNoData));
    } else {
      address = addresses.front();
    }
  }
  // Stored in an atomic, since the listener and the sender read it on other threads.
  m_ApplianceIP = address;
}

void CConnectionCacheMgr::ListenerThread() {
  LogInfo("UTMListner is waiting for UTM reply...");
  uint8_t buffer[wire::kReceiveBufferSize];
  while (!m_Stopping) {
    platform::Waitable* objects[] = {&m_ListenSocket, &m_ListenerStop};
    // Object 0 is the socket becoming readable, object 1 the stop event. m_Stopping is checked
    // after every wake because Stop sets it before the event.
    const int signalled = platform::WaitAny(objects, 2, platform::kInfinite);
    if (m_Stopping) break;
    if (signalled == 1) {
      // The event is manual-reset and would otherwise wake every following wait at once.
      m_ListenerStop.Reset();
      continue;
    }
    if (signalled != 0) {
      LogError("UTMlistner wait failed Error:'%d'", static_cast<int>(platform::GetLastError()));
      // A fresh event that no one sets, so its Wait just pauses for 100 ms before the next wait.
      platform::Event pause(platform::Event::Kind::ManualReset);
      pause.Wait(kListenerRetryMs);
      continue;
    }
    size_t received = 0;
    uint32_t from_ip = 0;
    uint16_t from_port = 0;
    // Reads one datagram of at most wire::kReceiveBufferSize bytes; a receive timeout is expected
    // and is not logged.
    const uint32_t error = m_ListenSocket.ReceiveFromIPv4(buffer, sizeof(buffer), &received, &from_ip, &from_port);
    if (error != winerr::kSuccess) {
      if (error != winerr::kWsaTimedOut && !m_Stopping) LogError("UTMlistner ReadError code:'%d'", static_cast<int>(error));
      continue;
    }
    HandleDatagram(buffer, received, from_ip, from_port);
  }
  LogDebug("Exiting UTMlistner..");
}

void CConnectionCacheMgr::HandleDatagram(const uint8_t* data, size_t length, uint32_t from_ip, uint16_t from_port) {
  // Read once, so the check and the log line use the same value.
  const uint32_t appliance = m_ApplianceIP;
  // With no resolved appliance every datagram is refused, as is any datagram from address 0.
  if (appliance == 0 || from_ip == 0 || from_ip != appliance) {
    // m_ForeignSenders decides whether this datagram gets a line of its own; otherwise only the
    // summary line is written from here, once it is due.
    if (m_ForeignSenders.Occurred()) {
      LogWarning("UTM Resp: Ignored %d bytes from '%s:%u': not the UTM's address '%s'", static_cast<int>(length),
                 platform::IPv4ToText(from_ip).c_str(), from_port, platform::IPv4ToText(appliance).c_str());
    } else {
      LogForeignSendersIfDue();
    }
    return;
  }
  const uint32_t result = ProcessUTMReply(data, length, from_port);
  if (result != winerr::kSuccess) {
    // One bad reply must not leave the agent deaf: it was logged where it failed.
    LogDebug("UTMListner: reply not processed Error:'%d'; waiting for the next one", static_cast<int>(result));
  }
}

void CConnectionCacheMgr::LogForeignSendersIfDue() {
  if (const uint32_t ignored = m_ForeignSenders.TakeDueSummary(); ignored != 0) {
    LogWarning("UTM Resp: Ignored %u more datagrams not from the UTM's address '%s' since the last such line", ignored,
               platform::IPv4ToText(m_ApplianceIP).c_str());
  }
}

void CConnectionCacheMgr::DispatcherThread() {
  LogDebug("Dispatch thread Started..");
  for (;;) {
    // Index 0 is the stop event and 1 the queue's data event; any other result, such as the 5 s
    // timeout, loops back to wait again.
    const int signalled = platform::WaitAny({&m_DispatcherStop, &m_DataEvent}, kDispatcherWakeMs);
    if (signalled == 0) break;
    if (signalled != 1) continue;
    send_data_t* record = m_SendQ.Dequeue();
    if (record == nullptr) {
      LogError("SentQueue's node contains NULL pointer. Invalid Data..");
      continue;
    }
    switch (record->kind) {
      case SEND_RESET:
        LogInfo("Sending 'Reset' to UTM...");
        BuildResetRequest(record);
        break;
      case SEND_PING_RESPONSE:
        LogInfo("Sending response to UTM Ping...");
        BuildPingResponse(record);
        break;
      // Every other kind goes to BuildNotification, which handles connection, log-off and resend
      // records.
      default:
        BuildNotification(record);
        break;
    }
  }
  LogDebug("Stopping Disptch thread");
  LogDebug("Exiting dispatch thread..");
}

void CConnectionCacheMgr::RetransmitThread() {
  LogDebug("Retransmit thread Started..");
  // Wait returns true once the stop event is set. Until then the outstanding table is scanned
  // every 2 s with the configured timeout and retry count, and both due summaries are written.
  while (!m_RetransmitStop.Wait(kRetransmitScanMs)) {
    m_ConnMgr.Table().RetransmitScan(m_SendQ, m_Config.m_Timeout, m_Config.m_Retries, m_deps.clock);
    // The last of a burst, when no further datagram comes.
    LogForeignSendersIfDue();
    m_UserToID.LogUnknownSessionsIfDue();
  }
  LogDebug("Stopping Retransmit thread");
}

platform::UdpSocket& CConnectionCacheMgr::SendSocketLocked(size_t index) {
  // Index 0, or any index past the extra sockets, falls back to the listener socket. With two
  // extra sockets, index 2 is m_ExtraSockets[1] and index 3 is the listener socket.
  if (index == 0 || index - 1 >= m_ExtraSockets.size()) return m_ListenSocket;
  return m_ExtraSockets[index - 1];
}

uint32_t CConnectionCacheMgr::Send(uint8_t* datagram, uint32_t length, bool encrypt, send_data_t* record, bool track) {
  size_t to_send = length;
  // Encrypts in place and returns the encrypted length; the buffer needs room for
  // wire::SentLength(length, true) bytes.
  if (encrypt && datagram != nullptr) {
    LogDebug("KestavoPkt: Encrypting pkt...");
    to_send = wire::EncryptDatagram(m_Config.m_WireSchedule, datagram, length, wire::SentLength(length, true));
  }
  // Checked after encryption, so a null record leaves the datagram encrypted but sends nothing.
  if (record == nullptr) {
    LogError("Kestavo Internal Error! The notification struct is NULL please check it");
    return winerr::kInvalidParameter;
  }
  // The record is handed over before sending. Once it sits in the outstanding table another thread
  // may release it, so from here on only the SentRecord copy is used.
  const SentRecord sent = HandOver(record, track);
  // A datagram that could not be prepared is dropped after its record was handed over, and Send
  // still returns success.
  if (datagram == nullptr || to_send == 0) {
    LogError("KestavoPkt: Could not prepare pkt of %u bytes for sending", length);
    return winerr::kSuccess;
  }
  // Read before the lock. The lock then covers the route choice and the send together, so no
  // change to the socket list or source count falls between them.
  const uint32_t appliance = m_ApplianceIP;
  platform::LockGuard guard(m_SocketLock);  // the socket list and source count stay as chosen
  TransmitLocked(datagram, to_send, sent, ChooseRouteLocked(sent, appliance));
  return winerr::kSuccess;
}

CConnectionCacheMgr::SentRecord CConnectionCacheMgr::HandOver(send_data_t* record, bool track) {
  const SentRecord sent{record->kind,      record->op,          record->local_ip,   record->local_port,
                        record->remote_ip, record->remote_port, record->reply_port, record->request_id};
  // Untracked records go straight back to the pool.
  if (!track) {
    m_deps.pool.ReleaseSendData(record);
  } else if ((sent.kind == SEND_CONNECTION || sent.kind == SEND_RESEND) && sent.op == OP_OPEN) {
    record->time_sent = m_deps.clock.NowSeconds();
    LogDebug("KestavoPkt: Added Id[%d] To R-Q", static_cast<int>(sent.request_id));
    m_ConnMgr.Table().Add(record);
    ++m_OpenRequests;
  } else {
    // Any other tracked record is released; a close among them is counted.
    if (sent.op == OP_CLOSE) ++m_CloseRequests;
    m_deps.pool.ReleaseSendData(record);
  }
  return sent;
}

CConnectionCacheMgr::Route CConnectionCacheMgr::ChooseRouteLocked(const SentRecord& sent, uint32_t appliance) {
  const uint16_t port = static_cast<uint16_t>(m_Config.m_Port);
  Route route;
  route.appliance = appliance;
  route.destination_port = port;
  route.source_count = m_SourceCount;
  const int32_t n = route.source_count;
  // A ping response goes back to the port the ping came from, and is logged as leaving from PORT.
  if (sent.kind == SEND_PING_RESPONSE) {
    route.destination_port = sent.reply_port;
    route.source_port_shown = port;
  } else if (n > 1 && sent.kind == SEND_CONNECTION) {
    uint32_t bind_ip = 0;
    (void)platform::ParseDottedQuad(m_Config.m_BindIP, &bind_ip);
    // The connection's addresses and ports pick a target among the n sources. ChooseSourceSocket
    // returns the index to use, or a negative value, given the sockets that exist (the extras plus
    // socket 0).
    const int32_t target = ConnectionTargetIndex(sent.local_ip, sent.local_port, sent.remote_ip, sent.remote_port, n);
    const int32_t available = static_cast<int32_t>(m_ExtraSockets.size()) + 1;
    const int32_t chosen = ChooseSourceSocket(bind_ip, port, appliance, port, n, target, available);
    if (chosen >= 0) {
      // A port the appliance asked for but that could not be bound falls back to the first
      // socket; the lines show the port the datagram really leaves from.
      if (chosen > 0 && static_cast<size_t>(chosen) - 1 < m_ExtraSockets.size()) route.index = static_cast<size_t>(chosen);
      // The port shown is PORT plus the index actually used. With PORT 5000 and two extra sockets,
      // a chosen 2 shows 5002, while a chosen 3 falls back to index 0 and shows 5000.
      route.source_port_shown = static_cast<uint16_t>(port + route.index);
    }
  }
  return route;
}

void CConnectionCacheMgr::TransmitLocked(const uint8_t* datagram, size_t length, const SentRecord& sent,
                                         const Route& route) {
  const uint32_t appliance = route.appliance;
  if (sent.kind != SEND_PING_RESPONSE && IsVerbose()) {
    LogDebug("[Notification] SourceCount(%d), ClientPkg: %s:%d -> %s:%d KestavoPkg: %s:%d -> %s:%d", route.source_count,
             platform::IPv4ToText(sent.local_ip).c_str(), sent.local_port, platform::IPv4ToText(sent.remote_ip).c_str(),
             sent.remote_port, m_Config.m_BindIP.c_str(), route.source_port_shown,
             platform::IPv4ToText(appliance).c_str(), route.destination_port);
  }

  size_t written = 0;
  uint32_t error;
  // No send sockets (before Start or after Stop) and an unresolved appliance both become send
  // errors with the same error line.
  if (!m_HasSendSockets) {
    error = winerr::kWsaNotSocket;
  } else if (appliance == 0) {
    error = winerr::kWsaAddressNotAvailable;  // an unresolved appliance is no destination
  } else {
    error = SendSocketLocked(route.index).SendTo(datagram, length, appliance, route.destination_port, &written);
  }
  // A failed send is only logged; the record has already been handed over.
  if (error != winerr::kSuccess) {
    LogError("sendto %s:%hu failed [%d]", platform::IPv4ToText(appliance).c_str(), route.destination_port,
             static_cast<int>(error));
    return;
  }
  if (IsVerbose()) {  // the address text only for a line that is written
    LogDebug("KestavoPkt: %d bytes sent to %s:%hu from %s:%hu", static_cast<int>(written),
             platform::IPv4ToText(appliance).c_str(), route.destination_port, m_Config.m_BindIP.c_str(),
             route.source_port_shown);
  }
  // Only notifications that left successfully are counted; resets and ping responses are not.
  if (sent.kind != SEND_RESET && sent.kind != SEND_PING_RESPONSE) ++m_NotificationsSent;
}

uint32_t CConnectionCacheMgr::GetStatistics(ConnMgrStats* out) const {
  if (out == nullptr) return winerr::kInvalidParameter;
  out->notifications_sent = m_NotificationsSent;
  out->open_requests = m_OpenRequests;
  out->close_requests = m_CloseRequests;
  {
    // The two reply counters are read together under their lock. The other counters are read one
    // at a time, so the ten values need not come from the same instant.
    platform::LockGuard guard(m_ReplyCounterLock);
    out->bad_responses = m_BadResponses;
    out->responses_received = m_ResponsesReceived;
  }
  out->queue_pending = m_SendQ.Count();
  out->deleted_no_response = m_ConnMgr.Table().ExpiredCount();
  out->queue_capacity = m_SendQ.Capacity();
  out->waiting_for_response = m_ConnMgr.Table().Count();
  out->queue_overflows = m_SendQ.OverflowCount();
  return winerr::kSuccess;
}

std::vector<uint16_t> CConnectionCacheMgr::SendSocketPorts() const {
  platform::LockGuard guard(m_SocketLock);
  std::vector<uint16_t> ports;
  // Empty until OpenDispatcher and again after CloseSockets; otherwise the listener socket's port
  // comes first, then those of the extra sockets in index order.
  if (!m_HasSendSockets) return ports;
  ports.push_back(m_ListenSocket.LocalPort());
  for (const platform::UdpSocket& socket : m_ExtraSockets) ports.push_back(socket.LocalPort());
  return ports;
}

int32_t CConnectionCacheMgr::SourceCount() const {
  platform::LockGuard guard(m_SocketLock);
  return m_SourceCount;
}

void CConnectionCacheMgr::CloseSockets() {
  platform::LockGuard guard(m_SocketLock);
  // Done under the socket lock, so a sender holding it never sees a partly emptied list; with
  // m_HasSendSockets false, later sends become errors.
  m_ExtraSockets.clear();
  m_HasSendSockets = false;
  m_ListenSocket.Close();
}

void CConnectionCacheMgr::WaitForThread(CWorkerThread& thread, const char* name) {
  // A thread that still runs uses this object, its queue, table and pool: nothing may be
  // freed under it, so the stop waits on. The service manager's stop time-out bounds it.
  uint32_t waited_s = 0;
  // JoinFor returns false after 5 s if the thread has not ended; the count in the warning grows by
  // 5 each round: 5, 10, 15 s.
  while (!thread.JoinFor(kThreadStopWaitMs)) {
    waited_s += kThreadStopWaitMs / 1000;
    LogWarning("ConMgr::%s has not ended after %u s; still waiting for it", name, waited_s);
  }
}

uint32_t CConnectionCacheMgr::Stop() {
  LogInfo("ConMgr::Cleanup..");
  // Set before the listener's stop event, so the listener's check after waking sees it and leaves
  // the loop.
  m_Stopping = true;
  m_ListenerStop.Set();
  LogDebug("ConMgr::Stopping UTM Listner..");
  WaitForThread(m_ListenerThread, "UTM Listner");

  LogDebug("ConMgr::Stopping notification Dispatcher..");
  // Each thread is signalled only after the previous one has ended: listener, then dispatcher,
  // then retransmit.
  m_DispatcherStop.Set();
  WaitForThread(m_DispatcherThread, "Dispatcher");

  LogInfo("ConMgr::Stopping Retrans thread ..");
  m_RetransmitStop.Set();
  WaitForThread(m_RetransmitThread, "Retrans thread");

  // Closed only now: no thread polls or sends on them any more.
  CloseSockets();
  // The queue is detached from m_DataEvent before it is cleared.
  m_SendQ.SetDataEvent(nullptr);
  m_SendQ.Clear();
  // Queued and outstanding records go back to the pool; m_Started set to false lets a later Start
  // run again.
  m_ConnMgr.Table().Clear();
  m_Started = false;
  return winerr::kSuccess;
}
