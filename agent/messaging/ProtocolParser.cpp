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
using Parser = CKestavoProtocolParser;

// How an element's value is read and logged. Fixed-size values are as long as the
// element's minimum length on the wire.
enum class Value {
  Flag,         // the flag is all it carries
  Name,         // text, at most 255 bytes, into `name`
  Number,       // 1, 2 or 4 bytes into `number16` or `number32`
  Address,      // 4 bytes into `address`
  Addresses,    // 4 bytes appended to `addresses`
  AddressPair,  // 8 bytes into `address` and `address2`
  Special,      // decoded one by one in DecodeSpecial
};
}  // namespace

struct CKestavoProtocolParser::ElementRule {
  uint16_t type;
  Value value;
  const char* emptyText = nullptr;  // the warning for a value too short; none when null
  const char* label = nullptr;      // what the debug line names the element
  const char* label2 = nullptr;     // Name: the warning for a name too long; AddressPair: the second address
  char (Parser::*name)[Parser::kNameSize] = nullptr;
  uint16_t Parser::*number16 = nullptr;
  uint32_t Parser::*number32 = nullptr;
  uint32_t Parser::*address = nullptr;
  uint32_t Parser::*address2 = nullptr;
  std::vector<uint32_t> Parser::*addresses = nullptr;
};

// Every element type the agent knows; the texts are the ones its log has always used.
const CKestavoProtocolParser::ElementRule CKestavoProtocolParser::kElementRules[] = {
    {.type = TLV_PROT_OP, .value = Value::Special, .emptyText = "Got Empty Prot/op TLV"},
    {.type = TLV_USER_NAME, .value = Value::Name, .label = "UserName TLV:", .label2 = "Long UserName",
     .name = &Parser::m_UserName},
    {.type = TLV_DOMAIN_NAME, .value = Value::Name, .label = "m_DomainName TLV:", .label2 = "Long Domain Name",
     .name = &Parser::m_DomainName},
    {.type = TLV_PORT, .value = Value::Number, .emptyText = "Got Empty Port TLV", .label = "Port TLV:",
     .number16 = &Parser::m_Port},
    {.type = TLV_NUM_IPS, .value = Value::Number, .emptyText = "Got Empty Num Ips TLV", .label = "Num IPs TLV: ",
     .number32 = &Parser::m_NumIPs},
    {.type = TLV_IP, .value = Value::Addresses, .emptyText = "Got Empty IP TLV ", .label = "IP TLV",
     .addresses = &Parser::m_IPList},
    {.type = TLV_SUBNET, .value = Value::AddressPair, .emptyText = "Got Empty Subnet TLV ", .label = "Subnet tlv Nw:",
     .label2 = "Mask: ", .address = &Parser::m_SubnetNetwork, .address2 = &Parser::m_SubnetMask},
    {.type = TLV_IP_RANGE, .value = Value::AddressPair, .emptyText = "Got Empty Subnet TLV ",
     .label = "IP Range TLV: start:", .label2 = "end: ", .address = &Parser::m_RangeStart,
     .address2 = &Parser::m_RangeEnd},
    {.type = TLV_DEST_IP, .value = Value::Address, .emptyText = "Got Empty Dest IP TLV ", .label = "Dest IP TLV",
     .address = &Parser::m_DestIP},
    {.type = TLV_DEST_PORT, .value = Value::Number, .emptyText = "Got Empty Dest Port TLV", .label = "Dest Port TLV:",
     .number16 = &Parser::m_DestPort},
    {.type = TLV_SERVER_NAME, .value = Value::Name, .label = "Server Name tlv", .label2 = "Long Server Name",
     .name = &Parser::m_DomainName},
    {.type = TLV_SESSION_ID, .value = Value::Special, .emptyText = "Got Empty SessionId TLV"},
    {.type = TLV_ERROR_INDICATION, .value = Value::Special, .emptyText = "Got Empty Error Indication TLV"},
    {.type = TLV_LOGGED_OUT, .value = Value::Special},
    {.type = TLV_RESET, .value = Value::Flag},
    {.type = TLV_PING, .value = Value::Flag},
    // A source count too short logs nothing.
    {.type = TLV_SOURCE_COUNT, .value = Value::Number, .label = "Source Count TLV:", .number32 = &Parser::m_SourceCount},
};

const CKestavoProtocolParser::ElementRule* CKestavoProtocolParser::FindRule(uint16_t type) {
  for (const ElementRule& rule : kElementRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

namespace {
uint32_t ReadNumber(const uint8_t* value, size_t width) {
  return width == 1 ? value[0] : width == 2 ? wire::GetU16(value) : wire::GetU32(value);
}
}  // namespace

void CKestavoProtocolParser::HandleElement(uint16_t type, const uint8_t* value, size_t length) {
  m_Flags |= Bit(type);
  const ElementRule* rule = FindRule(type);
  if (rule == nullptr) {
    m_UnknownTlv = true;
    LogWarning("%sUnkwnown TLV ='%d'", Prefix(), type);
    return;
  }
  const size_t minimumLength = wire::ElementMinimumLength(type);
  if (length < minimumLength) {
    // Flagged as present but empty; the value keeps its default.
    MarkEmpty(type);
    if (rule->emptyText != nullptr) LogWarning("%s%s", Prefix(), rule->emptyText);
  } else {
    DecodeValue(*rule, value, length, minimumLength);
  }
  if (type == TLV_IP_RANGE) LogDebug("%sGot IP Range TLV ", Prefix());
}

void CKestavoProtocolParser::DecodeValue(const ElementRule& rule, const uint8_t* value, size_t length,
                                         size_t width) {
  switch (rule.value) {
    case Value::Flag:
      break;
    case Value::Name: {
      char* field = this->*rule.name;
      if (!StoreName(field, value, length)) {
        MarkEmpty(rule.type);
        LogWarning("%s%s", Prefix(), rule.label2);
      }
      LogDebug("%sGot %s '%s'", Prefix(), rule.label, field);
      break;
    }
    case Value::Number: {
      const uint32_t number = ReadNumber(value, width);
      if (rule.number16 != nullptr) this->*rule.number16 = static_cast<uint16_t>(number);
      if (rule.number32 != nullptr) this->*rule.number32 = number;
      LogDebug("%sGot %s%u", Prefix(), rule.label, number);
      break;
    }
    case Value::Address:
    case Value::Addresses: {
      const uint32_t ip = wire::GetU32(value);
      if (rule.address != nullptr) this->*rule.address = ip;
      if (rule.addresses != nullptr) (this->*rule.addresses).push_back(ip);
      LogDebug("%sGot %s:'%u.%u.%u.%u'", Prefix(), rule.label, IP_PARTS(ip));
      break;
    }
    case Value::AddressPair: {
      const uint32_t first = wire::GetU32(value);
      const uint32_t second = wire::GetU32(value + 4);
      this->*rule.address = first;
      this->*rule.address2 = second;
      LogDebug("%sGot %s'%u.%u.%u.%u' %s'%u.%u.%u.%u' ", Prefix(), rule.label, IP_PARTS(first), rule.label2,
               IP_PARTS(second));
      break;
    }
    case Value::Special:
      DecodeSpecial(rule.type, value);
      break;
  }
}

void CKestavoProtocolParser::DecodeSpecial(uint16_t type, const uint8_t* value) {
  switch (type) {
    case TLV_PROT_OP:
      m_Op = value[0] >> 4;
      m_Protocol = value[0] & 0x0F;
      LogDebug("%sGot Prot/op TLV: %s/%s", Prefix(), wire::ProtocolName(m_Protocol), wire::OperationName(m_Op));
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
    default:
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
