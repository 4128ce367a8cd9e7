/*
 * Provides a UDP socket whose calls report Windows socket error codes. Every failure goes through
 * SocketFailure or Failure, which store the code with SetLastError as well as returning it. The
 * state lives in a heap-allocated Socket holding the descriptor, its family and the drop count. A
 * null pointer means closed: calls then fail early with kWsaNotSocket, or pass -1 to the system
 * and fail there. Bind creates the socket on demand in the family its address text implies. The
 * send and receive overloads share SendToAddress and ReceiveInto.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// Must run straight after the failing call, before anything else can change errno.
uint32_t SocketFailure() {
  uint32_t code = SocketErrnoToWin32(errno);
  SetLastError(code);
  return code;
}

uint32_t Failure(uint32_t code) {
  SetLastError(code);
  return code;
}

// Fills `storage` from an address text; false when the text is no address of `family`.
bool MakeAddress(UdpSocket::Family family, const std::string& ip, uint16_t port, sockaddr_storage* storage,
                 socklen_t* length) {
  // Zeroing clears fields the code never sets, such as the IPv6 scope id and flow info.
  std::memset(storage, 0, sizeof(*storage));
  if (family == UdpSocket::Family::IPv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    *length = sizeof(*a);
    // inet_pton returns 1 only for a valid address text, so 0 and -1 both give false.
    return inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) == 1;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  *length = sizeof(*a);
  return inet_pton(AF_INET, ip.c_str(), &a->sin_addr) == 1;
}

UdpSocket::Family FamilyOf(const std::string& ip) {
  return ip.find(':') != std::string::npos ? UdpSocket::Family::IPv6 : UdpSocket::Family::IPv4;
}

}  // namespace

struct UdpSocket::Socket {
  UniqueFd fd;
  Family family;
  bool count_drops = false;
  // Stays 0 until EnableDropCount succeeds and a datagram carrying a count arrives.
  uint64_t drops = 0;  // the system's count, as the last datagram received carried it

  // -1 for a closed socket, so calls on it fail as on a closed descriptor.
  static int FdOf(const std::unique_ptr<Socket>& socket) { return socket ? socket->fd.Get() : -1; }
};

// These are defined here, where Socket is complete, as unique_ptr's destructor requires.
UdpSocket::UdpSocket() = default;
UdpSocket::~UdpSocket() = default;
UdpSocket::UdpSocket(UdpSocket&& other) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept = default;

bool UdpSocket::IsOpen() const { return m_socket != nullptr; }

// A closed socket reports IPv4.
UdpSocket::Family UdpSocket::GetFamily() const { return m_socket ? m_socket->family : Family::IPv4; }

WaitHandle UdpSocket::PollHandle() const { return WaitHandleOf(Socket::FdOf(m_socket)); }

uint32_t UdpSocket::Create(Family family) {
  // Any socket already held is closed first, so its descriptor is released before the new one is
  // made.
  Close();
  // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
  UniqueFd fd(socket(family == Family::IPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return SocketFailure();
  m_socket = std::make_unique<Socket>(Socket{std::move(fd), family});
  return winerr::kSuccess;
}

uint32_t UdpSocket::SetReceiveTimeout(uint32_t milliseconds) {
  // For example, 2500 ms becomes 2 s plus 500000 µs. Zero means the receive never times out.
  timeval tv{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  if (setsockopt(Socket::FdOf(m_socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return SocketFailure();
  return winerr::kSuccess;
}

uint32_t UdpSocket::SetReuseAddress(bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(Socket::FdOf(m_socket), SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value)) != 0) return SocketFailure();
  return winerr::kSuccess;
}

uint32_t UdpSocket::SetBroadcast(bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(Socket::FdOf(m_socket), SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) != 0) return SocketFailure();
  return winerr::kSuccess;
}

uint32_t UdpSocket::SetReceiveBufferSize(uint32_t bytes, uint32_t* granted) {
  if (!m_socket) return Failure(winerr::kWsaNotSocket);
  // Halving the cap keeps the doubled value the system stores within an int.
  const int value = bytes > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int>(bytes);
  // The forced form passes the system's cap and needs administrator rights; without
  // them the ordinary one gives what the cap allows.
  if (setsockopt(Socket::FdOf(m_socket), SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof(value)) != 0 &&
      setsockopt(Socket::FdOf(m_socket), SOL_SOCKET, SO_RCVBUF, &value, sizeof(value)) != 0) {
    return SocketFailure();
  }
  if (granted != nullptr) {
    int actual = 0;
    socklen_t length = sizeof(actual);
    if (getsockopt(Socket::FdOf(m_socket), SOL_SOCKET, SO_RCVBUF, &actual, &length) != 0) return SocketFailure();
    // The system reports twice the size asked for: half is its own bookkeeping.
    *granted = static_cast<uint32_t>(actual / 2);
  }
  return winerr::kSuccess;
}

uint32_t UdpSocket::EnableDropCount() {
  if (!m_socket) return Failure(winerr::kWsaNotSocket);
  int on = 1;
  if (setsockopt(Socket::FdOf(m_socket), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on)) != 0) return SocketFailure();
  // This is set only after the option succeeds, so ReceiveInto asks for control data only when the
  // system will send it.
  m_socket->count_drops = true;
  return winerr::kSuccess;
}

uint64_t UdpSocket::DroppedDatagrams() const { return m_socket ? m_socket->drops : 0; }

uint32_t UdpSocket::Bind(const std::string& ip, uint16_t port) {
  // The family comes from the address text. A socket that already exists in the other family makes
  // the bind fail with kWsaAddressNotAvailable.
  Family family = FamilyOf(ip);
  if (!m_socket) {
    uint32_t created = Create(family);
    if (created != winerr::kSuccess) return created;
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family != m_socket->family || !MakeAddress(family, ip, port, &address, &length)) {
    return Failure(winerr::kWsaAddressNotAvailable);
  }
  if (bind(Socket::FdOf(m_socket), reinterpret_cast<sockaddr*>(&address), length) != 0) return SocketFailure();
  return winerr::kSuccess;
}

uint16_t UdpSocket::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  // Returns 0 for a closed socket or a failed lookup.
  if (!m_socket || getsockname(Socket::FdOf(m_socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

uint32_t UdpSocket::SendTo(const void* data, size_t size, const std::string& ip, uint16_t port, size_t* sent) {
  if (!m_socket) return Failure(winerr::kWsaNotSocket);
  sockaddr_storage address{};
  socklen_t length = 0;
  // A family mismatch is rejected before the system sees the address.
  if (FamilyOf(ip) != m_socket->family || !MakeAddress(m_socket->family, ip, port, &address, &length)) {
    return Failure(winerr::kWsaAddressNotAvailable);
  }
  return SendToAddress(data, size, &address, length, sent);
}

uint32_t UdpSocket::SendTo(const void* data, size_t size, uint32_t ipv4, uint16_t port, size_t* sent) {
  if (!m_socket) return Failure(winerr::kWsaNotSocket);
  // `ipv4` is in host byte order: 0x7F000001 is 127.0.0.1.
  if (m_socket->family != Family::IPv4) return Failure(winerr::kWsaAddressNotAvailable);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(ipv4);
  return SendToAddress(data, size, &address, sizeof(address), sent);
}

uint32_t UdpSocket::SendToAddress(const void* data, size_t size, const void* address, uint32_t length, size_t* sent) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL keeps a send from raising SIGPIPE, and an interrupted call is retried.
    n = sendto(Socket::FdOf(m_socket), data, size, MSG_NOSIGNAL, static_cast<const sockaddr*>(address), length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SocketFailure();
  if (sent != nullptr) *sent = static_cast<size_t>(n);
  return winerr::kSuccess;
}

uint32_t UdpSocket::ReceiveInto(void* buffer, size_t capacity, size_t* received, void* address) {
  if (!m_socket) return Failure(winerr::kWsaNotSocket);
  msghdr message{};
  iovec part{buffer, capacity};
  message.msg_name = address;
  // This assumes `address` points to a sockaddr_storage, which both callers pass.
  message.msg_namelen = sizeof(sockaddr_storage);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // The drop count comes as ancillary data, only with datagrams queued after a drop.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  // Control space is offered only when counting is on; otherwise the loop below finds no header.
  if (m_socket->count_drops) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
  }
  ssize_t n;
  do {
    n = recvmsg(Socket::FdOf(m_socket), &message, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SocketFailure();
  if (received != nullptr) *received = static_cast<size_t>(n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
      uint32_t count = 0;
      std::memcpy(&count, CMSG_DATA(c), sizeof(count));
      // The count keeps its last value when a datagram carries none.
      m_socket->drops = count;
    }
  }
  // A datagram larger than `capacity` still fills the buffer and `*received`, but the call returns
  // kWsaMsgSize.
  if ((message.msg_flags & MSG_TRUNC) != 0) return Failure(winerr::kWsaMsgSize);
  return winerr::kSuccess;
}

uint32_t UdpSocket::ReceiveFrom(void* buffer, size_t capacity, size_t* received, std::string* from_ip,
                                uint16_t* from_port) {
  sockaddr_storage address{};
  const uint32_t result = ReceiveInto(buffer, capacity, received, &address);
  // kWsaMsgSize still fills in the sender, so a truncated datagram's origin is known.
  if (result != winerr::kSuccess && result != winerr::kWsaMsgSize) return result;
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  // Any family other than IPv6 is read as IPv4.
  if (address.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
    port = ntohs(a->sin6_port);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
    port = ntohs(a->sin_port);
  }
  if (from_ip != nullptr) *from_ip = text;
  if (from_port != nullptr) *from_port = port;
  return result;
}

uint32_t UdpSocket::ReceiveFromIPv4(void* buffer, size_t capacity, size_t* received, uint32_t* from_ipv4,
                                    uint16_t* from_port) {
  sockaddr_storage address{};
  const uint32_t result = ReceiveInto(buffer, capacity, received, &address);
  if (result != winerr::kSuccess && result != winerr::kWsaMsgSize) return result;
  uint32_t ip = 0;
  uint16_t port = 0;
  // An IPv6 sender yields a port but leaves the address at 0.
  if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  } else {
    const auto* a = reinterpret_cast<sockaddr_in*>(&address);
    ip = ntohl(a->sin_addr.s_addr);
    port = ntohs(a->sin_port);
  }
  if (from_ipv4 != nullptr) *from_ipv4 = ip;
  if (from_port != nullptr) *from_port = port;
  return result;
}

// The descriptor is closed by UniqueFd's destructor; later calls fail as they do on a closed
// socket.
void UdpSocket::Close() { m_socket.reset(); }

}  // namespace platform
