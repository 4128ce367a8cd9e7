/*
 * Builds datagrams in the layout Wire.h describes. A sender wraps its buffer in a CDatagramWriter
 * and writes the initialisation block, then the header directly after it, then the elements. It
 * finishes with FinishLength, which patches the header's element length. Running out of room or
 * writing out of order sets a flag, after which every write returns 0. EncryptDatagram then
 * encrypts the finished bytes in place, with the first 8 bytes as the IV.
 */
#include "agent/messaging/Wire.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "agent/core/LogImpl.h"

namespace wire {
namespace {
struct ElementInfo {
  const char* name;
  size_t minimumLength;
};

// Indexed by type; entry 0 is not an element.
constexpr ElementInfo kCatalogue[] = {
    {nullptr, 0},
    {"TLV_PROT_OP", 1},
    {"TLV_USER_NAME", 0},
    {"TLV_DOMAIN_NAME", 0},
    {"TLV_PORT", 2},
    {"TLV_NUM_IPS", 1},
    {"TLV_IP", 4},
    {"TLV_SUBNET", 8},
    {"TLV_IP_RANGE", 8},
    {"TLV_DEST_IP", 4},
    {"TLV_DEST_PORT", 2},
    {"TLV_SERVER_NAME", 0},
    {"TLV_SESSION_ID", 5},
    {"TLV_ERROR_INDICATION", 1},
    {"TLV_LOGGED_OUT", 0},
    {"TLV_RESET", 0},
    {"TLV_PING", 0},
    {"TLV_SOURCE_COUNT", 4},
};
// Keeps the table in step with the enum: a new TLV type without an entry here stops the build, so
// lookups can index by type with no gap.
static_assert(sizeof(kCatalogue) / sizeof(kCatalogue[0]) == TLV_LAST + 1);
}  // namespace

// Type 0 hits the placeholder entry, so it yields null just as an out-of-range type does.
const char* ElementTypeName(uint16_t type) { return type <= TLV_LAST ? kCatalogue[type].name : nullptr; }

size_t ElementMinimumLength(uint16_t type) { return type <= TLV_LAST ? kCatalogue[type].minimumLength : 0; }

const char* MessageTypeName(uint8_t type) {
  switch (type) {
    case MSG_NOTIFICATION: return "Notification";
    case MSG_REQUEST: return "Request";
    case MSG_RESPONSE: return "Response";
    default: return "Unknown";
  }
}

const char* ProtocolName(uint32_t protocol) {
  switch (protocol) {
    case WIRE_PROTO_TCP: return "TCP";
    case WIRE_PROTO_UDP: return "UDP";
    default: return "Unknown";
  }
}

const char* OperationName(uint32_t op) {
  switch (op) {
    case 0: return "Open";
    case 1: return "Close";
    default: return "Unknown";
  }
}

const char* ErrorIndicationName(uint8_t code) {
  switch (code) {
    case TLV_ERR_UNKNOWN_SESSION_ID: return "Unknown SessionID";
    case TLV_ERR_CONNECTION_NOT_FOUND: return "Connection Not Found";
    case TLV_ERR_DEST_ROUTE_LOCAL: return "Destination route is Local";
    default: return "Uknown";
  }
}

bool RandomBytes(uint8_t* out, size_t count) {
  // RAND_bytes takes an int count, so a larger request is refused rather than truncated by the
  // cast.
  if (count > INT_MAX) return false;
  return RAND_bytes(out, static_cast<int>(count)) == 1;
}

// Bytes are handed out in order and never twice. A new block starts with m_Next at 4096, so the
// first Take(7) refills and returns bytes 0 to 6. After 585 such calls, 4095 bytes are used; the
// next call discards the last byte and refills.
bool RandomBlock::Take(uint8_t* out, size_t count) {
  if (count > kSize) return false;
  if (kSize - m_Next < count) {
    if (!m_Source(m_Bytes.data(), kSize)) {
      // Marking the block spent means bytes the failed source may have partly overwritten are
      // never handed out, and the next call refills.
      m_Next = kSize;
      return false;
    }
    m_Next = 0;
  }
  std::memcpy(out, m_Bytes.data() + m_Next, count);
  m_Next += count;
  return true;
}

size_t EncryptDatagram(const DesKeySchedule& schedule, uint8_t* datagram, size_t total, size_t capacity) {
  if (total < kInitBlockSize) return 0;
  // For a 20-byte datagram (block and header only), this is (20 + 15) / 8 * 8 = 32.
  const size_t sent = SentLength(total, true);
  if (sent > capacity) return 0;
  DesBlock iv;
  std::memcpy(iv.data(), datagram, iv.size());
  const size_t plain = total - kInitBlockSize;
  DesCbcEncrypt(schedule, iv, datagram + kInitBlockSize, datagram + kInitBlockSize, plain);
  // The block after the ciphertext goes out as zeros whatever the buffer held.
  const size_t cipherEnd = kInitBlockSize + DesCbcOutputLength(plain);
  std::memset(datagram + cipherEnd, 0, sent - cipherEnd);
  return sent;
}

}  // namespace wire

CDatagramWriter::CDatagramWriter(uint8_t* buffer, size_t capacity) : m_Buffer(buffer), m_Capacity(capacity) {
  std::memset(m_Buffer, 0, m_Capacity);
}

uint8_t* CDatagramWriter::Reserve(size_t count) {
  // m_Size never exceeds m_Capacity, so the subtraction cannot wrap, and no sum that could
  // overflow is needed. Once failed, even a zero-byte reservation is refused.
  if (m_Failed || count > m_Capacity - m_Size) {
    m_Failed = true;
    return nullptr;
  }
  uint8_t* at = m_Buffer + m_Size;
  m_Size += count;
  return at;
}

size_t CDatagramWriter::WriteInitBlock(bool random, const CLogImpl* log) { return WriteInitBlock(random, nullptr, log); }

size_t CDatagramWriter::WriteInitBlock(wire::RandomBlock& source, const CLogImpl* log) {
  return WriteInitBlock(true, &source, log);
}

size_t CDatagramWriter::WriteInitBlock(bool random, wire::RandomBlock* source, const CLogImpl* log) {
  uint8_t block[wire::kInitBlockSize] = {};
  if (random) {
    block[0] = wire::kEncryptedMarker;
    const bool drawn = source != nullptr ? source->Take(block + 1, sizeof(block) - 1)
                                         : wire::RandomBytes(block + 1, sizeof(block) - 1);
    if (!drawn) {
      if (log != nullptr) log->LogError("KestavoPkt: No random bytes for the IV.");
      // The failure sticks even though nothing was reserved, so the header written next also
      // returns 0.
      m_Failed = true;
      return 0;
    }
  }
  uint8_t* at = Reserve(sizeof(block));
  if (at == nullptr) return 0;
  std::memcpy(at, block, sizeof(block));
  if (log != nullptr) log->LogDebug(random ? "KestavoPkt: Adding Random IV." : "KestavoPkt: Adding NULL IV.");
  return sizeof(block);
}

size_t CDatagramWriter::WriteHeader(uint8_t messageType, uint32_t requestId) {
  // Exactly 8 bytes must already be written: a header without the block, or a second header, fails
  // the writer.
  if (m_Size != wire::kInitBlockSize) {  // the header sits right after the block
    m_Failed = true;
    return 0;
  }
  uint8_t* at = Reserve(wire::kHeaderSize);
  if (at == nullptr) return 0;
  at[0] = wire::kVersion;
  at[1] = messageType;
  wire::PutU16(at + 2, 0);
  wire::PutU32(at + 4, requestId);
  wire::PutU32(at + 8, wire::kSignature);
  return wire::kHeaderSize;
}

size_t CDatagramWriter::WriteBytes(uint16_t type, const uint8_t* value, size_t length) {
  if (length > wire::kMaxElementValue) {
    m_Failed = true;
    return 0;
  }
  uint8_t* at = Reserve(wire::kElementHeaderSize + length);
  if (at == nullptr) return 0;
  wire::PutU16(at, type);
  wire::PutU16(at + 2, static_cast<uint16_t>(length));
  if (length != 0) std::memcpy(at + wire::kElementHeaderSize, value, length);
  return wire::kElementHeaderSize + length;
}

size_t CDatagramWriter::WriteText(uint16_t type, std::string_view text) {
  return WriteBytes(type, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

size_t CDatagramWriter::WriteEmpty(uint16_t type) { return WriteBytes(type, nullptr, 0); }

size_t CDatagramWriter::WriteU8(uint16_t type, uint8_t value) { return WriteBytes(type, &value, 1); }

size_t CDatagramWriter::WriteU16(uint16_t type, uint16_t value) {
  uint8_t bytes[2];
  wire::PutU16(bytes, value);
  return WriteBytes(type, bytes, sizeof(bytes));
}

size_t CDatagramWriter::WriteU32(uint16_t type, uint32_t value) {
  uint8_t bytes[4];
  wire::PutU32(bytes, value);
  return WriteBytes(type, bytes, sizeof(bytes));
}

size_t CDatagramWriter::WriteSessionId(bool nonUser, uint32_t sessionId) {
  uint8_t bytes[5];
  // Five bytes, matching the catalogue's minimum for TLV_SESSION_ID: a type byte, 1 for a non-user
  // connection, then the id big-endian.
  bytes[0] = nonUser ? 1 : 0;
  wire::PutU32(bytes + 1, sessionId);
  return WriteBytes(TLV_SESSION_ID, bytes, sizeof(bytes));
}

void CDatagramWriter::FinishLength() {
  // Before the header exists there is no field to patch; this returns without marking the writer
  // failed.
  if (m_Size < wire::kElementsOffset) return;
  // E.g. one 5-byte text element after the header leaves m_Size at 29, giving a length of 9.
  const size_t length = m_Size - wire::kElementsOffset;
  if (length > 0xFFFF) {  // the field is 16 bits; such a datagram cannot be described
    m_Failed = true;
    return;
  }
  wire::PutU16(m_Buffer + wire::kLengthOffset, static_cast<uint16_t>(length));
}
