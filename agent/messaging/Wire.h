// Byte layout of the datagrams exchanged with the appliance, in both directions:
//   offset 0   8 bytes  initialisation block: byte 0 = 1 and 7 random bytes (the rest is
//                        DES-CBC encrypted, this block is the IV), or 8 zero bytes (clear)
//   offset 8   1        version (2)
//   offset 9   1        message type (MSG_*)
//   offset 10  2        length of the elements that follow the header
//   offset 12  4        request id
//   offset 16  4        signature (0xDEADBEEF)
//   offset 20  ...      elements: type u16, value length u16, value; no padding
// Every multi-byte integer is big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/DesCipher.h"

// The four bytes of a host-order IPv4 address, most significant first, for "%u.%u.%u.%u".
#define IP_PARTS(a) ((a) >> 24) & 0xFF, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a) & 0xFF

class CLogImpl;

namespace wire {
constexpr size_t kInitBlockSize = 8;
constexpr size_t kHeaderSize = 12;
constexpr size_t kElementsOffset = kInitBlockSize + kHeaderSize;  // 20
constexpr size_t kElementHeaderSize = 4;                          // type and value length
constexpr size_t kMaxElementValue = 0xFFFF;                       // the value length is 16 bits
constexpr size_t kReceiveBufferSize = 1024;                       // the largest reply we read
constexpr size_t kNotificationBufferSize = 8192;                  // the builder's buffer
constexpr size_t kSmallMessageBufferSize = 1024;                  // reset request, ping response

constexpr size_t kVersionOffset = 8;
constexpr size_t kMessageTypeOffset = 9;
constexpr size_t kLengthOffset = 10;
constexpr size_t kRequestIdOffset = 12;
constexpr size_t kSignatureOffset = 16;

constexpr uint8_t kVersion = 2;
constexpr uint32_t kSignature = 0xDEADBEEF;
constexpr uint8_t kEncryptedMarker = 1;  // byte 0 of a random initialisation block
}  // namespace wire

// Message types (header byte 9).
enum : uint8_t { MSG_NOTIFICATION = 0, MSG_REQUEST = 1, MSG_RESPONSE = 2 };

// The element catalogue.
enum : uint16_t {
  TLV_PROT_OP = 1,            // 1 byte: operation << 4 | protocol
  TLV_USER_NAME = 2,          // text
  TLV_DOMAIN_NAME = 3,        // text
  TLV_PORT = 4,               // 2 bytes: local port
  TLV_NUM_IPS = 5,            // 1 byte: number of TLV_IP elements that follow
  TLV_IP = 6,                 // 4 bytes: IPv4 address
  TLV_SUBNET = 7,             // 8 bytes: network, mask (received only)
  TLV_IP_RANGE = 8,           // 8 bytes: first, last address (received only)
  TLV_DEST_IP = 9,            // 4 bytes
  TLV_DEST_PORT = 10,         // 2 bytes
  TLV_SERVER_NAME = 11,       // text: host name
  TLV_SESSION_ID = 12,        // 5 bytes: connection type (0 user), session id
  TLV_ERROR_INDICATION = 13,  // 1 byte: TLV_ERR_* (received only)
  TLV_LOGGED_OUT = 14,        // empty
  TLV_RESET = 15,             // empty
  TLV_PING = 16,              // received: ignored; sent: "Version: " and the agent version
  TLV_SOURCE_COUNT = 17,      // 4 bytes: number of source ports (received only)
};
constexpr uint16_t TLV_FIRST = TLV_PROT_OP;
constexpr uint16_t TLV_LAST = TLV_SOURCE_COUNT;

// Codes of TLV_ERROR_INDICATION.
enum : uint8_t { TLV_ERR_UNKNOWN_SESSION_ID = 1, TLV_ERR_CONNECTION_NOT_FOUND = 2, TLV_ERR_DEST_ROUTE_LOCAL = 4 };

// Transport protocol codes of TLV_PROT_OP's low nibble.
enum : uint8_t { WIRE_PROTO_TCP = 1, WIRE_PROTO_UDP = 2 };

namespace wire {

// "TLV_PROT_OP" ... "TLV_SOURCE_COUNT"; null for a type outside the catalogue.
[[nodiscard]] const char* ElementTypeName(uint16_t type);
// The smallest value length that carries the element's value (0 for texts and flags).
[[nodiscard]] size_t ElementMinimumLength(uint16_t type);
// "Notification", "Request", "Response", else "Unknown".
[[nodiscard]] const char* MessageTypeName(uint8_t type);
// "TCP", "UDP", else "Unknown".
[[nodiscard]] const char* ProtocolName(uint32_t protocol);
// "Open", "Close", else "Unknown".
[[nodiscard]] const char* OperationName(uint32_t op);
// "Unknown SessionID", "Connection Not Found", "Destination route is Local", else "Uknown".
[[nodiscard]] const char* ErrorIndicationName(uint8_t code);

// Big-endian access.
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Fills `out` with cryptographically random bytes; false when the source failed.
[[nodiscard]] bool RandomBytes(uint8_t* out, size_t count);

// Random bytes drawn from the cryptographic source a block at a time, so that a message
// costs no call to it of its own. One thread only (the dispatcher's builder).
class RandomBlock {
 public:
  static constexpr size_t kSize = 4096;
  using Source = bool (*)(uint8_t* out, size_t count);

  explicit RandomBlock(Source source = RandomBytes) : m_Source(source) {}
  // Copies `count` (at most kSize) unused random bytes to `out`, refilling the block when
  // too few are left. False when the refill failed; the next call tries again.
  [[nodiscard]] bool Take(uint8_t* out, size_t count);

 private:
  Source m_Source;
  std::array<uint8_t, kSize> m_Bytes{};
  size_t m_Next = kSize;  // the first unused byte
};

// Bytes put on the wire for a datagram of `total` bytes (initialisation block included):
// encrypted, (total + 15) rounded down to a multiple of 8 (block, ciphertext rounded up
// to whole blocks, and one more zero block); in the clear, `total`.
[[nodiscard]] constexpr size_t SentLength(size_t total, bool encrypt) {
  return encrypt ? (total + 15) / 8 * 8 : total;
}

// Encrypts in place the bytes after the initialisation block (the IV) and zeroes the
// padding up to SentLength(total, true). Returns that length, or 0 (nothing changed)
// when `total` is below 8 or `capacity` cannot hold the result.
size_t EncryptDatagram(const DesKeySchedule& schedule, uint8_t* datagram, size_t total, size_t capacity);

}  // namespace wire

// Writes one datagram into a caller's buffer, never past its end. Every write returns
// the number of bytes written, 0 when it did not fit (the writer then stays failed and
// writes nothing more). The buffer is zeroed at construction.
class CDatagramWriter {
 public:
  CDatagramWriter(uint8_t* buffer, size_t capacity);

  // The initialisation block: with `random`, byte 1 followed by seven random bytes and
  // Debug "KestavoPkt: Adding Random IV."; else eight zero bytes and Debug
  // "KestavoPkt: Adding NULL IV.". `log` may be null. Returns 8, or 0 when no random
  // bytes could be had (logged as an Error).
  size_t WriteInitBlock(bool random, const CLogImpl* log);
  // The same with the random bytes taken from `source`.
  size_t WriteInitBlock(wire::RandomBlock& source, const CLogImpl* log);
  // The header: version 2, `messageType`, length 0 (see FinishLength), request id and
  // signature. Must follow the initialisation block.
  size_t WriteHeader(uint8_t messageType, uint32_t requestId);
  // A text element: type, the UTF-8 byte length (no terminator) and the bytes.
  size_t WriteText(uint16_t type, std::string_view text);
  size_t WriteEmpty(uint16_t type);
  size_t WriteU8(uint16_t type, uint8_t value);
  size_t WriteU16(uint16_t type, uint16_t value);
  size_t WriteU32(uint16_t type, uint32_t value);  // also addresses (host order in, network out)
  size_t WriteSessionId(bool nonUser, uint32_t sessionId);
  size_t WriteBytes(uint16_t type, const uint8_t* value, size_t length);
  // Sets the header's length field to the bytes written after the header.
  void FinishLength();

  [[nodiscard]] size_t Size() const { return m_Size; }
  [[nodiscard]] bool Failed() const { return m_Failed; }
  [[nodiscard]] uint8_t* Data() const { return m_Buffer; }
  [[nodiscard]] size_t Capacity() const { return m_Capacity; }

 private:
  // `source` null: random bytes straight from the cryptographic source.
  size_t WriteInitBlock(bool random, wire::RandomBlock* source, const CLogImpl* log);
  uint8_t* Reserve(size_t count);

  uint8_t* m_Buffer;
  size_t m_Capacity;
  size_t m_Size = 0;
  bool m_Failed = false;
};
