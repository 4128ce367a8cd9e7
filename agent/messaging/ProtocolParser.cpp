#include "agent/messaging/ProtocolParser.h"

#include <array>
#include <cstring>

#include "agent/messaging/Wire.h"
#include "platform/errors.h"

namespace {

uint32_t LittleEndianU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

CKestavoProtocolParser::CKestavoProtocolParser(CZRLogger* logger, ISendDataOwner* poolOwner)
    : m_pPoolOwner(poolOwner) {
  SetLogger(logger);
}

uint32_t CKestavoProtocolParser::Parse(const uint8_t* data, size_t length, const char* logPrefix) {
  m_LogPrefix = logPrefix != nullptr ? logPrefix : "";
  const int shownLength = static_cast<int>(length);
  LogDebug("%sProcessing response from UTM.ResponseLen:'%d'", Prefix(), shownLength);
  if (data == nullptr || length <= wire::kInitBlockSize) {
    LogError("%sResponse length is less then IV", Prefix());
    return winerr::kInvalidData;
  }
  // Nothing longer is ever received; the work area below is sized for it.
  if (length > wire::kReceiveBufferSize) {
    LogError("%sResponse length:'%d' exceeds the receive buffer:'%d'", Prefix(), shownLength,
             static_cast<int>(wire::kReceiveBufferSize));
    return winerr::kInvalidData;
  }

  // The header and elements, as received or decrypted; `available` bytes of it are real.
  const size_t available = length - wire::kInitBlockSize;
  const uint8_t* message = data + wire::kInitBlockSize;
  std::array<uint8_t, wire::kReceiveBufferSize> work{};
  if (data[0] != 0) {
    // Decrypt in place inside the zeroed work area: the cipher reads a partial last
    // block whole, and here the missing bytes are zeros we own.
    std::memcpy(work.data(), message, available);
    DesBlock iv;
    std::memcpy(iv.data(), data, iv.size());
    DesCbcDecrypt(m_Config.m_WireSchedule, iv, work.data(), work.data(), available);
    message = work.data();
  }

  // A datagram of 9 to 19 bytes cannot hold a header: it is rejected rather than read
  // with made-up zeros.
  if (available < wire::kHeaderSize) {
    LogError("%sResponse length:'%d' is less then the header", Prefix(), shownLength);
    return winerr::kInvalidData;
  }
  const uint8_t version = message[0];
  const uint8_t messageType = message[1];
  const uint16_t elementsLength = wire::GetU16(message + 2);
  m_RequestId = wire::GetU32(message + 4);
  LogDebug("%sHeader::Version:'%d'MsgType:'%s'Signature:'0x%08x'ReqstId:'%d'Length:'%d'.", Prefix(), version,
           wire::MessageTypeName(messageType), LittleEndianU32(message + 8), static_cast<int32_t>(m_RequestId),
           elementsLength);

  if (elementsLength > length) {
    LogError("%sCorrupted packet. Message length:'%d' exceeds length of the packet:'%d'", Prefix(), elementsLength,
             shownLength);
    return winerr::kInvalidData;
  }

  // The length field is only checked against the whole datagram, so it may still point
  // up to 20 bytes past the data; elements are read only within the received bytes, and
  // one that would run past them ends the walk (it is logged and ignored).
  const size_t end = wire::kHeaderSize + elementsLength;
  size_t position = wire::kHeaderSize;
  while (position < end) {
    if (available - position < wire::kElementHeaderSize) {
      LogWarning("%sTLV at offset:'%d' runs past the end of the packet:'%d'", Prefix(),
                 static_cast<int>(position + wire::kInitBlockSize), shownLength);
      break;
    }
    const uint16_t type = wire::GetU16(message + position);
    const uint16_t valueLength = wire::GetU16(message + position + 2);
    const size_t valueAt = position + wire::kElementHeaderSize;
    if (available - valueAt < valueLength) {
      LogWarning("%sTLV ='%d' of length:'%d' runs past the end of the packet:'%d'", Prefix(), type, valueLength,
                 shownLength);
      break;
    }
    HandleElement(type, message + valueAt, valueLength);
    position = valueAt + valueLength;
  }
  return m_UnknownTlv ? winerr::kInvalidData : winerr::kSuccess;
}

bool CKestavoProtocolParser::StoreName(char* field, const uint8_t* value, size_t length) {
  if (length == 0) return true;  // nothing stored
  const size_t kept = length < kNameSize ? length : kNameSize - 1;
  std::memcpy(field, value, kept);
  field[kept] = '\0';
  return kept == length;
}

namespace {
// What a too-short element of each type logs (a source count too short logs nothing).
struct EmptyElement {
  uint16_t type;
  const char* text;
};
constexpr EmptyElement kEmptyElements[] = {
    {TLV_PROT_OP, "Got Empty Prot/op TLV"},       {TLV_PORT, "Got Empty Port TLV"},
    {TLV_NUM_IPS, "Got Empty Num Ips TLV"},       {TLV_IP, "Got Empty IP TLV "},
    {TLV_SUBNET, "Got Empty Subnet TLV "},        {TLV_IP_RANGE, "Got Empty Subnet TLV "},
    {TLV_DEST_IP, "Got Empty Dest IP TLV "},      {TLV_DEST_PORT, "Got Empty Dest Port TLV"},
    {TLV_SESSION_ID, "Got Empty SessionId TLV"}, {TLV_ERROR_INDICATION, "Got Empty Error Indication TLV"},
};

const char* EmptyElementText(uint16_t type) {
  for (const EmptyElement& e : kEmptyElements) {
    if (e.type == type) return e.text;
  }
  return nullptr;
}
}  // namespace

void CKestavoProtocolParser::HandleElement(uint16_t type, const uint8_t* value, size_t length) {
  m_Flags |= Bit(type);
  if (length < wire::ElementMinimumLength(type)) {
    // Flagged as present but empty; the value keeps its default.
    MarkEmpty(type);
    if (const char* text = EmptyElementText(type)) LogWarning("%s%s", Prefix(), text);
    if (type == TLV_IP_RANGE) LogDebug("%sGot IP Range TLV ", Prefix());
    return;
  }

  switch (type) {
    case TLV_PROT_OP:
      m_Op = value[0] >> 4;
      m_Protocol = value[0] & 0x0F;
      LogDebug("%sGot Prot/op TLV: %s/%s", Prefix(), wire::ProtocolName(m_Protocol), wire::OperationName(m_Op));
      break;
    case TLV_USER_NAME:
      if (!StoreName(m_UserName, value, length)) {
        MarkEmpty(type);
        LogWarning("%sLong UserName", Prefix());
      }
      LogDebug("%sGot UserName TLV: '%s'", Prefix(), m_UserName);
      break;
    case TLV_DOMAIN_NAME:
      if (!StoreName(m_DomainName, value, length)) {
        MarkEmpty(type);
        LogWarning("%sLong Domain Name", Prefix());
      }
      LogDebug("%sGot m_DomainName TLV: '%s'", Prefix(), m_DomainName);
      break;
    case TLV_SERVER_NAME:
      if (!StoreName(m_DomainName, value, length)) {
        MarkEmpty(type);
        LogWarning("%sLong Server Name", Prefix());
      }
      LogDebug("%sGot Server Name tlv '%s'", Prefix(), m_DomainName);
      break;
    case TLV_PORT:
      m_Port = wire::GetU16(value);
      LogDebug("%sGot Port TLV:%u", Prefix(), m_Port);
      break;
    case TLV_NUM_IPS:
      m_NumIPs = value[0];
      LogDebug("%sGot Num IPs TLV: %u", Prefix(), m_NumIPs);
      break;
    case TLV_IP: {
      const uint32_t ip = wire::GetU32(value);
      m_IPList.push_back(ip);
      LogDebug("%sGot IP TLV:'%u.%u.%u.%u'", Prefix(), IP_PARTS(ip));
      break;
    }
    case TLV_SUBNET:
      m_SubnetNetwork = wire::GetU32(value);
      m_SubnetMask = wire::GetU32(value + 4);
      LogDebug("%sGot Subnet tlv Nw:'%u.%u.%u.%u' Mask: '%u.%u.%u.%u' ", Prefix(), IP_PARTS(m_SubnetNetwork),
               IP_PARTS(m_SubnetMask));
      break;
    case TLV_IP_RANGE:
      m_RangeStart = wire::GetU32(value);
      m_RangeEnd = wire::GetU32(value + 4);
      LogDebug("%sGot IP Range TLV: start:'%u.%u.%u.%u' end: '%u.%u.%u.%u' ", Prefix(), IP_PARTS(m_RangeStart),
               IP_PARTS(m_RangeEnd));
      LogDebug("%sGot IP Range TLV ", Prefix());
      break;
    case TLV_DEST_IP:
      m_DestIP = wire::GetU32(value);
      LogDebug("%sGot Dest IP TLV:'%u.%u.%u.%u'", Prefix(), IP_PARTS(m_DestIP));
      break;
    case TLV_DEST_PORT:
      m_DestPort = wire::GetU16(value);
      LogDebug("%sGot Dest Port TLV:%u", Prefix(), m_DestPort);
      break;
    case TLV_SESSION_ID:
      m_NonUser = value[0] != 0;
      m_SessionId = wire::GetU32(value + 1);
      LogDebug("%sGot SessionId TLV. SessionId:'%d' ConnectionType:'%s'", Prefix(), static_cast<int32_t>(m_SessionId),
               m_NonUser ? "Non User" : "User");
      break;
    case TLV_ERROR_INDICATION:
      m_ErrorCode = value[0];
      LogDebug("%sGot Error Indication TLV: Type:'%s'", Prefix(), wire::ErrorIndicationName(m_ErrorCode));
      break;
    case TLV_LOGGED_OUT:
      LogDebug("%sUSer Logged out", Prefix());
      break;
    case TLV_RESET:
    case TLV_PING:
      break;  // the flag is all they carry
    case TLV_SOURCE_COUNT:
      m_SourceCount = wire::GetU32(value);
      LogDebug("%sGot Source Count TLV:%u", Prefix(), m_SourceCount);
      break;
    default:
      m_UnknownTlv = true;
      LogWarning("%sUnkwnown TLV ='%d'", Prefix(), type);
      break;
  }
}

namespace {
// The texts the resend log line has always used.
const char* ResendProtocolText(uint32_t protocol) {
  return protocol == WIRE_PROTO_TCP ? "TCP" : protocol == WIRE_PROTO_UDP ? "UDP" : "Uknown";
}
const char* ResendOperationText(uint32_t op) { return op == OP_OPEN ? "OPEN" : op == OP_CLOSE ? "CLOSE" : "Uknown"; }
}  // namespace

send_data_t* CKestavoProtocolParser::MakeResendRecord() {
  send_data_t* record = m_pPoolOwner != nullptr ? m_pPoolOwner->AllocSendData() : nullptr;
  if (record == nullptr) {
    LogError("%sFailed to allocate memory for dataStruct on 'Unknown UserId error'", Prefix());
    return nullptr;
  }
  record->kind = SEND_RESEND;
  LogInfo("%sExtracting data from UTM response for resending..", Prefix());
  if (HasValue(TLV_PROT_OP)) {
    record->protocol = static_cast<uint8_t>(m_Protocol);
    record->op = m_Op;
    LogDebug("%sprotocol tlv: Prot/OP '%s/%s' Extracted from UTM response:", Prefix(), ResendProtocolText(m_Protocol),
             ResendOperationText(m_Op));
  }
  if (HasValue(TLV_PORT)) {
    record->local_port = m_Port;
    LogDebug("%sPort tlv Port:'%u' Extracted from UTM response", Prefix(), m_Port);
  }
  if (HasValue(TLV_IP) && !m_IPList.empty()) {
    record->local_ip = m_IPList.front();
    LogDebug("%sIP tlv IP:'%u.%u.%u.%u' Extracted from UTM response", Prefix(), IP_PARTS(record->local_ip));
  }
  if (HasValue(TLV_DEST_IP)) {
    record->remote_ip = m_DestIP;
    LogDebug("%sDest IP tlv IP:'%u.%u.%u.%u' Extracted from UTM response", Prefix(), IP_PARTS(m_DestIP));
  }
  if (HasValue(TLV_DEST_PORT)) {
    record->remote_port = m_DestPort;
    LogDebug("%sDest Port tlv Port:'%u' Extracted from UTM response", Prefix(), m_DestPort);
  }
  if (HasValue(TLV_SESSION_ID)) {
    record->session_id = m_SessionId;
    LogDebug("%sSessionId tlv:'%d' Extracted from UTM response", Prefix(), static_cast<int32_t>(m_SessionId));
  }
  return record;
}
