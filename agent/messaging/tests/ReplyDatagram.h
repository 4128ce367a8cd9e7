// Test helper: builds a reply as the appliance sends it (clear initialisation block,
// response header, elements), with the project's datagram writer.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/messaging/Wire.h"

namespace kestavo_test {

class ReplyDatagram {
 public:
  // The header can only follow the initialisation block, so the two writes are fixed in this
  // order. The false block is the clear form and takes no logger.
  explicit ReplyDatagram(uint32_t request_id, uint8_t message_type = MSG_RESPONSE) : m_out(m_buffer, sizeof(m_buffer)) {
    m_out.WriteInitBlock(false, nullptr);
    m_out.WriteHeader(message_type, request_id);
  }
  ReplyDatagram& Session(uint32_t session_id, bool non_user = false) {
    m_out.WriteSessionId(non_user, session_id);
    return *this;
  }
  ReplyDatagram& Error(uint8_t code) {
    m_out.WriteU8(TLV_ERROR_INDICATION, code);
    return *this;
  }
  ReplyDatagram& Subnet(uint32_t network, uint32_t mask) { return Pair(TLV_SUBNET, network, mask); }
  ReplyDatagram& Range(uint32_t first, uint32_t last) { return Pair(TLV_IP_RANGE, first, last); }
  ReplyDatagram& ProtOp(uint8_t op, uint8_t protocol) {
    // The operation goes in the high four bits and the protocol in the low four. For example, op 1
    // and protocol 6 give 0x16.
    m_out.WriteU8(TLV_PROT_OP, static_cast<uint8_t>(op << 4 | protocol));
    return *this;
  }
  ReplyDatagram& U16(uint16_t type, uint16_t value) {
    m_out.WriteU16(type, value);
    return *this;
  }
  ReplyDatagram& U32(uint16_t type, uint32_t value) {
    m_out.WriteU32(type, value);
    return *this;
  }
  ReplyDatagram& Flag(uint16_t type) {
    m_out.WriteEmpty(type);
    return *this;
  }
  ReplyDatagram& Raw(uint16_t type, const std::vector<uint8_t>& value) {
    m_out.WriteBytes(type, value.data(), value.size());
    return *this;
  }
  // FinishLength patches the length field from everything written so far, so it has to come after
  // the last element is added.
  [[nodiscard]] std::vector<uint8_t> Data() {
    m_out.FinishLength();
    return std::vector<uint8_t>(m_buffer, m_buffer + m_out.Size());
  }

 private:
  // Subnet and Range share this layout: two 32-bit values back to back in one 8-byte element,
  // first the network or first address, then the mask or last address.
  ReplyDatagram& Pair(uint16_t type, uint32_t a, uint32_t b) {
    uint8_t value[8];
    wire::PutU32(value, a);
    wire::PutU32(value + 4, b);
    m_out.WriteBytes(type, value, sizeof(value));
    return *this;
  }

  // m_out writes into this array and, as the Wire tests show, never past it. The reply therefore
  // has to fit in kSmallMessageBufferSize.
  uint8_t m_buffer[wire::kSmallMessageBufferSize];
  CDatagramWriter m_out;
};

}  // namespace kestavo_test
