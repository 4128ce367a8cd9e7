// UDP sockets on the loopback and the small network facts the logger relies on.
#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/host.h"
#include "platform/netinfo.h"

namespace {

TEST(UdpSocketTest, SendReceiveWithSenderAndTimeouts) {
  struct Case {
    const char* ip;
  } cases[] = {{"127.0.0.1"}, {"::1"}};
  for (const Case& c : cases) {
    platform::UdpSocket receiver;
    ASSERT_EQ(receiver.Bind(c.ip, 0), 0u) << c.ip;
    ASSERT_EQ(receiver.SetReceiveTimeout(200), 0u);
    const uint16_t port = receiver.LocalPort();
    ASSERT_NE(port, 0);
    platform::UdpSocket sender;
    ASSERT_EQ(sender.Bind(c.ip, 0), 0u);
    ASSERT_EQ(sender.SendTo("hello", 5, c.ip, port), 0u);

    platform::Waitable* waitables[] = {&receiver};
    EXPECT_EQ(platform::WaitAny(waitables, 1, 1000), 0) << "readable";
    char buffer[3];
    size_t received = 0;
    std::string from;
    uint16_t from_port = 0;
    // A datagram longer than the buffer is cut and says so.
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), &received, &from, &from_port), winerr::kWsaMsgSize);
    EXPECT_EQ(std::string(buffer, received), "hel");
    EXPECT_EQ(from, c.ip);
    EXPECT_EQ(from_port, sender.LocalPort());
    EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), &received, &from, &from_port), winerr::kWsaTimedOut);
    EXPECT_EQ(platform::GetLastError(), winerr::kWsaTimedOut);
  }
}

TEST(UdpSocketTest, OptionsAndErrors) {
  platform::UdpSocket a;
  ASSERT_EQ(a.Create(), 0u);
  EXPECT_EQ(a.SetReuseAddress(true), 0u);
  EXPECT_EQ(a.SetBroadcast(true), 0u);
  ASSERT_EQ(a.Bind("127.0.0.1", 0), 0u);
  platform::UdpSocket b;
  ASSERT_EQ(b.Create(), 0u);
  ASSERT_EQ(b.SetReuseAddress(true), 0u);
  EXPECT_EQ(b.Bind("127.0.0.1", a.LocalPort()), 0u) << "address reuse on both";
  platform::UdpSocket c;
  ASSERT_EQ(c.Create(), 0u);
  ASSERT_EQ(c.Bind("127.0.0.1", 0), 0u);
  platform::UdpSocket d;
  EXPECT_EQ(d.Bind("127.0.0.1", c.LocalPort()), winerr::kWsaAddressInUse);
  EXPECT_EQ(d.SendTo("x", 1, "not-an-address", 9), winerr::kWsaAddressNotAvailable);
  platform::UdpSocket closed;
  EXPECT_EQ(closed.SendTo("x", 1, "127.0.0.1", 9), winerr::kWsaNotSocket);
  // A host-order IPv4 destination is the same address.
  ASSERT_EQ(c.SetReceiveTimeout(500), 0u);
  ASSERT_EQ(a.SendTo("v4", 2, 0x7F000001u, c.LocalPort()), 0u);
  char buffer[8];
  size_t n = 0;
  ASSERT_EQ(c.ReceiveFrom(buffer, sizeof(buffer), &n, static_cast<std::string*>(nullptr), nullptr), 0u);
  EXPECT_EQ(std::string(buffer, n), "v4");
  // The sender as a host-order integer, without a text.
  ASSERT_EQ(a.SendTo("again", 5, 0x7F000001u, c.LocalPort()), 0u);
  uint32_t from = 0;
  uint16_t from_port = 0;
  EXPECT_EQ(c.ReceiveFromIPv4(buffer, 3, &n, &from, &from_port), winerr::kWsaMsgSize);
  EXPECT_EQ(std::string(buffer, n), "aga");
  EXPECT_EQ(from, 0x7F000001u);
  EXPECT_EQ(from_port, a.LocalPort());
}

TEST(UdpSocketTest, ReceiveBufferSizeReportsWhatWasGranted) {
  platform::UdpSocket s;
  ASSERT_EQ(s.Create(), 0u);
  uint32_t small = 0;
  ASSERT_EQ(s.SetReceiveBufferSize(64 << 10, &small), 0u);
  EXPECT_EQ(small, 64u << 10);
  uint32_t large = 0;
  ASSERT_EQ(s.SetReceiveBufferSize(4 << 20, &large), 0u);
  EXPECT_GT(large, 0u);
  EXPECT_LE(large, 4u << 20) << "the granted size, not the system's doubled figure";
  platform::UdpSocket closed;
  EXPECT_EQ(closed.SetReceiveBufferSize(4 << 20), winerr::kWsaNotSocket);
}

// Loopback sends queue (or are dropped) before sendto returns, so the counts are exact.
TEST(UdpSocketTest, ReceivesTellHowManyDatagramsTheFullBufferDropped) {
  platform::UdpSocket receiver, sender;
  ASSERT_EQ(receiver.Bind("127.0.0.1", 0), 0u);
  ASSERT_EQ(sender.Bind("127.0.0.1", 0), 0u);
  ASSERT_EQ(receiver.SetReceiveBufferSize(1), 0u);  // the system's smallest: a few datagrams
  ASSERT_EQ(receiver.SetReceiveTimeout(200), 0u);
  const uint16_t port = receiver.LocalPort();
  const std::string datagram(1000, 'x');
  char buffer[2000];
  size_t n = 0;
  std::string from;
  uint16_t from_port = 0;

  uint64_t total = 0;
  for (const bool enabled : {false, true, true}) {
    if (enabled) {
      ASSERT_EQ(receiver.EnableDropCount(), 0u);
    }
    constexpr int kSent = 200;
    for (int i = 0; i < kSent; ++i) ASSERT_EQ(sender.SendTo(datagram.data(), datagram.size(), "127.0.0.1", port), 0u);
    int queued = 0;
    while (receiver.ReceiveFrom(buffer, sizeof(buffer), &n, &from, &from_port) == 0) {
      ++queued;
      // The datagrams that found room were queued before any drop of this round.
      EXPECT_EQ(receiver.DroppedDatagrams(), enabled ? total : 0u);
    }
    ASSERT_GT(queued, 0);
    ASSERT_LT(queued, kSent) << "the buffer never filled";
    total += static_cast<uint64_t>(kSent - queued);
    // The next datagram carries the count of all dropped so far, even those of the
    // rounds before the counting began.
    ASSERT_EQ(sender.SendTo("y", 1, "127.0.0.1", port), 0u);
    ASSERT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), &n, &from, &from_port), 0u);
    EXPECT_EQ(receiver.DroppedDatagrams(), enabled ? total : 0u);
  }
  platform::UdpSocket closed;
  EXPECT_EQ(closed.EnableDropCount(), winerr::kWsaNotSocket);
  EXPECT_EQ(closed.DroppedDatagrams(), 0u);
}

TEST(NetInfoTest, AddressesServicesAndNeighbours) {
  uint32_t address = 0;
  ASSERT_TRUE(platform::ParseIPv4("192.168.1.20", &address));
  EXPECT_EQ(address, 0xC0A80114u);
  EXPECT_EQ(platform::IPv4ToText(address), "192.168.1.20");
  EXPECT_FALSE(platform::ParseIPv4("192.168.1", &address));
  EXPECT_EQ(platform::ServicePort("no-such-service", "udp", 514), 514);
  // Documentation addresses have no neighbour entry.
  EXPECT_EQ(platform::NeighbourReachable(0xC6336407u), winerr::kNotFound);
}

}  // namespace
