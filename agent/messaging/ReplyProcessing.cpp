// What the agent does with each reply of the appliance (listener thread).
#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/messaging/ProtocolParser.h"
#include "agent/messaging/Wire.h"
#include "platform/errors.h"

namespace {

constexpr const char* kReplyLogPrefix = "UTM Resp: ";
constexpr uint32_t kHighestPort = 0xFFFF;
}  // namespace

// Acts on the reply in a fixed order: source count first (a failure there ends processing), then
// ping, then reset, and otherwise treats the reply as the answer to a notification. Ping and reset
// replies return before the outstanding table is touched, so they never take a record out of it.
uint32_t CConnectionCacheMgr::ProcessUTMReply(const uint8_t* data, size_t length, uint16_t sender_port) {
  CKestavoProtocolParser parser(m_pLogger, &m_deps.pool);
  if (parser.Parse(data, length, kReplyLogPrefix) != winerr::kSuccess) {
    LogError("UTM Resp: Failed to parse the response from the UTM");
    platform::LockGuard guard(m_ReplyCounterLock);
    ++m_BadResponses;
    return winerr::kInvalidData;
  }

  if (parser.IsSeen(TLV_SOURCE_COUNT)) {
    const uint32_t error = ApplySourceCount(parser.m_SourceCount);
    if (error != winerr::kSuccess) return error;
  }

  if (parser.IsSeen(TLV_PING)) {
    LogInfo("UTM Resp: recvd ping request from UTM. enqueing Response");
    // When no record is available, the ping goes unanswered, yet success is returned, so the reply
    // is not counted as bad.
    send_data_t* record = m_deps.pool.AllocSendData();
    if (record == nullptr) {
      LogDebug("Failed to allocate memory for Ping Response ");
      return winerr::kSuccess;
    }
    record->kind = SEND_PING_RESPONSE;
    record->request_id = parser.m_RequestId;
    record->reply_port = sender_port;
    m_SendQ.Enqueue(record, true);
    return winerr::kSuccess;
  }

  if (parser.IsSeen(TLV_RESET)) {
    LogInfo("UTM Resp: recvd Reset request from UTM.");
    // A reset only empties the user-to-session cache; the records in the outstanding table stay.
    m_UserToID.RemoveAll();
    return winerr::kSuccess;
  }

  // An answer to a notification.
  if (send_data_t* answered = m_ConnMgr.Table().Remove(parser.m_RequestId)) m_deps.pool.ReleaseSendData(answered);
  // The answered record is released before the error is examined, so an unknown-session error
  // still ends the wait for that request. That path returns before m_ResponsesReceived counts the
  // reply.
  const bool has_error = parser.IsSeen(TLV_ERROR_INDICATION);
  if (has_error && parser.m_ErrorCode == TLV_ERR_UNKNOWN_SESSION_ID) return HandleUnknownSessionId(parser);
  {
    platform::LockGuard guard(m_ReplyCounterLock);
    ++m_ResponsesReceived;
  }
  // Only a session id with a full-length value is marked, and the result is ignored.
  if (parser.HasValue(TLV_SESSION_ID)) (void)m_UserToID.MarkAcknowledged(parser.m_SessionId);
  if (has_error && parser.m_ErrorCode == TLV_ERR_DEST_ROUTE_LOCAL) {
    LogDebug("UTM Resp: Received ErrorCode: Destination route is Local from UTM.");
    AddExclusions(parser);
  }
  return winerr::kSuccess;
}

// Resends a notification that the appliance could not match to a session: the user and domain come
// from the cache, and the other fields come from the reply. Each of the three failures empties the
// whole cache and returns kInvalidData.
uint32_t CConnectionCacheMgr::HandleUnknownSessionId(CKestavoProtocolParser& parser) {
  LogDebug("UTM resp: Handling Unknown SessionId...");
  if (!parser.HasValue(TLV_SESSION_ID)) {
    m_UserToID.RemoveAll();
    LogWarning("UTM resp: 'Unknown Session ID' Error.");
    return winerr::kInvalidData;
  }
  const uint32_t session_id = parser.m_SessionId;
  std::string user, domain;
  bool acknowledged = false;
  if (!m_UserToID.FindUser(session_id, user, domain, acknowledged)) {
    m_UserToID.RemoveAll();
    LogWarning("UTM resp: SessionId '%d' cannot be associated to Username in cache", static_cast<int>(session_id));
    return winerr::kInvalidData;
  }
  // Only elements with a full-length value are copied into the record; fields the reply lacks are
  // not set here.
  send_data_t* record = parser.MakeResendRecord();
  if (record == nullptr) {
    m_UserToID.RemoveAll();
    LogError("UTM Resp: Cannot Enqueue Unknown SessionId %d packet again", static_cast<int>(session_id));
    return winerr::kInvalidData;
  }
  record->user_name = user;
  record->domain_name = domain;
  LogInfo("UTM Resp: Enqueuing Unknown SessionId %d packet again", static_cast<int>(session_id));
  m_SendQ.Enqueue(record, true);
  return winerr::kSuccess;
}

// A subnet and a range may arrive in one reply, and both are added. Elements that were seen but
// too short are skipped. Always returns success.
uint32_t CConnectionCacheMgr::AddExclusions(CKestavoProtocolParser& parser) {
  if (parser.HasValue(TLV_SUBNET)) {
    LogDebug("UTM:resp Inserting subnet tlv to table");
    LogDebug("UTM:resp Recvd subnet tlv:SubNet: N/w:'%u.%u.%u.%u' Mask:'%u.%u.%u.%u'", IP_PARTS(parser.m_SubnetNetwork),
             IP_PARTS(parser.m_SubnetMask));
    m_Exclusions.AddSubnet(parser.m_SubnetNetwork, parser.m_SubnetMask);
  }
  if (parser.HasValue(TLV_IP_RANGE)) {
    LogDebug("UTM:resp Inserting range tlv to table");
    LogDebug("UTM:resp Recvd range tlv:IP Start:'%u.%u.%u.%u' IP End:'%u.%u.%u.%u'", IP_PARTS(parser.m_RangeStart),
             IP_PARTS(parser.m_RangeEnd));
    m_Exclusions.AddRange(parser.m_RangeStart, parser.m_RangeEnd);
  }
  return winerr::kSuccess;
}

// Keeps count-1 extra sockets bound to the ports just after the configured one. For example,
// m_Port 5000 with count 3 gives sockets on 5001 and 5002. A count of 0 or 1 leaves no extra
// socket.
uint32_t CConnectionCacheMgr::ApplySourceCount(uint32_t count) {
  // Held across the rebuild so the sender never sees a half-built list.
  platform::LockGuard guard(m_SocketLock);
  LogDebug("[CConnectionCacheMgr::ProcessUTMReply] got SourceCount TLV(%d)", static_cast<int32_t>(count));
  // A reply may come in the clear from a forged address: one socket per port asked for
  // could use up the process's descriptors.
  if (count > kMaxSourceCount) {
    LogWarning("[CConnectionCacheMgr::ProcessUTMReply] SourceCount %u is above the maximum of %u; %u source ports are used",
               count, kMaxSourceCount, kMaxSourceCount);
    count = kMaxSourceCount;
  }
  // Stored before the sockets are built; a failure further down returns without changing it back.
  m_SourceCount = static_cast<int32_t>(count);
  // Sockets already bound to the ports still wanted stay; only those past the new count close.
  const size_t extra = count > 1 ? count - 1 : 0;
  // Trims from the end, so the sockets on the lowest ports are the ones kept.
  if (m_ExtraSockets.size() > extra) m_ExtraSockets.erase(m_ExtraSockets.begin() + static_cast<ptrdiff_t>(extra), m_ExtraSockets.end());

  while (m_ExtraSockets.size() < extra) {
    // Checked inside the loop, so a count that needs no new sockets succeeds even when no port is
    // configured.
    if (m_Config.m_Port == -1) {
      LogError("[CConnectionCacheMgr::ProcessUTMReply] No port has been specified for dispatching notification");
      return winerr::kInvalidData;
    }
    platform::UdpSocket socket;
    uint32_t error = socket.Create(platform::UdpSocket::Family::IPv4);
    if (error != winerr::kSuccess) {
      LogError("[CConnectionCacheMgr::ProcessUTMReply] Failed to create UTM Listner socket Error:'%d'",
               static_cast<int>(error));
      return error;
    }
    // The configured timeout is in seconds and is passed in milliseconds; a value of zero or less
    // passes 0. A failure here is only logged, and the socket is still bound.
    error = socket.SetReceiveTimeout(m_Config.m_Timeout > 0 ? static_cast<uint32_t>(m_Config.m_Timeout) * 1000u : 0u);
    if (error != winerr::kSuccess) LogError("Failed to Set SocketOptions RcvTimeO Error:'%d'", static_cast<int>(error));
    // Ports past the last one do not wrap round to low ports.
    const int64_t port = int64_t{m_Config.m_Port} + static_cast<int64_t>(m_ExtraSockets.size()) + 1;
    // Example: with m_Port 65534, the first extra socket takes 65535 and the second would need
    // 65536, so it is refused with an address-not-available error and the loop stops.
    error = port > kHighestPort ? winerr::kWsaAddressNotAvailable
                                : socket.Bind(m_Config.m_BindIP, static_cast<uint16_t>(port));
    if (error != winerr::kSuccess) {
      // The sockets bound so far stay in use.
      LogError("[CConnectionCacheMgr::ProcessUTMReply] Failed to bind UTM socket Error:'%d'", static_cast<int>(error));
      return error;
    }
    m_ExtraSockets.push_back(std::move(socket));
  }
  return winerr::kSuccess;
}
