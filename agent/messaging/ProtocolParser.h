// Parser of one datagram received from the appliance: decrypts it when its first byte
// says so, checks its lengths and collects the elements of the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/core/SendData.h"
#include "agent/core/LogImpl.h"
#include "config/KestavoConfig.h"

class CKestavoProtocolParser : public CLogImpl {
 public:
  // `poolOwner` hands out records for resends; may be null when none are made.
  explicit CKestavoProtocolParser(CZRLogger* logger = nullptr, ISendDataOwner* poolOwner = nullptr);

  // Parses `length` received bytes; every log line starts with `logPrefix`. 0 when the
  // reply was parsed, 13 when it was rejected (too short, length field beyond the
  // datagram, or an element of unknown type). Never reads past `length` bytes.
  uint32_t Parse(const uint8_t* data, size_t length, const char* logPrefix);

  // A SEND_RESEND record from the pool, filled from the reply's usable elements
  // (operation and protocol, local port and first address, destination, session); null
  // when the pool has none or no pool owner was given.
  [[nodiscard]] send_data_t* MakeResendRecord();

  // Whether an element of `type` (1..17) was seen, and whether its value was too short
  // (or its name too long).
  [[nodiscard]] bool IsSeen(uint16_t type) const { return Bit(type) & m_Flags; }
  [[nodiscard]] bool IsEmpty(uint16_t type) const { return Bit(type) & m_EmptyFlags; }
  [[nodiscard]] bool HasValue(uint16_t type) const { return IsSeen(type) && !IsEmpty(type); }

  static constexpr size_t kNameSize = 256;  // 255 bytes and the terminating zero

  // The reply; numbers in host order.
  char m_UserName[kNameSize] = {};
  char m_DomainName[kNameSize] = {};  // domain or server name, whichever came last
  uint32_t m_Op = 0;
  uint32_t m_Protocol = 0;
  uint32_t m_NumIPs = 0;
  std::vector<uint32_t> m_IPList;
  uint32_t m_DestIP = 0;
  uint32_t m_RangeStart = 0;
  uint32_t m_RangeEnd = 0;
  uint32_t m_SubnetNetwork = 0;
  uint32_t m_SubnetMask = 0;
  uint16_t m_DestPort = 0;
  uint32_t m_SessionId = 0;
  uint32_t m_SourceCount = 1;
  uint8_t m_ErrorCode = 0;
  uint16_t m_Port = 0;
  uint32_t m_RequestId = 0;
  bool m_NonUser = false;
  uint32_t m_Flags = 0;       // bit 1 << type for every element of types 1..17 seen
  uint32_t m_EmptyFlags = 0;  // the same bit when the value was too short or the name too long
  KestavoConfigXML m_Config;  // supplies the key schedule
  std::string m_LogPrefix;
  bool m_UnknownTlv = false;
  ISendDataOwner* m_pPoolOwner;

 private:
  // How each element type is read and logged (see the table beside the parser).
  struct ElementRule;
  static const ElementRule kElementRules[];
  static const ElementRule* FindRule(uint16_t type);

  static constexpr uint32_t Bit(uint16_t type) { return type >= TLV_FIRST_BIT && type <= TLV_LAST_BIT ? 1u << type : 0; }
  static constexpr uint16_t TLV_FIRST_BIT = 1;
  static constexpr uint16_t TLV_LAST_BIT = 17;

  const char* Prefix() const { return m_LogPrefix.c_str(); }
  void HandleElement(uint16_t type, const uint8_t* value, size_t length);
  // Stores and logs a value at least `width` (its minimum length) bytes long.
  void DecodeValue(const ElementRule& rule, const uint8_t* value, size_t length, size_t width);
  // The elements whose value is read field by field (operation, session, error, log-out).
  void DecodeSpecial(uint16_t type, const uint8_t* value);
  // Stores a name element; returns false when it was cut to 255 bytes.
  bool StoreName(char* field, const uint8_t* value, size_t length);
  void MarkEmpty(uint16_t type) { m_EmptyFlags |= Bit(type); }
};
