// The syslog target: each message as one UDP datagram "<PRI>message" to a server.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/udp_socket.h"
#include "platform/thread_annotations.h"

namespace zrlogger {

class CSyslogClient {
 public:
  CSyslogClient();
  // Service port and subnet mask (the local address follows at the first send). 0 or a
  // Windows Sockets code.
  [[nodiscard]] uint32_t Start();
  // Stores the server and port; a server other than the one resolved before is
  // resolved afresh at the next send.
  void SetServer(const std::string& server, uint16_t port);
  // Clears the server when it equals the stored one exactly; false otherwise.
  [[nodiscard]] bool ClearServer(const std::string& server);
  // Sends one message at a level. 0 or a Windows Sockets code; 87 without a server.
  [[nodiscard]] uint32_t Send(uint32_t level, std::string_view message);
  [[nodiscard]] std::string ErrorText() const;

  // What start-up and the first send found, host-order (for diagnostics and tests).
  [[nodiscard]] uint32_t LocalAddress() const { return m_localAddress; }
  [[nodiscard]] uint32_t SubnetMask() const { return m_subnetMask; }
  [[nodiscard]] uint16_t Port() const { return m_port; }

 private:
  uint32_t SetSocketError(std::string text, uint32_t code);
  // The host's address through its own name, once, under m_lock.
  void FindLocalAddress();

  // One lock for the whole client: sends from several threads share its socket and text.
  mutable platform::Mutex m_lock;
  std::string m_server GUARDED_BY(m_lock);
  uint32_t m_serverAddress = 0;  // host order; 0 until resolved
  uint16_t m_port = 514;
  uint32_t m_localAddress = 0;
  uint32_t m_subnetMask = 0xFFFFFFFFu;
  bool m_maskFromAdapters = false;   // else the classful mask of the local address
  bool m_localAddressLooked = false;
  std::string m_errorText;
  platform::UdpSocket m_socket;
};

// "<%3d>%s" with the priority (level OR facility user) and the message, cut to the
// 1023-byte datagram buffer.
[[nodiscard]] std::string SyslogDatagram(uint32_t level, std::string_view message);
// The classful mask of an address (A 255.0.0.0, B 255.255.0.0, C 255.255.255.0, else all ones).
[[nodiscard]] uint32_t ClassfulMask(uint32_t address);

}  // namespace zrlogger
