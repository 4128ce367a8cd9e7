// The manager on real loopback sockets with its real threads: the agent on 127.0.0.1:P,
// a test appliance on 127.0.0.2:P.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/SessionTable.h"
#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/messaging/SourceSocket.h"
#include "agent/messaging/tests/LoopbackAppliance.h"
#include "agent/messaging/tests/ReplyDatagram.h"
#include "agent/messaging/tests/TestPool.h"
#include "platform/clock.h"
#include "platform/sessions.h"
#include "platform/testing/FakeAccountLookup.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeSessionInfo.h"

namespace {

using namespace kestavo_test;
using Bytes = std::vector<uint8_t>;

// Host-order IPv4 address with a as the top byte, e.g. Ip(10, 0, 0, 5) is 0x0A000005, the form
// written into the queued records.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// The owner SID text that the fixture's constructor maps, in the fake directory, to user alice of
// domain CORP.
constexpr const char* kAlice = "S-1-22-1-1000";
constexpr uint32_t kSession = 3;

// A slow account directory: each lookup waits until the test lets it go on.
class HeldAccountLookup final : public platform::AccountLookup {
 public:
  explicit HeldAccountLookup(const platform::AccountLookup& answers) : m_answers(answers) {}
  // Signals entered so the test knows the caller is inside the lookup, then blocks until release
  // is set before answering from the wrapped directory.
  uint32_t LookupSid(const std::string& sidText, platform::AccountInfo* out) const override {
    entered.Set();
    release.Wait(platform::kInfinite);
    return m_answers.LookupSid(sidText, out);
  }
  // Manual-reset, so once set each stays set for every later lookup; mutable because LookupSid is
  // const.
  mutable platform::Event entered{platform::Event::Kind::ManualReset};
  mutable platform::Event release{platform::Event::Kind::ManualReset};

 private:
  const platform::AccountLookup& m_answers;
};

struct ManagerTest : public ::testing::Test {
  // The pool holds pool_records records, and the destructor checks that all of them came back.
  explicit ManagerTest(size_t pool_records = 32) : pool(pool_records) {
    accounts.Add(kAlice, "alice", "CORP", platform::AccountType::User);
    host.adapterAddresses = {Ip(10, 0, 0, 5)};
    CKestavoConfigBase& config = CurrentConfig();
    config.m_bVerbose = true;
    config.m_Port = port;
    config.m_IP = kApplianceIp;
    config.m_BindIP = kAgentIp;
    // One-second time-out and one retry: an unanswered notification is sent twice, then dropped.
    config.m_Timeout = 1;
    config.m_Retries = 1;
    config.m_SecKey = "E7D90F68";
    config.DeriveWireKey();
  }
  // Stop runs before the manager is destroyed so its threads have ended; only then can every
  // record be expected back in the pool.
  ~ManagerTest() override {
    if (mgr) mgr->Stop();
    mgr.reset();
    EXPECT_TRUE(pool.AllFree()) << "every record went back to the pool";
  }

  // Starts the manager with the current configuration; the appliance sees the reset first.
  void StartManager(bool expect_reset = true) { StartManagerWith(accounts, expect_reset); }
  // The reset request is 24 bytes: the 8-byte zero initialisation block, the 12-byte header and a
  // 4-byte TLV_RESET element with no value. It leaves from the listener port itself.
  void StartManagerWith(const platform::AccountLookup& lookup, bool expect_reset = true) {
    mgr = std::make_unique<CConnectionCacheMgr>(ConnectionCacheDeps{pool, sessions, lookup, sessionInfo, host, clock});
    mgr->SetLogger(log.Logger());
    ASSERT_EQ(mgr->Start(), 0u);
    if (!expect_reset) return;
    auto reset = appliance.Receive();
    ASSERT_TRUE(reset.has_value()) << "reset request";
    EXPECT_EQ(reset->bytes.size(), 24u);
    EXPECT_EQ(reset->bytes[0], 0) << "sent in the clear";
    EXPECT_TRUE(reset->reply.IsSeen(TLV_RESET));
    EXPECT_EQ(reset->from_port, port);
  }

  void Enqueue(uint32_t op, uint16_t local_port = 50123) {
    send_data_t* r = pool.AllocSendData();
    ASSERT_NE(r, nullptr);
    r->kind = SEND_CONNECTION;
    r->op = op;
    r->protocol = WIRE_PROTO_TCP;
    r->local_ip = Ip(10, 0, 0, 5);
    r->local_port = local_port;
    r->remote_ip = Ip(192, 0, 2, 7);
    r->remote_port = 443;
    r->session_id = kSession;
    r->owner_sid = CSid::FromText(kAlice);
    mgr->Queue().Enqueue(r, false);
  }
  // The next notification, checked to be an encrypted one that decodes.
  Received Notification() {
    auto r = appliance.Receive();
    // A missing datagram is a failure but returns an empty Received, so the calling test goes on.
    if (!r) {
      ADD_FAILURE() << "no notification arrived";
      Received none;
      return none;
    }
    EXPECT_EQ(r->bytes[0], 1) << "encrypted";
    // Encrypted datagrams are sent in whole 8-byte blocks, as SentLength computes.
    EXPECT_EQ(r->bytes.size() % 8, 0u);
    EXPECT_EQ(r->parse_result, 0u);
    return std::move(*r);
  }
  ConnMgrStats Stats() const {
    ConnMgrStats s{};
    EXPECT_EQ(mgr->GetStatistics(&s), 0u);
    return s;
  }

  // Declared before appliance, which is built from it: members are initialised in declaration
  // order.
  uint16_t port = FreeLoopbackPort();
  LoopbackSocket appliance{kApplianceIp, port};
  VerboseLogging verbose;
  LogCapture log;
  TestPool pool;
  CSessionTable sessions;
  platform::FakeAccountLookup accounts;
  platform::FakeSessionInfo sessionInfo;
  platform::FakeHostInfo host;
  platform::FakeClock clock;
  // Declared last, so even without the destructor's reset it would be destroyed before the pool,
  // tables and fakes it was built on.
  std::unique_ptr<CConnectionCacheMgr> mgr;
};

TEST_F(ManagerTest, AcknowledgedOpenLeavesTheTableAndCloseIsNeverTracked) {
  StartManager();
  ConnMgrStats s = Stats();
  EXPECT_EQ(s.queue_capacity, 50000u);
  EXPECT_EQ(s.notifications_sent + s.open_requests + s.close_requests + s.bad_responses + s.queue_pending +
                s.deleted_no_response + s.waiting_for_response + s.queue_overflows + s.responses_received,
            0u)
      << "after start only the capacity is set; the reset request is not counted";

  Enqueue(OP_OPEN);
  Received open = Notification();
  EXPECT_EQ(open.from_port, port) << "with one source port every datagram leaves from the listener socket";
  EXPECT_STREQ(open.reply.m_UserName, "alice");
  EXPECT_EQ(open.reply.m_Op, uint32_t{OP_OPEN});
  ASSERT_TRUE(WaitUntil([&] { return Stats().notifications_sent == 1; }));
  EXPECT_EQ(Stats().waiting_for_response, 1u);
  EXPECT_EQ(Stats().open_requests, 1u);
  EXPECT_TRUE(log.Has("[Notification] SourceCount(1), ClientPkg: 10.0.0.5:50123 -> 192.0.2.7:443 KestavoPkg: "
                      "127.0.0.1:0 -> 127.0.0.2:" + std::to_string(port)));

  // The same acknowledgement twice: the second finds no waiting record, and BadReleases staying 0
  // shows the record was not returned to the pool again.
  const Bytes ack = ReplyDatagram(open.reply.m_RequestId).Session(kSession).Data();
  appliance.SendTo(ack, port);
  ASSERT_TRUE(WaitUntil([&] { return Stats().responses_received == 1; }));
  EXPECT_EQ(Stats().waiting_for_response, 0u);
  EXPECT_EQ(pool.FreeCount(), pool.Capacity());
  appliance.SendTo(ack, port);
  ASSERT_TRUE(WaitUntil([&] { return Stats().responses_received == 2; }));
  EXPECT_EQ(pool.BadReleases(), 0u);

  // Close notifications wait for no reply: the waiting count stays 0 and the open count is
  // unchanged.
  Enqueue(OP_CLOSE);
  Received close = Notification();
  EXPECT_EQ(close.reply.m_Op, uint32_t{OP_CLOSE});
  ASSERT_TRUE(WaitUntil([&] { return Stats().notifications_sent == 2; }));
  EXPECT_EQ(Stats().close_requests, 1u);
  EXPECT_EQ(Stats().waiting_for_response, 0u);
  EXPECT_EQ(Stats().open_requests, 1u);
}

TEST_F(ManagerTest, UnansweredNotificationIsSentRetriesPlusOneTimesThenDropped) {
  StartManager();
  Enqueue(OP_OPEN);
  const uint32_t id = Notification().reply.m_RequestId;

  // The fake clock moves the manager's time; the real wait below covers the retransmit thread's
  // scan.
  clock.Advance(5);  // past the one-second time-out: the next scan queues it again
  auto again = appliance.Receive(6000);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->reply.m_RequestId, id) << "a retransmission keeps its request id";

  clock.Advance(5);  // retries used up: the next scan drops it
  ASSERT_TRUE(WaitUntil([&] { return Stats().deleted_no_response == 1; }, 6000));
  EXPECT_FALSE(appliance.Receive(300).has_value()) << "not sent a third time";
  const ConnMgrStats s = Stats();
  EXPECT_EQ(s.waiting_for_response, 0u);
  // Both the first send and the retransmission count as open requests.
  EXPECT_EQ(s.open_requests, 2u);
  EXPECT_EQ(s.notifications_sent, 2u);
  EXPECT_EQ(pool.FreeCount(), pool.Capacity());
}

TEST_F(ManagerTest, PingIsAnsweredFromTheListenerPortToThePingsSourcePort) {
  StartManager();
  LoopbackSocket pinger(kApplianceIp, 0);
  // The ping comes from an ephemeral port on the appliance's address, not from PORT, and the
  // answer goes back to that port.
  pinger.SendTo(ReplyDatagram(77, MSG_REQUEST).Flag(TLV_PING).Data(), port);
  auto answer = pinger.Receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->from_port, port);
  EXPECT_EQ(answer->bytes[0], 0) << "in the clear";
  EXPECT_EQ(answer->bytes[wire::kMessageTypeOffset], MSG_RESPONSE);
  EXPECT_EQ(answer->reply.m_RequestId, 77u);
  EXPECT_TRUE(answer->reply.IsSeen(TLV_PING));
  // The answer lists the host's adapter addresses; the fake host has only 10.0.0.5.
  EXPECT_EQ(answer->reply.m_IPList, std::vector<uint32_t>{Ip(10, 0, 0, 5)});
  EXPECT_EQ(Stats().notifications_sent, 0u);
  EXPECT_EQ(Stats().responses_received, 0u);
}

TEST_F(ManagerTest, SourceCountBindsMorePortsAndEachConnectionKeepsItsOwn) {
  StartManager();
  constexpr int32_t kCount = 4;
  // A reply with request id 0 carrying TLV_SOURCE_COUNT 4 makes the agent bind PORT to PORT+3.
  appliance.SendTo(ReplyDatagram(0).U32(TLV_SOURCE_COUNT, kCount).Data(), port);
  std::vector<uint16_t> four;
  for (int32_t i = 0; i < kCount; ++i) four.push_back(static_cast<uint16_t>(port + i));
  ASSERT_TRUE(WaitUntil([&] { return mgr->SendSocketPorts() == four; }));

  // Which socket a connection leaves from depends on the agent's port; for the port this
  // test has, pick one local port per socket that the hash can reach.
  std::map<int32_t, uint16_t> local_port_for;  // chosen socket -> a local port choosing it
  // Runs the manager's own hash over 400 local ports. emplace keeps the first local port found for
  // each socket index, and -1 (no socket reaches the target) is skipped.
  for (uint16_t local_port = 50000; local_port < 50400; ++local_port) {
    const int32_t target = ConnectionTargetIndex(Ip(10, 0, 0, 5), local_port, Ip(192, 0, 2, 7), 443, kCount);
    // The source side is the agent's bind address and PORT, the far side the appliance's address
    // and PORT, matching how the sockets are bound and addressed.
    const int32_t chosen = ChooseSourceSocket(Ip(127, 0, 0, 1), port, Ip(127, 0, 0, 2), port, kCount, target);
    if (chosen >= 0) local_port_for.emplace(chosen, local_port);
  }
  ASSERT_GT(local_port_for.size(), 1u) << "the hash reaches more than one socket for port " << port;
  ASSERT_TRUE(local_port_for.count(0) != 0) << "socket 0 is reachable";
  for (const auto& [chosen, local_port] : local_port_for) {
    Enqueue(OP_OPEN, local_port);
    Received r = Notification();
    // Socket i is bound at PORT + i, the same offset ChooseSourceSocket returns.
    const uint16_t source = static_cast<uint16_t>(port + chosen);
    EXPECT_EQ(r.from_port, source) << local_port;
    // The lines name the source port the datagram left from, PORT itself for socket 0.
    const std::string shown = "KestavoPkg: 127.0.0.1:" + std::to_string(source) + " -> 127.0.0.2:";
    EXPECT_TRUE(WaitUntil([&] { return log.Has("ClientPkg: 10.0.0.5:" + std::to_string(local_port) + " -> 192.0.2.7:443 " + shown); }))
        << local_port;
    EXPECT_TRUE(WaitUntil([&] { return log.Has("sent to 127.0.0.2:" + std::to_string(port) + " from 127.0.0.1:" + std::to_string(source)); }))
        << local_port;
  }

  // An element too short for a value means a count of 1: the extra sockets close.
  appliance.SendTo(ReplyDatagram(0).Raw(TLV_SOURCE_COUNT, {0, 1}).Data(), port);
  ASSERT_TRUE(WaitUntil([&] { return mgr->SendSocketPorts() == std::vector<uint16_t>{port}; }));
  EXPECT_EQ(mgr->SourceCount(), 1);
  Enqueue(OP_OPEN, 50126);
  EXPECT_EQ(Notification().from_port, port);
}

TEST_F(ManagerTest, SourceCountIsCappedAndSocketsBoundBeforeAFailedBindStay) {
  StartManager();
  {
    // Port+2 is taken: the sockets before it stay, the count is what was asked.
    LoopbackSocket blocker(kAgentIp, static_cast<uint16_t>(port + 2));
    appliance.SendTo(ReplyDatagram(0).U32(TLV_SOURCE_COUNT, 4).Data(), port);
    ASSERT_TRUE(WaitUntil([&] { return log.Has("Failed to bind UTM socket Error:'10048'"); })) << log.Text();
    EXPECT_EQ(mgr->SendSocketPorts(), (std::vector<uint16_t>{port, static_cast<uint16_t>(port + 1)}));
    // The count reported is the one asked for, not the two sockets bound.
    EXPECT_EQ(mgr->SourceCount(), 4);
  }
  appliance.SendTo(ReplyDatagram(0).U32(TLV_SOURCE_COUNT, 4).Data(), port);
  // With PORT+2 free, the same request now binds all four.
  ASSERT_TRUE(WaitUntil([&] { return mgr->SendSocketPorts().size() == 4; }));

  // A forged or hostile count binds at most the maximum (fewer when some port is taken).
  appliance.SendTo(ReplyDatagram(0).U32(TLV_SOURCE_COUNT, 0x7FFFFFFF).Data(), port);
  ASSERT_TRUE(WaitUntil([&] { return mgr->SourceCount() == 256; }));
  EXPECT_TRUE(log.Has("SourceCount 2147483647 is above the maximum of 256; 256 source ports are used"));
  const std::vector<uint16_t> ports = mgr->SendSocketPorts();
  // At least the four bound before; fewer than 256 when some port in the range is in use on this
  // machine.
  EXPECT_GE(ports.size(), 4u);
  EXPECT_LE(ports.size(), 256u);
  // The check requires the ports to run on from PORT without a gap, the layout that
  // ChooseSourceSocket's port + i assumes.
  for (size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(ports[i], static_cast<uint16_t>(port + i)) << i;

  appliance.SendTo(ReplyDatagram(0).U32(TLV_SOURCE_COUNT, 1).Data(), port);
  // A count of 1 closes every extra socket, leaving the listener.
  ASSERT_TRUE(WaitUntil([&] { return mgr->SendSocketPorts() == std::vector<uint16_t>{port}; }));
}

TEST_F(ManagerTest, ListenerIgnoresStrangersAndSurvivesBadDatagrams) {
  StartManager();
  Enqueue(OP_OPEN);
  const uint32_t id = Notification().reply.m_RequestId;
  ASSERT_TRUE(WaitUntil([&] { return Stats().waiting_for_response == 1; }));
  const Bytes ack = ReplyDatagram(id).Session(kSession).Data();

  LoopbackSocket stranger("127.0.0.3", 0);
  stranger.SendTo(ack, port);
  ASSERT_TRUE(WaitUntil([&] { return log.Has("not the UTM's address"); }));
  EXPECT_EQ(Stats().waiting_for_response, 1u) << "a stranger's acknowledgement releases nothing";

  // Eight bytes hold only an initialisation block and no header, so the reply is counted as bad.
  appliance.SendTo(Bytes(8, 0), port);
  ASSERT_TRUE(WaitUntil([&] { return Stats().bad_responses == 1; }));

  // 1500 bytes exceeds the 1024-byte receive buffer, so the read fails instead of yielding a
  // datagram.
  appliance.SendTo(Bytes(1500, 0), port);
  ASSERT_TRUE(WaitUntil([&] { return log.Has("UTMlistner ReadError code:'10040'"); }));

  // The original acknowledgement still releases the record, showing that none of the above stopped
  // the listener.
  appliance.SendTo(ack, port);
  ASSERT_TRUE(WaitUntil([&] { return Stats().responses_received == 1; })) << "the listener still runs";
  EXPECT_EQ(Stats().waiting_for_response, 0u);
  EXPECT_EQ(Stats().bad_responses, 1u);
}

TEST_F(ManagerTest, DatagramsFromOtherHostsGiveOneLineThenOneSummaryAMinute) {
  StartManager();
  LoopbackSocket stranger("127.0.0.3", 0);
  const Bytes junk(40, 7);
  auto burst = [&](int datagrams, uint32_t bad_after) {
    for (int i = 0; i < datagrams; ++i) stranger.SendTo(junk, port);
    // The appliance's bad datagram arrives after the burst: once it is counted, the listener has seen all.
    appliance.SendTo(Bytes(8, 0), port);
    ASSERT_TRUE(WaitUntil([&] { return Stats().bad_responses == bad_after; }));
  };
  // Of 100 stranger datagrams only the first is named; the other 99 are counted for the summary.
  burst(100, 1);
  EXPECT_EQ(log.Count("not the UTM's address"), 1u) << "the first datagram only";
  EXPECT_FALSE(log.Has("more datagrams not from the UTM's address"));

  clock.Advance(60);  // the retransmit thread writes the summary of the rest within its 2 s scan
  ASSERT_TRUE(WaitUntil([&] { return log.Has("Ignored 99 more datagrams not from the UTM's address '127.0.0.2'"); }));
  // All 50 of the second burst are only counted, since the single named line was already written.
  burst(50, 2);
  clock.Advance(60);
  ASSERT_TRUE(WaitUntil([&] { return log.Has("Ignored 50 more datagrams"); }));
  EXPECT_EQ(log.Count("not the UTM's address"), 1u);
  EXPECT_EQ(log.Count("more datagrams not from the UTM's address"), 2u);
}

// More acknowledgements at once than the system's default receive buffer holds (about 256).
struct BurstTest : ManagerTest {
  // 3000 records, each acknowledged by its own datagram.
  static constexpr int kRecords = 3000;
  BurstTest() : ManagerTest(kRecords + 8) {}
};

TEST_F(BurstTest, BurstOfAcknowledgementsReturnsEveryRecordToThePool) {
  StartManager();
  // With a smaller buffer the system could drop acknowledgements, so the pool check below would
  // not hold.
  if (log.Has("UTM Listner receive buffer is")) GTEST_SKIP() << "the system granted a smaller receive buffer";
  for (int i = 0; i < kRecords; ++i) Enqueue(OP_OPEN, static_cast<uint16_t>(20000 + i));
  ASSERT_TRUE(WaitUntil([&] { return Stats().waiting_for_response == kRecords; }, 20000));
  // Request ids are taken one after another, so the 3000 opens hold the 3000 ids just below the
  // next one.
  const uint32_t first_id = mgr->NextRequestId() - kRecords;

  // Sent as fast as the loop goes while the listener, logging each reply, falls behind.
  std::vector<Bytes> acks;
  for (uint32_t id = first_id; id < first_id + kRecords; ++id) acks.push_back(ReplyDatagram(id).Session(kSession).Data());
  // Built first, then sent back to back, so they arrive faster than the listener logs them.
  for (const Bytes& ack : acks) appliance.SendTo(ack, port);

  EXPECT_TRUE(WaitUntil([&] { return pool.FreeCount() == pool.Capacity(); }, 20000))
      << pool.Capacity() - pool.FreeCount() << " records still out";
  EXPECT_EQ(Stats().responses_received, static_cast<uint32_t>(kRecords));
  EXPECT_EQ(Stats().waiting_for_response, 0u);
}

TEST_F(ManagerTest, StopWithAnUnreachableApplianceReleasesEveryRecord) {
  CurrentConfig().m_IP = "utm.invalid";  // never resolves: every send fails
  StartManager(false);
  for (int i = 0; i < 20; ++i) Enqueue(OP_OPEN, static_cast<uint16_t>(50000 + i));
  ASSERT_TRUE(WaitUntil([&] { return Stats().open_requests == 20; }));
  // Every send failed, so the records count as open requests but none as sent.
  EXPECT_EQ(Stats().notifications_sent, 0u);
  EXPECT_TRUE(log.Has("failed to convert hostname to a IP"));
  EXPECT_TRUE(log.Has("sendto 0.0.0.0:" + std::to_string(port) + " failed [10049]"));
  // Enqueued last so some may still sit in the queue when Stop runs; Stop must return them too.
  for (int i = 0; i < 5; ++i) Enqueue(OP_OPEN);  // some may still be queued at stop

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mgr->Stop(), 0u);
  // Three waits of at most 5 s each bound the stop; this guards against a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  // Every record, queued or waiting, is back in the pool, and both counts are 0.
  EXPECT_EQ(pool.FreeCount(), pool.Capacity());
  EXPECT_EQ(Stats().waiting_for_response, 0u);
  EXPECT_EQ(Stats().queue_pending, 0u);
  EXPECT_TRUE(log.Has("ConMgr::Stopping Retrans thread .."));
  EXPECT_FALSE(log.Has("did not end in time"));
}

TEST_F(ManagerTest, StopWaitsForADispatcherHeldPastFiveSecondsAndFreesNothingUnderIt) {
  // Wraps the fixture's directory so the dispatcher blocks in its first lookup.
  HeldAccountLookup held(accounts);
  StartManagerWith(held);
  Enqueue(OP_OPEN);
  ASSERT_TRUE(held.entered.Wait(5000)) << "the dispatcher is in the account lookup";
  std::thread directory([&] {
    // 6.5 s outlasts Stop's first 5 s wait, so the still-waiting line is written exactly once.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    held.release.Set();
  });

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mgr->Stop(), 0u);
  // At least 6 s shows Stop waited for the dispatcher instead of giving up after 5 s.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(6000)) << "waited for the dispatcher";
  directory.join();
  EXPECT_EQ(log.Count("ConMgr::Dispatcher has not ended after 5 s; still waiting for it"), 1u) << log.Text();
  EXPECT_TRUE(log.Has("ConMgr::Stopping Retrans thread .."));
  // The record the dispatcher held came back before the queue and table were emptied;
  // the manager is destroyed only now, after its threads (the address sanitizer checks this).
  mgr.reset();
  EXPECT_EQ(pool.FreeCount(), pool.Capacity());
}

}  // namespace
