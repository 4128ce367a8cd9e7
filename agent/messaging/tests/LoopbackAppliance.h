// Test helpers for the manager on real sockets: a free port for the agent (127.0.0.1) and
// the appliance (127.0.0.2), and an appliance socket that receives, decodes and answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/messaging/ProtocolParser.h"
#include "agent/messaging/Wire.h"
#include "platform/event.h"
#include "platform/udp_socket.h"

namespace kestavo_test {

constexpr const char* kAgentIp = "127.0.0.1";
constexpr const char* kApplianceIp = "127.0.0.2";

// A port P free on both loopback addresses, with P+1 to P+3 free for the agent too.
inline uint16_t FreeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    platform::UdpSocket probe;
    if (probe.Bind(kAgentIp, 0) != 0) continue;
    const uint16_t port = probe.LocalPort();
    if (port == 0 || port > 0xFFFF - 3) continue;
    platform::UdpSocket a, b, c, d;
    if (a.Bind(kApplianceIp, port) == 0 && b.Bind(kAgentIp, port + 1) == 0 && c.Bind(kAgentIp, port + 2) == 0 &&
        d.Bind(kAgentIp, port + 3) == 0) {
      return port;
    }
  }
  ADD_FAILURE() << "no free loopback port";
  return 0;
}

// Polls `done` every 10 ms for up to `timeout_ms`.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One datagram the appliance received, decoded with the project's parser.
struct Received {
  std::vector<uint8_t> bytes;
  std::string from_ip;
  uint16_t from_port = 0;
  uint32_t parse_result = 0;
  CKestavoProtocolParser reply;  // the decoded elements
};

class LoopbackSocket {
 public:
  // Binds to ip:port (0: any port).
  LoopbackSocket(const char* ip, uint16_t port) { EXPECT_EQ(m_socket.Bind(ip, port), 0u) << ip << ":" << port; }

  // The next datagram within `timeout_ms`, or nothing.
  std::optional<Received> Receive(uint32_t timeout_ms = 5000) {
    if (platform::WaitAny({&m_socket}, timeout_ms) != 0) return std::nullopt;
    std::optional<Received> r(std::in_place);
    r->bytes.resize(2048);
    size_t size = 0;
    if (m_socket.ReceiveFrom(r->bytes.data(), r->bytes.size(), &size, &r->from_ip, &r->from_port) != 0) {
      return std::nullopt;
    }
    r->bytes.resize(size);
    r->parse_result = r->reply.Parse(r->bytes.data(), r->bytes.size(), "");
    return r;
  }
  void SendTo(const std::vector<uint8_t>& datagram, uint16_t port, const char* ip = kAgentIp) {
    size_t sent = 0;
    EXPECT_EQ(m_socket.SendTo(datagram.data(), datagram.size(), ip, port, &sent), 0u);
    EXPECT_EQ(sent, datagram.size());
  }
  [[nodiscard]] uint16_t Port() const { return m_socket.LocalPort(); }

 private:
  platform::UdpSocket m_socket;
};

}  // namespace kestavo_test
