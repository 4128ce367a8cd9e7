// A UDP socket (Windows Sockets datagram socket). IPv4 or IPv6; an address text holding
// ':' is IPv6.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event.h"

namespace platform {

// Move-only owner of one socket; closes it on destruction. Every operation returns 0 or
// a Windows Sockets code (10040 datagram too long, 10060 receive time-out, ...) and sets
// the last error on failure.
class UdpSocket final : public Waitable {
 public:
  enum class Family { IPv4, IPv6 };

  UdpSocket();
  ~UdpSocket() override;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;

  // Creates the socket, closing any held before.
  [[nodiscard]] uint32_t Create(Family family = Family::IPv4);
  [[nodiscard]] bool IsOpen() const;
  [[nodiscard]] Family GetFamily() const;
  [[nodiscard]] uint32_t SetReceiveTimeout(uint32_t milliseconds);
  [[nodiscard]] uint32_t SetReuseAddress(bool on);
  [[nodiscard]] uint32_t SetBroadcast(bool on);
  // Asks for a receive buffer of `bytes` (beyond the system's usual cap when the process
  // may). `granted` (optional) receives the size the system gave, which may be smaller.
  [[nodiscard]] uint32_t SetReceiveBufferSize(uint32_t bytes, uint32_t* granted = nullptr);
  // Has the system tell, with each datagram received from now on, how many it had dropped
  // for this socket (its receive buffer full); DroppedDatagrams() keeps the latest count.
  [[nodiscard]] uint32_t EnableDropCount();
  // Datagrams dropped before the last one received (0 until a receive told otherwise):
  // drops after that datagram show with the next one.
  [[nodiscard]] uint64_t DroppedDatagrams() const;
  // Binds to an address text ("0.0.0.0", "127.0.0.1", "::1", ...) and port (0: any).
  // Creates the socket for the address's family when none is open.
  [[nodiscard]] uint32_t Bind(const std::string& ip, uint16_t port);
  // The port the socket is bound to; 0 when unbound.
  [[nodiscard]] uint16_t LocalPort() const;
  // Sends one datagram; `sent` (optional) receives the bytes sent.
  [[nodiscard]] uint32_t SendTo(const void* data, size_t size, const std::string& ip, uint16_t port,
                                size_t* sent = nullptr);
  // IPv4 destination as a host-order integer.
  [[nodiscard]] uint32_t SendTo(const void* data, size_t size, uint32_t ipv4, uint16_t port, size_t* sent = nullptr);
  // Receives one datagram (cut to `capacity`, 10040 when it was longer), with the
  // sender's address text and port.
  [[nodiscard]] uint32_t ReceiveFrom(void* buffer, size_t capacity, size_t* received, std::string* from_ip,
                                     uint16_t* from_port);
  // The same with an IPv4 sender as a host-order integer (0 for an IPv6 sender): no text
  // is made for it.
  [[nodiscard]] uint32_t ReceiveFromIPv4(void* buffer, size_t capacity, size_t* received, uint32_t* from_ipv4,
                                         uint16_t* from_port);
  void Close();

  // Readable when a datagram is waiting.
  [[nodiscard]] WaitHandle PollHandle() const override;

 private:
  uint32_t SendToAddress(const void* data, size_t size, const void* address, uint32_t length, size_t* sent);
  // Receives into `buffer`; the sender's address goes to `address` (a sockaddr_storage).
  uint32_t ReceiveInto(void* buffer, size_t capacity, size_t* received, void* address);

  struct Socket;  // the open socket; null while closed
  std::unique_ptr<Socket> m_socket;
};

}  // namespace platform
