// What the manager does with each reply, called the way the listener calls it (no sockets).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/core/SessionTable.h"
#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/messaging/tests/ReplyDatagram.h"
#include "agent/messaging/tests/TestPool.h"
#include "platform/clock.h"
#include "platform/sessions.h"
#include "platform/testing/FakeAccountLookup.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeSessionInfo.h"

namespace {

using kestavo_test::LogCapture;
using kestavo_test::ReplyDatagram;
using kestavo_test::TestPool;
using kestavo_test::VerboseLogging;
using Bytes = std::vector<uint8_t>;

// Packs four octets into one 32-bit address, first octet highest. For example, Ip(10, 0, 0, 5) is
// 0x0A000005.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// Handed to the manager as the reply's source port. The ping test checks that it comes back as the
// answer's reply_port.
constexpr uint16_t kPingSourcePort = 47001;

struct ReplyTest : public ::testing::Test {
  ReplyTest() {
    mgr.SetLogger(log.Logger());
    // The outstanding table has to be created before any record is added, so SentOpen depends on
    // this.
    EXPECT_EQ(mgr.Outstanding().Table().CreateTable(), 0u);
  }
  ~ReplyTest() override {
    mgr.Queue().Clear();
    mgr.Outstanding().Table().Clear();
    // Checked only after the queue and table are cleared, so records a test leaves queued or
    // outstanding don't count as leaks. A record released twice or from elsewhere still fails the
    // check.
    EXPECT_TRUE(pool.AllFree()) << "every record went back to the pool";
  }

  // Stands in for an open notification already sent: it sits in the outstanding table under its
  // request id, stamped with the fake clock's time.
  send_data_t* SentOpen(uint32_t request_id) {
    send_data_t* r = pool.AllocSendData();
    r->kind = SEND_CONNECTION;
    r->op = OP_OPEN;
    r->request_id = request_id;
    r->time_sent = clock.NowSeconds();
    mgr.Outstanding().Table().Add(r);
    return r;
  }
  uint32_t Process(const Bytes& datagram) { return mgr.ProcessUTMReply(datagram.data(), datagram.size(), kPingSourcePort); }
  ConnMgrStats Stats() {
    ConnMgrStats s{};
    EXPECT_EQ(mgr.GetStatistics(&s), 0u);
    return s;
  }
  bool Acknowledged(uint32_t session) {
    std::string user, domain;
    bool acknowledged = false;
    // True only when the session is cached and its flag is set. An uncached session reads as not
    // acknowledged.
    return mgr.Users().FindUser(session, user, domain, acknowledged) && acknowledged;
  }
  size_t Outstanding() { return mgr.Outstanding().Table().Count(); }

  // Members are built in declaration order, so verbose logging is on before the logger and the
  // manager exist.
  VerboseLogging verbose;
  LogCapture log;
  // Eight records. The cases below that hold records or count free ones rely on this capacity.
  TestPool pool{8};
  CSessionTable sessions;
  platform::FakeAccountLookup accounts;
  platform::FakeSessionInfo sessionInfo;
  platform::FakeHostInfo host;
  platform::FakeClock clock;
  // Declared last, so it is built from the fakes above and destroyed before them.
  CConnectionCacheMgr mgr{ConnectionCacheDeps{pool, sessions, accounts, sessionInfo, host, clock}};
};

// Id 8 stays outstanding the whole time, which is why the free count after the first reply is
// capacity minus one.
TEST_F(ReplyTest, AcknowledgementReleasesTheNotificationOnceAndCountsEveryReply) {
  SentOpen(7);
  SentOpen(8);
  mgr.Users().AddUser(3, "alice", "CORP");
  const Bytes ack = ReplyDatagram(7).Session(3).Data();

  EXPECT_EQ(Process(ack), 0u);
  EXPECT_EQ(Outstanding(), 1u) << "only id 7 left the table";
  EXPECT_EQ(pool.FreeCount(), pool.Capacity() - 1);
  EXPECT_EQ(Stats().responses_received, 1u);
  EXPECT_TRUE(Acknowledged(3));

  // Processing the same acknowledgement again still returns 0 and is counted, but nothing is
  // released twice.
  EXPECT_EQ(Process(ack), 0u) << "an id no longer in the table is still an answer";
  EXPECT_EQ(Outstanding(), 1u);
  EXPECT_EQ(Stats().responses_received, 2u);
  EXPECT_EQ(pool.BadReleases(), 0u);

  // "Connection Not Found" is just an acknowledgement.
  EXPECT_EQ(Process(ReplyDatagram(8).Error(TLV_ERR_CONNECTION_NOT_FOUND).Data()), 0u);
  EXPECT_EQ(Outstanding(), 0u);
  EXPECT_EQ(Stats().responses_received, 3u);
}

// The waiting record is queued first, so the two-item check afterwards shows the resend went in
// ahead of it.
TEST_F(ReplyTest, UnknownSessionIdResendsTheNotificationAtTheHeadWithTheCachedUser) {
  SentOpen(9);
  mgr.Users().AddUser(3, "alice", "CORP");
  send_data_t* waiting = pool.AllocSendData();
  waiting->kind = SEND_CONNECTION;
  mgr.Queue().Enqueue(waiting, false);

  // The reply carries two TLV_IP elements and marks the session non_user. The assertions show the
  // resend takes the first address and ignores the non_user mark.
  const Bytes reply = ReplyDatagram(9)
                          .Error(TLV_ERR_UNKNOWN_SESSION_ID)
                          .ProtOp(OP_OPEN, WIRE_PROTO_UDP)
                          .U16(TLV_PORT, 50123)
                          .U32(TLV_IP, Ip(10, 0, 0, 5))
                          .U32(TLV_IP, Ip(10, 0, 0, 6))
                          .U32(TLV_DEST_IP, Ip(192, 0, 2, 7))
                          .U16(TLV_DEST_PORT, 53)
                          .Session(3, true)
                          .Data();
  EXPECT_EQ(Process(reply), 0u);
  EXPECT_EQ(Outstanding(), 0u) << "the answered notification was released";
  // Answering the notification releases id 9, but the responses counter doesn't move.
  EXPECT_EQ(Stats().responses_received, 0u) << "an Unknown SessionID reply is no acknowledgement";
  ASSERT_EQ(mgr.Queue().Count(), 2u);

  // The resend is dequeued first, which proves it went to the head of the queue.
  send_data_t* resend = mgr.Queue().Dequeue();
  EXPECT_EQ(resend->kind, uint32_t{SEND_RESEND});
  EXPECT_EQ(resend->user_name, "alice");
  EXPECT_EQ(resend->domain_name, "CORP");
  EXPECT_EQ(resend->op, uint32_t{OP_OPEN});
  EXPECT_EQ(resend->protocol, WIRE_PROTO_UDP);
  EXPECT_EQ(resend->local_port, 50123);
  EXPECT_EQ(resend->local_ip, Ip(10, 0, 0, 5)) << "the first address";
  EXPECT_EQ(resend->remote_ip, Ip(192, 0, 2, 7));
  EXPECT_EQ(resend->remote_port, 53);
  EXPECT_EQ(resend->session_id, 3u);
  EXPECT_EQ(resend->non_user, 0) << "a resend is always a user connection";
  EXPECT_EQ(resend->send_count, 0) << "sent under a new request id";
  pool.ReleaseSendData(resend);
  EXPECT_EQ(mgr.Queue().Dequeue(), waiting);
  pool.ReleaseSendData(waiting);
  EXPECT_TRUE(log.Has("UTM Resp: Enqueuing Unknown SessionId 3 packet again"));
}

// Each case re-adds alice at session 3, because every failed resend empties the whole user cache.
TEST_F(ReplyTest, UnknownSessionIdThatCannotBeResentEmptiesTheCache) {
  struct Case {
    const char* name;
    Bytes reply;
    // 8 means the whole pool is free. 0 holds every record, so the resend can't get one.
    size_t pool_left;  // free records while the reply is processed
    const char* line;
  };
  const Case cases[] = {
      {"no session element", ReplyDatagram(1).Error(TLV_ERR_UNKNOWN_SESSION_ID).Data(), 8,
       "UTM resp: 'Unknown Session ID' Error."},
      {"session too short", ReplyDatagram(1).Error(TLV_ERR_UNKNOWN_SESSION_ID).Raw(TLV_SESSION_ID, {0, 0}).Data(), 8,
       "UTM resp: 'Unknown Session ID' Error."},
      {"session not cached", ReplyDatagram(1).Error(TLV_ERR_UNKNOWN_SESSION_ID).Session(4).Data(), 8,
       "UTM resp: SessionId '4' cannot be associated to Username in cache"},
      {"no free record", ReplyDatagram(1).Error(TLV_ERR_UNKNOWN_SESSION_ID).Session(3).Data(), 0,
       "UTM Resp: Cannot Enqueue Unknown SessionId 3 packet again"},
  };
  for (const Case& c : cases) {
    mgr.Users().AddUser(3, "alice", "CORP");
    std::vector<send_data_t*> held;
    while (pool.FreeCount() > c.pool_left) held.push_back(pool.AllocSendData());
    // Every case returns 13 rather than 0, whichever of the four reasons stopped the resend.
    EXPECT_EQ(Process(c.reply), 13u) << c.name;
    // The held records are released before the queue is checked, so the pool is whole again for
    // the next case.
    for (send_data_t* r : held) pool.ReleaseSendData(r);
    EXPECT_EQ(mgr.Queue().Count(), 0u) << c.name;
    std::string user, domain;
    bool acknowledged = false;
    EXPECT_FALSE(mgr.Users().FindUser(3, user, domain, acknowledged)) << c.name << ": cache emptied";
    EXPECT_TRUE(log.Has(c.line)) << c.name;
  }
}

// The ping reply also carries a session element and answers id 5. Neither is acted on.
TEST_F(ReplyTest, PingIsAnsweredFirstAndTheRestOfTheReplyIgnored) {
  SentOpen(5);
  send_data_t* waiting = pool.AllocSendData();
  waiting->kind = SEND_CONNECTION;
  mgr.Queue().Enqueue(waiting, false);

  EXPECT_EQ(Process(ReplyDatagram(5).Flag(TLV_PING).Session(3).Data()), 0u);
  EXPECT_EQ(Outstanding(), 1u) << "the acknowledgement in a ping is not used";
  EXPECT_EQ(Stats().responses_received, 0u);
  send_data_t* answer = mgr.Queue().Dequeue();
  ASSERT_NE(answer, nullptr);
  // The answer comes out ahead of the record queued earlier, so a ping response goes to the head.
  EXPECT_EQ(answer->kind, uint32_t{SEND_PING_RESPONSE});
  EXPECT_EQ(answer->request_id, 5u);
  EXPECT_EQ(answer->reply_port, kPingSourcePort);
  pool.ReleaseSendData(answer);
  // The second dequeue is the waiting record, which is handed back here.
  pool.ReleaseSendData(mgr.Queue().Dequeue());

  // Without a free record the ping goes unanswered, and that is no failure.
  std::vector<send_data_t*> held;
  while (send_data_t* r = pool.AllocSendData()) held.push_back(r);
  // Every record is held, so the manager can't build an answer. It still returns 0 and queues
  // nothing.
  EXPECT_EQ(Process(ReplyDatagram(6).Flag(TLV_PING).Data()), 0u);
  EXPECT_EQ(mgr.Queue().Count(), 0u);
  EXPECT_TRUE(log.Has("Failed to allocate memory for Ping Response "));
  for (send_data_t* r : held) pool.ReleaseSendData(r);
}

TEST_F(ReplyTest, ResetEmptiesOnlyTheUserCache) {
  SentOpen(11);
  mgr.Users().AddUser(3, "alice", "CORP");
  // A subnet is learned first so the test can show that a reset keeps it.
  EXPECT_EQ(Process(ReplyDatagram(1).Error(TLV_ERR_DEST_ROUTE_LOCAL).Subnet(Ip(10, 1, 0, 0), Ip(255, 255, 0, 0)).Data()),
            0u);
  EXPECT_EQ(Process(ReplyDatagram(11).Flag(TLV_RESET).Data()), 0u);
  std::string user, domain;
  bool acknowledged = false;
  EXPECT_FALSE(mgr.Users().FindUser(3, user, domain, acknowledged));
  // Id 11 stays outstanding even though the reset reply carries that request id.
  EXPECT_EQ(Outstanding(), 1u);
  EXPECT_TRUE(mgr.IsExcluded(Ip(10, 1, 2, 3)));
}

TEST_F(ReplyTest, DestinationRouteLocalTeachesSubnetsAndRanges) {
  EXPECT_EQ(Process(ReplyDatagram(1).Error(TLV_ERR_DEST_ROUTE_LOCAL).Subnet(Ip(10, 1, 0, 0), Ip(255, 255, 0, 0)).Data()),
            0u);
  EXPECT_EQ(Process(ReplyDatagram(2).Error(TLV_ERR_DEST_ROUTE_LOCAL).Range(Ip(192, 168, 1, 10), Ip(192, 168, 1, 20)).Data()),
            0u);
  // Elements without the error code teach nothing.
  EXPECT_EQ(Process(ReplyDatagram(3).Subnet(Ip(172, 16, 0, 0), Ip(255, 240, 0, 0)).Data()), 0u);
  // All three replies count as responses, including the one without the error code.
  EXPECT_EQ(Stats().responses_received, 3u);
  EXPECT_TRUE(mgr.IsExcluded(Ip(10, 1, 2, 3)));
  EXPECT_FALSE(mgr.IsExcluded(Ip(10, 2, 0, 1)));
  EXPECT_TRUE(mgr.IsExcluded(Ip(192, 168, 1, 10)));
  EXPECT_TRUE(mgr.IsExcluded(Ip(192, 168, 1, 20)));
  EXPECT_FALSE(mgr.IsExcluded(Ip(192, 168, 1, 21)));
  EXPECT_FALSE(mgr.IsExcluded(Ip(172, 16, 1, 1)));
  EXPECT_TRUE(log.Has("UTM:resp Recvd subnet tlv:SubNet: N/w:'10.1.0.0' Mask:'255.255.0.0'"));
  EXPECT_TRUE(log.Has("UTM:resp Recvd range tlv:IP Start:'192.168.1.10' IP End:'192.168.1.20'"));
}

// Each rejected datagram returns 13 and raises bad_responses by exactly one.
TEST_F(ReplyTest, UnparsableDatagramsAreCountedAsBadResponses) {
  SentOpen(5);
  Bytes too_long_length = ReplyDatagram(5).Session(3).Data();
  // Rewrites the length field to 0x0400 (1024), far more than the datagram holds.
  wire::PutU16(&too_long_length[wire::kLengthOffset], 0x0400);
  const struct {
    const char* name;
    Bytes datagram;
  } cases[] = {
      {"initialisation block only", Bytes(8, 0)},
      {"unknown element", ReplyDatagram(5).Raw(18, {1}).Data()},
      {"length beyond the datagram", too_long_length},
  };
  uint32_t bad = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Process(c.datagram), 13u) << c.name;
    EXPECT_EQ(Stats().bad_responses, ++bad) << c.name;
  }
  // Even the reply that carries session 3 under request id 5 leaves id 5 outstanding.
  EXPECT_EQ(Outstanding(), 1u) << "nothing of a rejected reply is acted on";
  EXPECT_EQ(Stats().responses_received, 0u);
  EXPECT_EQ(log.Count("UTM Resp: Failed to parse the response from the UTM"), 3u);
}

}  // namespace
