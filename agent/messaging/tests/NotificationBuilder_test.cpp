/*
 * Drives CConnectionCacheMgr's message builders and checks the datagrams byte for byte or element
 * by element. The fixture wires the manager to a 64-record TestPool, a real session table, fake
 * account, session, host and clock services, and a FakeSender that copies each datagram and
 * returns its record to the pool. A test fills a record, Build hands it to BuildNotification and
 * reads back what the sender got, and the Elements helpers split the element area into type,
 * length and value for checking. When each test ends the fixture clears the manager's queue and
 * checks that every record is back in the pool.
 */
#include <gtest/gtest.h>

#include <vector>

#include "agent/core/SessionTable.h"
#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/messaging/DataQueue.h"
#include "agent/messaging/UserToID.h"
#include "agent/messaging/Wire.h"
#include "agent/messaging/tests/TestPool.h"
#include "agent/core/HostFacts.h"
#include "platform/clock.h"
#include "platform/sessions.h"
#include "platform/testing/FakeAccountLookup.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeSessionInfo.h"

namespace {

using kestavo_test::LogCapture;
using kestavo_test::TestPool;
using kestavo_test::VerboseLogging;
using Bytes = std::vector<uint8_t>;

// What the builder handed to the sender; the record goes back to the pool as a sender
// that does not track it would do.
struct SentMessage {
  // Copied out of the builder's pointer, so the test does not depend on that memory after Send
  // returns.
  Bytes datagram;
  bool encrypt = false;
  bool track = false;
  // Read from the record before it goes back to the pool.
  uint32_t kind = 0;
};

// Releases each record as soon as it is sent and always reports success, so nothing handed to Send
// may be touched afterwards.
class FakeSender : public INotificationSender {
 public:
  explicit FakeSender(ISendDataOwner& pool) : m_pool(pool) {}
  uint32_t Send(uint8_t* datagram, uint32_t length, bool encrypt, send_data_t* record, bool track) override {
    sent.push_back({Bytes(datagram, datagram + length), encrypt, track, record->kind});
    m_pool.ReleaseSendData(record);
    return 0;
  }
  std::vector<SentMessage> sent;

 private:
  ISendDataOwner& m_pool;
};

struct Element {
  uint16_t type;
  Bytes value;
};

// Walks big-endian 16-bit type and length pairs from wire::kElementsOffset, each followed by its
// value, until fewer than four bytes remain; the check below catches trailing bytes that form no
// whole element.
std::vector<Element> Elements(const Bytes& d) {
  std::vector<Element> out;
  size_t at = wire::kElementsOffset;
  while (at + 4 <= d.size()) {
    uint16_t type = wire::GetU16(&d[at]);
    uint16_t length = wire::GetU16(&d[at + 2]);
    out.push_back({type, Bytes(d.begin() + at + 4, d.begin() + at + 4 + length)});
    at += 4 + length;
  }
  EXPECT_EQ(at, d.size()) << "elements fill the datagram exactly";
  return out;
}

std::vector<uint16_t> Types(const Bytes& d) {
  std::vector<uint16_t> types;
  for (const Element& e : Elements(d)) types.push_back(e.type);
  return types;
}

std::string Text(const Element& e) { return std::string(e.value.begin(), e.value.end()); }
uint32_t RequestId(const Bytes& d) { return wire::GetU32(&d[wire::kRequestIdOffset]); }
// The session element comes last and its first byte is the connection type: 0 for a user, 1 for a
// non-user connection.
uint8_t ConnectionType(const Bytes& d) { return Elements(d).back().value.at(0); }

constexpr const char* kAlice = "S-1-22-1-1000";    // domain user CORP\alice
constexpr const char* kBob = "S-1-22-1-1001";      // local user
constexpr const char* kCarol = "S-1-22-1-1002";    // local user, domain spelled differently
constexpr const char* kService = "S-1-22-1-998";   // service account
constexpr const char* kSystem = "S-1-5-18";
// Never added to the account lookup, so resolving it fails.
constexpr const char* kUnmapped = "S-1-22-1-4000";
constexpr const char* kJana = "S-1-22-1-1003";      // local user of a host named with letters beyond ASCII
constexpr const char* kJurgen = "S-1-22-1-1004";    // domain user named with letters beyond ASCII

struct BuilderTest : public ::testing::Test {
  // Local users carry the host's name TERMHOST as their domain; the third account differs from it
  // only in case.
  BuilderTest() {
    accounts.Add(kAlice, "alice", "CORP", platform::AccountType::User);
    accounts.Add(kBob, "bob", "TERMHOST", platform::AccountType::User);
    accounts.Add(kCarol, "carol", "TermHost", platform::AccountType::User);
    accounts.Add(kService, "postgres", "TERMHOST", platform::AccountType::ServiceAccount);
    accounts.Add(kSystem, "SYSTEM", "NT AUTHORITY", platform::AccountType::WellKnownGroup);
    host.computerName = "TERMHOST";
    host.adapterAddresses = {0x0A000005};
    mgr.SetLogger(log.Logger());
    users.SetLogger(log.Logger());
  }
  // Clear hands leftover records back to the pool before the check.
  ~BuilderTest() override {
    queue.Clear();
    EXPECT_TRUE(pool.AllFree()) << "every record went back to the pool";
  }

  send_data_t* Connection(const char* sid, uint32_t session, uint32_t op = OP_OPEN) {
    send_data_t* r = pool.AllocSendData();
    r->kind = SEND_CONNECTION;
    r->op = op;
    r->protocol = WIRE_PROTO_TCP;
    r->local_ip = 0x0A000005;
    r->local_port = 50123;
    r->remote_ip = 0xC0000207;
    r->remote_port = 443;
    r->session_id = session;
    r->owner_sid = CSid::FromText(sid);
    return r;
  }
  // Returns the last datagram the sender got, so it needs BuildNotification to have sent one.
  const SentMessage& Build(send_data_t* r) {
    EXPECT_EQ(mgr.BuildNotification(r), 0u);
    return sender.sent.back();
  }

  VerboseLogging verbose;
  LogCapture log;
  TestPool pool{64};
  CSessionTable sessions;
  platform::FakeAccountLookup accounts;
  platform::FakeSessionInfo sessionInfo;
  platform::FakeHostInfo host;
  platform::FakeClock clock;
  FakeSender sender{pool};
  // Members initialise in declaration order, so the pool, session table, fakes and sender exist
  // before the manager, and users and queue, which refer into it, come after.
  CConnectionCacheMgr mgr{ConnectionCacheDeps{pool, sessions, accounts, sessionInfo, host, clock}, sender};
  CUserToID& users = mgr.Users();
  CDataQueue& queue = mgr.Queue();
};

TEST_F(BuilderTest, OpenNotificationOfDomainUserByteForByte) {
  const SentMessage& m = Build(Connection(kAlice, 3));
  EXPECT_TRUE(m.encrypt);
  EXPECT_TRUE(m.track);
  // The length field, 64, counts only the elements: 9 + 8 + 5 + 6 + 5 + 8 + 8 + 6 + 9 bytes with
  // their 4-byte headers. In TLV_PROT_OP the operation sits in the high nibble and the protocol in
  // the low one.
  const Bytes expected_after_iv = {
      2, 0, 0, 64, 0, 0, 0, 1, 0xDE, 0xAD, 0xBE, 0xEF,    // header: version, type, length, id 1, signature
      0, 2, 0, 5, 'a', 'l', 'i', 'c', 'e',                // TLV_USER_NAME
      0, 3, 0, 4, 'C', 'O', 'R', 'P',                     // TLV_DOMAIN_NAME
      0, 1, 0, 1, 0x01,                                   // TLV_PROT_OP: open, TCP
      0, 4, 0, 2, 0xC3, 0xCB,                             // TLV_PORT 50123
      0, 5, 0, 1, 1,                                      // TLV_NUM_IPS
      0, 6, 0, 4, 10, 0, 0, 5,                            // TLV_IP
      0, 9, 0, 4, 192, 0, 2, 7,                           // TLV_DEST_IP
      0, 10, 0, 2, 0x01, 0xBB,                            // TLV_DEST_PORT 443
      0, 12, 0, 5, 0, 0, 0, 0, 3,                         // TLV_SESSION_ID: user, session 3
  };
  // Eight bytes of initialisation block come before the 12-byte header.
  ASSERT_EQ(m.datagram.size(), 8 + expected_after_iv.size());
  EXPECT_EQ(m.datagram[0], 1) << "random initialisation block";
  EXPECT_EQ(Bytes(m.datagram.begin() + 8, m.datagram.end()), expected_after_iv);
}

TEST_F(BuilderTest, ElementOrderOfEveryMessageKind) {
  host.adapterAddresses = {0x0A000001, 0x7F000001, 0x0A000002, 0x0A000003, 0x0A000004, 0x0A000005, 0x0A000006,
                           0x0A000007, 0x0A000008, 0x0A000009, 0x0A00000A, 0x0A00000B};
  const std::vector<uint16_t> tenIps(10, TLV_IP);
  auto with = [](std::vector<uint16_t> head, const std::vector<uint16_t>& middle, std::vector<uint16_t> tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  // Close of a local user with no known local address and no destination.
  send_data_t* close = Connection(kBob, 3, OP_CLOSE);
  close->protocol = WIRE_PROTO_UDP;
  close->local_ip = 0;
  close->remote_ip = 0;
  const Bytes closeMsg = Build(close).datagram;
  EXPECT_EQ(Types(closeMsg), with({2, 11, 1, 4, 5}, tenIps, {12}));
  std::vector<Element> e = Elements(closeMsg);
  EXPECT_EQ(e[2].value, Bytes{0x12}) << "close << 4 | UDP";
  EXPECT_EQ(e[4].value, Bytes{10});
  EXPECT_EQ(e[5].value, (Bytes{10, 0, 0, 1}));
  EXPECT_EQ(e[6].value, (Bytes{10, 0, 0, 2})) << "127.0.0.1 left out";
  EXPECT_EQ(e[14].value, (Bytes{10, 0, 0, 10})) << "only the first ten";

  // Log-off of a domain user: no port or address elements.
  ASSERT_EQ(mgr.SendLogoffNotification(4, "dave", "CORP"), 0u);
  send_data_t* logoff = queue.Dequeue();
  ASSERT_NE(logoff, nullptr);
  EXPECT_EQ(logoff->op, OP_CLOSE);
  const SentMessage& logoffMsg = Build(logoff);
  // Name, domain, element 14 and session: no port, address or protocol elements.
  EXPECT_EQ(Types(logoffMsg.datagram), (std::vector<uint16_t>{2, 3, 14, 12}));
  EXPECT_TRUE(logoffMsg.encrypt);
  EXPECT_TRUE(logoffMsg.track) << "the sender decides; a log-off is not an open";
  EXPECT_EQ(Text(Elements(logoffMsg.datagram)[0]), "dave");

  // Resend of a non-user connection taken from the appliance's reply.
  send_data_t* resend = pool.AllocSendData();
  resend->kind = SEND_RESEND;
  resend->op = OP_OPEN;
  resend->protocol = WIRE_PROTO_TCP;
  resend->local_ip = 0x0A000005;
  resend->local_port = 80;
  resend->remote_ip = 0;
  resend->session_id = 7;
  resend->user_name = "svc";
  resend->domain_name = "CORP";
  // Marked non-user, so the connection type is 1 and the name element is 11 even though the record
  // names a domain.
  resend->non_user = 1;
  const Bytes resendMsg = Build(resend).datagram;
  EXPECT_EQ(Types(resendMsg), (std::vector<uint16_t>{2, 11, 1, 4, 5, 6, 12}));
  EXPECT_EQ(ConnectionType(resendMsg), 1);

  // Reset request: 24 bytes in the clear, not tracked.
  send_data_t* reset = pool.AllocSendData();
  reset->kind = SEND_RESET;
  // 24 bytes: an all-zero 8-byte block, the 12-byte header and one 4-byte element of type 15 with
  // no value, hence a length of 4.
  ASSERT_EQ(mgr.BuildResetRequest(reset), 0u);
  const SentMessage& resetMsg = sender.sent.back();
  EXPECT_EQ(resetMsg.datagram.size(), 24u);
  EXPECT_EQ(Bytes(resetMsg.datagram.begin(), resetMsg.datagram.begin() + 8), Bytes(8, 0));
  EXPECT_EQ(Types(resetMsg.datagram), (std::vector<uint16_t>{15}));
  EXPECT_EQ(wire::GetU16(&resetMsg.datagram[wire::kLengthOffset]), 4);
  EXPECT_FALSE(resetMsg.encrypt || resetMsg.track);

  // Ping response: the version text and the host's addresses, in the clear.
  send_data_t* ping = pool.AllocSendData();
  ping->kind = SEND_PING_RESPONSE;
  // A ping response echoes this id and is sent as MSG_RESPONSE.
  ping->request_id = 0x01020304;
  ping->reply_port = 4000;
  ASSERT_EQ(mgr.BuildPingResponse(ping), 0u);
  const SentMessage& pingMsg = sender.sent.back();
  EXPECT_EQ(Types(pingMsg.datagram), with({16, 5}, tenIps, {}));
  EXPECT_EQ(Text(Elements(pingMsg.datagram)[0]), "Version: " + GetAgentVersionText());
  EXPECT_EQ(pingMsg.datagram[wire::kMessageTypeOffset], MSG_RESPONSE);
  EXPECT_EQ(RequestId(pingMsg.datagram), 0x01020304u);
  EXPECT_EQ(Bytes(pingMsg.datagram.begin(), pingMsg.datagram.begin() + 8), Bytes(8, 0));
  EXPECT_FALSE(pingMsg.encrypt || pingMsg.track);

  // For every kind the length field excludes the 8-byte block and the 12-byte header, hence size
  // minus 20.
  for (const SentMessage& m : sender.sent) {
    EXPECT_EQ(wire::GetU16(&m.datagram[wire::kLengthOffset]), m.datagram.size() - 20) << m.kind;
    EXPECT_EQ(m.datagram[wire::kVersionOffset], 2) << m.kind;
    EXPECT_EQ(wire::GetU32(&m.datagram[wire::kSignatureOffset]), 0xDEADBEEFu) << m.kind;
  }
}

// The owner's account decides the message: a user whose domain is not the host name is a domain
// user (element 3) and is cached for its session; a user whose domain matches the host name
// regardless of case is local (element 11) and cached too; service, well-known and unresolved
// owners become non-user connections with element 11 and no cache entry.
TEST_F(BuilderTest, OwnerDecidesNameElementConnectionTypeAndCache) {
  struct Case {
    const char* name;
    const char* sid;
    uint16_t nameElement;
    std::string domainText;
    uint8_t connectionType;
    bool cached;
  };
  const Case cases[] = {
      {"domain user", kAlice, TLV_DOMAIN_NAME, "CORP", 0, true},
      {"local user", kBob, TLV_SERVER_NAME, "TERMHOST", 0, true},
      {"local user, domain in other case", kCarol, TLV_SERVER_NAME, "TermHost", 0, true},
      {"service account", kService, TLV_SERVER_NAME, "TERMHOST", 1, false},
      {"local system", kSystem, TLV_SERVER_NAME, "NT AUTHORITY", 1, false},
      {"unmapped owner", kUnmapped, TLV_SERVER_NAME, "", 1, false},
  };
  // Each case takes its own session so FindUser sees only that case's entry.
  uint32_t session = 10;
  for (const Case& c : cases) {
    const Bytes d = Build(Connection(c.sid, session)).datagram;
    std::vector<Element> e = Elements(d);
    EXPECT_EQ(e[1].type, c.nameElement) << c.name;
    EXPECT_EQ(Text(e[1]), c.domainText) << c.name;
    EXPECT_EQ(ConnectionType(d), c.connectionType) << c.name;
    std::string user, domain;
    bool acknowledged = false;
    EXPECT_EQ(users.FindUser(session, user, domain, acknowledged), c.cached) << c.name;
    ++session;
  }
  // The logged names are lower-cased; the names sent keep their case.
  EXPECT_TRUE(log.Has("KestavoPkt: Domain User:'alice' Domain Name:'corp'"));
  EXPECT_TRUE(log.Has("KestavoPkt: Local User:'carol' Server Name:'termhost'"));
  EXPECT_TRUE(log.Has("KestavoPkt: Non User Connection:'postgres' ServerName:'termhost'"));
}

// Case is ignored beyond ASCII too: Ž and Ü match their other-case forms, both in the host name
// and in the session 0 user.
TEST_F(BuilderTest, NamesBeyondAsciiCompareWithoutRegardToCase) {
  host.computerName = "ŽILINA-TS";  // read when the manager first needs it
  accounts.Add(kJana, "jana", "Žilina-ts", platform::AccountType::User);
  accounts.Add(kJurgen, "JÜRGEN", "MÜNCHEN", platform::AccountType::User);
  // Session 0's stored user differs from the account name only in case.
  sessions.SetSessionUser(0, "jürgen", "MÜNCHEN");
  struct Case {
    const char* name;
    const char* sid;
    uint32_t session;
    uint16_t nameElement;
    std::string domainText;
    uint8_t connectionType;
  };
  const Case cases[] = {
      {"local user, host name in other case", kJana, 10, TLV_SERVER_NAME, "Žilina-ts", 0},
      {"domain user", kJurgen, 11, TLV_DOMAIN_NAME, "MÜNCHEN", 0},
      {"the session 0 user in other case", kJurgen, 0, TLV_DOMAIN_NAME, "MÜNCHEN", 0},
      {"another user of session 0", kJana, 0, TLV_SERVER_NAME, "Žilina-ts", 1},
  };
  for (const Case& c : cases) {
    const Bytes d = Build(Connection(c.sid, c.session)).datagram;
    std::vector<Element> e = Elements(d);
    EXPECT_EQ(e[1].type, c.nameElement) << c.name;
    EXPECT_EQ(Text(e[1]), c.domainText) << c.name;
    EXPECT_EQ(ConnectionType(d), c.connectionType) << c.name;
  }
  EXPECT_TRUE(log.Has("KestavoPkt: Local User:'jana' Server Name:'žilina-ts'")) << log.Text();
  EXPECT_TRUE(log.Has("KestavoPkt: Domain User:'JÜRGEN' Domain Name:'münchen'")) << log.Text();
  EXPECT_EQ(log.Count("as non user connection"), 1u) << "only jana at session 0";
}

// Acknowledgement changes the log line but not the elements; RemoveAll clears it, so the next
// build logs as unacknowledged again.
TEST_F(BuilderTest, AcknowledgedSessionOnlyChangesTheLogLine) {
  const Bytes first = Build(Connection(kAlice, 3)).datagram;
  EXPECT_EQ(log.Count("KestavoPkt: No Ack Rcvd from UTM for:'alice@CORP'"), 1u);
  ASSERT_EQ(users.MarkAcknowledged(3), 0u);
  const Bytes second = Build(Connection(kAlice, 3)).datagram;
  EXPECT_EQ(log.Count("KestavoPkt: UTM knows SessionID for:'alice@CORP'"), 1u);
  EXPECT_EQ(Types(first), Types(second));
  users.RemoveAll();  // the appliance was reset
  Build(Connection(kAlice, 3));
  EXPECT_EQ(log.Count("KestavoPkt: No Ack Rcvd from UTM for:'alice@CORP'"), 2u);
}

// A session 0 owner is compared with the session 0 user, taken from the table or, failing that,
// from the session query, which also stores it; a different user or a failed query makes the
// message a non-user connection.
TEST_F(BuilderTest, SessionZeroOwnerAgainstTheSessionZeroUser) {
  struct Case {
    const char* name;
    bool inTable;             // session 0 already in the session table as `zeroUser`
    bool queryWorks;          // otherwise the session query answers `zeroUser`
    const char* zeroUser;
    uint8_t connectionType;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"found and equal", true, false, "ALICE", 0, {}},
      {"found and other", true, false, "bob", 1,
       {"Detected 'alice@CORP' as non user connection. User At Session '0' is:'bob'."}},
      {"not found, query fails", false, false, "", 1,
       {"Could not find user at SessioId:'0'.Service may not be able to load fully when user with zero SessionID "
        "was logged on. PktUser:'alice@CORP'",
        "Quering  for userInfo at session:'0'", "Failed to Get DomainName From SessionID Error:'2'",
        "Failed to Get UserName From SessionID Error:'2'",
        "Sending request as a NON user Conn. So that UTM would allow it."}},
      {"not found, added, equal", false, true, "alice", 0, {"Adding User 'alice@CORP' at Session:'0'."}},
      {"not found, added, other", false, true, "bob", 1,
       {"Adding User 'bob@TERMHOST' at Session:'0'.",
        "Detected 'alice@CORP' as non user connection. User At Session '0' is:'bobTERMHOST'."}},
  };
  for (const Case& c : cases) {
    LogCapture caseLog;
    // A fresh log per case, so each case's expected lines are checked on their own.
    mgr.SetLogger(caseLog.Logger());
    std::string user, domain;
    (void)sessions.RemoveSessionUser(0, user, domain);
    sessionInfo.RemoveSession(0);
    if (c.inTable) sessions.SetSessionUser(0, c.zeroUser, "CORP");
    if (c.queryWorks) sessionInfo.SetSession(0, {c.zeroUser, c.zeroUser == std::string("bob") ? "TERMHOST" : "CORP", ""});

    const Bytes d = Build(Connection(kAlice, 0)).datagram;
    EXPECT_EQ(ConnectionType(d), c.connectionType) << c.name;
    EXPECT_EQ(Elements(d)[1].type, c.connectionType ? TLV_SERVER_NAME : TLV_DOMAIN_NAME) << c.name;
    for (const std::string& line : c.lines) EXPECT_TRUE(caseLog.Has(line)) << c.name << ": " << line;
    if (c.lines.empty()) {
      // The equal case must log nothing about session 0.
      EXPECT_FALSE(caseLog.Has("Session '0'")) << c.name;
    }
    if (c.queryWorks) {
      ASSERT_EQ(sessions.LookupSessionUser(0, user, domain), 0u) << c.name << ": session 0 stored";
      EXPECT_EQ(user, c.zeroUser) << c.name;
    }
  }
}

// QuerySessionZeroUser runs the user query even after the domain query fails and returns the code
// of the last failure: 5 when only the domain query fails, 1332 once the user query fails too.
TEST_F(BuilderTest, SessionZeroQueryTriesBothAndReportsTheLastFailure) {
  sessionInfo.SetSession(0, {"alice", "CORP", ""});
  sessionInfo.FailDomainQueries(5);
  std::string user, domain;
  EXPECT_EQ(mgr.QuerySessionZeroUser(user, domain), 5u);
  EXPECT_EQ(user, "alice") << "the user query ran after the failed domain query";
  sessionInfo.FailUserQueries(1332);
  EXPECT_EQ(mgr.QuerySessionZeroUser(user, domain), 1332u);
  EXPECT_TRUE(log.Has("Failed to Get DomainName From SessionID Error:'5'"));
  EXPECT_TRUE(log.Has("Failed to Get UserName From SessionID Error:'1332'"));
}

// Ids count from 1 and are taken by reset requests and new notifications; a ping response uses the
// request's own id.
TEST_F(BuilderTest, RequestIdsFollowBuildOrderAndRetransmissionsKeepTheirs) {
  send_data_t* reset = pool.AllocSendData();
  reset->kind = SEND_RESET;
  mgr.BuildResetRequest(reset);
  EXPECT_EQ(RequestId(sender.sent.back().datagram), 1u);

  const Bytes first = Build(Connection(kAlice, 3)).datagram;
  EXPECT_EQ(RequestId(first), 2u);

  send_data_t* ping = pool.AllocSendData();
  ping->kind = SEND_PING_RESPONSE;
  ping->request_id = 900;
  mgr.BuildPingResponse(ping);
  EXPECT_EQ(RequestId(sender.sent.back().datagram), 900u);
  EXPECT_EQ(RequestId(Build(Connection(kBob, 4)).datagram), 3u) << "a ping response takes no id";

  send_data_t* retransmitted = Connection(kAlice, 3);
  retransmitted->request_id = 2;
  // A send count above zero marks a retransmission, which keeps its id and gets a new
  // initialisation block while the rest stays identical.
  retransmitted->send_count = 1;
  const Bytes again = Build(retransmitted).datagram;
  EXPECT_EQ(RequestId(again), 2u);
  EXPECT_NE(Bytes(first.begin(), first.begin() + 8), Bytes(again.begin(), again.begin() + 8))
      << "a fresh initialisation block";
  EXPECT_EQ(Bytes(first.begin() + 8, first.end()), Bytes(again.begin() + 8, again.end()));

  send_data_t* stale = Connection(kAlice, 3);
  stale->request_id = 2;  // left over, but never retransmitted: a new id
  EXPECT_EQ(RequestId(Build(stale).datagram), 4u);
  // Ids 1 to 4 were handed out, so the next is 5.
  EXPECT_EQ(mgr.NextRequestId(), 5u);
}

TEST_F(BuilderTest, LogoffWithoutPoolRecordAndOversizedNamesLoseNothing) {
  std::vector<send_data_t*> taken;
  while (send_data_t* r = pool.AllocSendData()) taken.push_back(r);
  EXPECT_EQ(mgr.SendLogoffNotification(5, "erin", "CORP"), winerr::kNotEnoughMemory);
  EXPECT_TRUE(log.Has("Failed to allocate memory for logoff notification"));
  EXPECT_EQ(queue.Count(), 0u);
  for (send_data_t* r : taken) pool.ReleaseSendData(r);

  ASSERT_EQ(mgr.SendLogoffNotification(5, std::string(9000, 'x'), "CORP"), 0u);
  // Nothing is sent, yet the fixture's destructor still finds this record back in the pool.
  EXPECT_EQ(mgr.BuildNotification(queue.Dequeue()), 0u);
  EXPECT_TRUE(sender.sent.empty()) << "a message that does not fit is not sent cut short";
  EXPECT_TRUE(log.Has("KestavoPkt: Could not build the notification"));
}

}  // namespace
