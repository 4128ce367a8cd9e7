// How each queued record becomes a datagram, and how the owner of a connection is shown
// to the appliance: domain user, local user or non-user connection.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "agent/core/SessionTable.h"
#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/messaging/DataQueue.h"
#include "agent/core/Sid.h"
#include "agent/messaging/UserToID.h"
#include "agent/messaging/Wire.h"
#include "agent/core/HostFacts.h"
#include "logger/include/ZRLogger.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/sessions.h"
#include "platform/text_case.h"

namespace {
// Session 0 is the only session whose user is checked against the session table.
constexpr uint32_t kSessionZero = 0;
// The computer name is cut to this length before its case is folded.
constexpr size_t kComputerNameChars = 255;
// Room kept after a notification for the cipher's padding and trailing zero block.
constexpr size_t kCipherSlack = 16;
constexpr const char* kVersionPrefix = "Version: ";
}  // namespace

// Does nothing without a logger. Text longer than the 1023 characters vsnprintf keeps is
// truncated. It is passed as a "%s" argument so that '%' in names is not read as a format.
void CConnectionCacheMgr::LogDirect(uint32_t level, const char* format, ...) const {
  if (m_pLogger == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  m_pLogger->Log(level, "%s", text);
}

// A failed lookup leaves the name empty, so the next call tries again. The folded case lets
// IsDomainUser compare it with a folded domain.
const std::string& CConnectionCacheMgr::ComputerName() {
  if (m_ComputerName.empty()) {
    std::string name;
    if (m_deps.host.GetComputerName(&name) == winerr::kSuccess) {
      if (name.size() > kComputerNameChars) name.resize(kComputerNameChars);
      m_ComputerName = platform::FoldCase(name);
    }
  }
  return m_ComputerName;
}

// Logoff and resend records carry their names. Connection records resolve them from the owner SID.
// Every other kind yields empty names.
void CConnectionCacheMgr::GetUserAndDomain(send_data_t* record, std::string& user_name, std::string& domain_name) {
  switch (record->kind) {
    case SEND_LOGOFF:
    case SEND_RESEND:
      user_name = record->user_name;
      domain_name = record->domain_name;
      return;
    case SEND_CONNECTION:
      (void)record->owner_sid.Lookup(m_deps.accounts);  // an unmapped owner has empty names
      user_name = record->owner_sid.AccountName();
      domain_name = record->owner_sid.DomainName();
      return;
    default:
      user_name.clear();
      domain_name.clear();
  }
}

// A connection counts as non-user when its owner is not a User account, is local system, or fails
// the session 0 check. Kinds other than connection and resend are never non-user.
bool CConnectionCacheMgr::IsNonUserConnection(send_data_t* record) {
  if (record->kind == SEND_RESEND) return record->non_user != 0;
  if (record->kind != SEND_CONNECTION) return false;
  (void)record->owner_sid.Lookup(m_deps.accounts);
  if (record->owner_sid.AccountType() != SidAccountType::User) return true;
  if (record->owner_sid.IsLocalSystem()) return true;
  return !CheckSessionZeroUser(record->owner_sid, record->session_id);
}

// Any session other than 0 passes. For session 0 only the account names are compared, ignoring
// case; the domains are not compared.
bool CConnectionCacheMgr::CheckSessionZeroUser(CSid& owner, uint32_t session_id) {
  if (session_id != kSessionZero) return true;
  (void)owner.Lookup(m_deps.accounts);
  const std::string& owner_name = owner.AccountName();
  const std::string& owner_domain = owner.DomainName();

  std::string zero_user, zero_domain;
  if (m_deps.sessions.LookupSessionUser(kSessionZero, zero_user, zero_domain) == winerr::kSuccess) {
    if (platform::EqualsIgnoringCase(owner_name, zero_user)) return true;
    LogDirect(LOGGER_LEVEL_INFORMATIONAL, "Detected '%s@%s' as non user connection. User At Session '0' is:'%s'.",
              owner_name.c_str(), owner_domain.c_str(), zero_user.c_str());
    return false;
  }

  LogDirect(LOGGER_LEVEL_ERROR,
            "Could not find user at SessioId:'0'.Service may not be able to load fully when user with zero "
            "SessionID was logged on. PktUser:'%s@%s'",
            owner_name.c_str(), owner_domain.c_str());
  LogDirect(LOGGER_LEVEL_INFORMATIONAL, "Quering  for userInfo at session:'0'");
  // Reached when the session table has no user for session 0. A failed query makes the record a
  // non-user connection.
  if (QuerySessionZeroUser(zero_user, zero_domain) != winerr::kSuccess) {
    LogDirect(LOGGER_LEVEL_ERROR, "Sending request as a NON user Conn. So that UTM would allow it.");
    return false;
  }
  LogDirect(LOGGER_LEVEL_INFORMATIONAL, "Adding User '%s@%s' at Session:'0'.", zero_user.c_str(), zero_domain.c_str());
  // Stored so that later checks find the session 0 user in the table without querying again.
  m_deps.sessions.SetSessionUser(kSessionZero, zero_user, zero_domain);
  if (platform::EqualsIgnoringCase(owner_name, zero_user)) return true;
  LogDirect(LOGGER_LEVEL_INFORMATIONAL, "Detected '%s@%s' as non user connection. User At Session '0' is:'%s%s'.",
            owner_name.c_str(), owner_domain.c_str(), zero_user.c_str(), zero_domain.c_str());
  return false;
}

// Both queries are attempted even when the first fails. When both fail, the user-name error is
// returned, and either output may still be filled.
uint32_t CConnectionCacheMgr::QuerySessionZeroUser(std::string& user_name, std::string& domain_name) {
  uint32_t result = winerr::kSuccess;
  uint32_t error = m_deps.sessionInfo.QueryDomainName(kSessionZero, &domain_name);
  if (error != winerr::kSuccess) {
    LogError("Failed to Get DomainName From SessionID Error:'%d'", static_cast<int>(error));
    result = error;
  }
  error = m_deps.sessionInfo.QueryUserName(kSessionZero, &user_name);
  if (error != winerr::kSuccess) {
    LogError("Failed to Get UserName From SessionID Error:'%d'", static_cast<int>(error));
    result = error;
  }
  return result;
}

// Example: domain "CORP" on computer "host1" folds to "corp", which differs, so it is a domain
// user. Domain "HOST1" matches and is local, and its name is then written as TLV_SERVER_NAME.
bool CConnectionCacheMgr::IsDomainUser(send_data_t* record, bool non_user) {
  std::string user, domain;
  GetUserAndDomain(record, user, domain);
  const std::string lower_domain = platform::FoldCase(domain);
  const std::string& computer = ComputerName();
  if (non_user) {
    LogDebug("KestavoPkt: Non User Connection:'%s' ServerName:'%s'", user.c_str(), computer.c_str());
    return false;
  }
  if (lower_domain != computer) {
    LogDebug("KestavoPkt: Domain User:'%s' Domain Name:'%s'", user.c_str(), lower_domain.c_str());
    return true;
  }
  LogDebug("KestavoPkt: Local User:'%s' Server Name:'%s'", user.c_str(), computer.c_str());
  return false;
}

// Only connection records map their session id to names in m_UserToID.
void CConnectionCacheMgr::RememberUser(send_data_t* record) {
  if (record->kind != SEND_CONNECTION) return;
  (void)record->owner_sid.Lookup(m_deps.accounts);
  m_UserToID.AddUser(record->session_id, record->owner_sid.AccountName(), record->owner_sid.DomainName());
}

// A session counts as known only when it is found and acknowledged.
bool CConnectionCacheMgr::IsSessionKnown(send_data_t* record) {
  std::string user, domain;
  bool acknowledged = false;
  return m_UserToID.FindUser(record->session_id, user, domain, acknowledged) && acknowledged;
}

// Returns success so the caller treats the record as handled once it is back in the pool.
uint32_t CConnectionCacheMgr::DropUnbuilt(send_data_t* record, const char* what) {
  LogError("KestavoPkt: Could not build the %s for RqstId:'%d'; it is dropped.", what,
           static_cast<int>(record->request_id));
  m_deps.pool.ReleaseSendData(record);
  return winerr::kSuccess;
}

uint32_t CConnectionCacheMgr::BuildNotification(send_data_t* record) {
  // The writer is kept kCipherSlack bytes short of m_Buffer.
  CDatagramWriter out(m_Buffer, sizeof(m_Buffer) - kCipherSlack);
  std::string user, domain;
  GetUserAndDomain(record, user, domain);
  const bool non_user = IsNonUserConnection(record);
  const bool domain_user = IsDomainUser(record, non_user);

  // The session lookup here only chooses a debug message; it does not change the datagram.
  if (!non_user) {
    RememberUser(record);
    if (IsSessionKnown(record) && record->kind != SEND_RESEND) {
      LogDebug("KestavoPkt: UTM knows SessionID for:'%s@%s'", user.c_str(), domain.c_str());
    } else {
      LogDebug("KestavoPkt: No Ack Rcvd from UTM for:'%s@%s'", user.c_str(), domain.c_str());
    }
  }

  out.WriteInitBlock(m_Random, this);
  // The id is taken only on a record's first send, so a resend carries its earlier id.
  if (record->send_count == 0) record->request_id = m_RequestId++;
  out.WriteHeader(MSG_NOTIFICATION, record->request_id);
  out.WriteText(TLV_USER_NAME, user);
  out.WriteText(domain_user ? TLV_DOMAIN_NAME : TLV_SERVER_NAME, domain);

  if (record->kind == SEND_CONNECTION || record->kind == SEND_RESEND) {
    // The low nibble of op fills the upper four bits and protocol fills the lower ones. Example:
    // op 1 with protocol 6 gives 0x16.
    out.WriteU8(TLV_PROT_OP, static_cast<uint8_t>(((record->op & 0xFF) << 4) | record->protocol));
    out.WriteU16(TLV_PORT, record->local_port);
    // With no local address on the record, every host IPv4 address is listed.
    if (record->local_ip != 0) {
      out.WriteU8(TLV_NUM_IPS, 1);
      out.WriteU32(TLV_IP, record->local_ip);
    } else {
      const std::vector<uint32_t> addresses = GetHostIPv4Addresses(m_deps.host);
      out.WriteU8(TLV_NUM_IPS, static_cast<uint8_t>(addresses.size()));
      for (uint32_t address : addresses) out.WriteU32(TLV_IP, address);
    }
    // The destination TLVs are written only when a remote address is known.
    if (record->remote_ip != 0) {
      out.WriteU32(TLV_DEST_IP, record->remote_ip);
      out.WriteU16(TLV_DEST_PORT, record->remote_port);
    }
  }
  if (record->kind == SEND_LOGOFF) out.WriteEmpty(TLV_LOGGED_OUT);

  LogDebug("KestavoPkt: Adding SessionID TLV for User:'%s' SessionID:'%d'", user.c_str(),
           static_cast<int>(record->session_id));
  // Written for every kind, along with the non-user flag.
  out.WriteSessionId(non_user, record->session_id);
  out.FinishLength();
  // Failed is checked once after every write and the length are done; a datagram that could not be
  // built is dropped, not sent.
  if (out.Failed()) return DropUnbuilt(record, "notification");
  // The record is not released here; it is handed to Send along with the datagram.
  m_pSender->Send(m_Buffer, static_cast<uint32_t>(out.Size()), true, record, true);
  return winerr::kSuccess;
}

uint32_t CConnectionCacheMgr::BuildResetRequest(send_data_t* record) {
  // Uses a stack buffer with no cipher slack. Each reset request takes a fresh request id.
  uint8_t buffer[wire::kSmallMessageBufferSize];
  CDatagramWriter out(buffer, sizeof(buffer));
  out.WriteInitBlock(false, this);
  record->request_id = m_RequestId++;
  out.WriteHeader(MSG_NOTIFICATION, record->request_id);
  out.WriteEmpty(TLV_RESET);
  out.FinishLength();
  if (out.Failed()) return DropUnbuilt(record, "reset request");
  m_pSender->Send(buffer, static_cast<uint32_t>(out.Size()), false, record, false);
  return winerr::kSuccess;
}

uint32_t CConnectionCacheMgr::BuildPingResponse(send_data_t* record) {
  uint8_t buffer[wire::kSmallMessageBufferSize];
  CDatagramWriter out(buffer, sizeof(buffer));
  out.WriteInitBlock(false, this);
  // The response reuses the record's request id instead of taking a new one.
  out.WriteHeader(MSG_RESPONSE, record->request_id);
  out.WriteText(TLV_PING, std::string(kVersionPrefix) + GetAgentVersionText());
  const std::vector<uint32_t> addresses = GetHostIPv4Addresses(m_deps.host);
  out.WriteU8(TLV_NUM_IPS, static_cast<uint8_t>(addresses.size()));
  for (uint32_t address : addresses) out.WriteU32(TLV_IP, address);
  out.FinishLength();
  if (out.Failed()) return DropUnbuilt(record, "ping response");
  m_pSender->Send(buffer, static_cast<uint32_t>(out.Size()), false, record, false);
  return winerr::kSuccess;
}

uint32_t CConnectionCacheMgr::SendLogoffNotification(uint32_t session_id, const std::string& user_name,
                                                     const std::string& domain_name) {
  send_data_t* record = m_deps.pool.AllocSendData();
  if (record == nullptr) {
    LogDebug("Failed to allocate memory for logoff notification");
    uint32_t error = platform::GetLastError();
    // When allocation fails without a last error, kNotEnoughMemory is returned instead.
    return error != winerr::kSuccess ? error : winerr::kNotEnoughMemory;
  }
  record->op = OP_CLOSE;
  record->protocol = 0;
  record->local_ip = 0;
  record->local_port = 0;
  record->kind = SEND_LOGOFF;
  record->domain_name = domain_name;
  record->user_name = user_name;
  record->session_id = session_id;
  // Queued at the tail and built later by BuildNotification. A full queue drops its oldest record
  // to make room.
  m_SendQ.Enqueue(record, false);
  return winerr::kSuccess;
}
