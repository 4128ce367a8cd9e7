// The address table's open and cleanup handlers, with a fake pool and a fake queue.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "agent/intake/AddressTable.h"
#include "agent/core/tests/LogCapture.h"
#include "config/KestavoConfig.h"
#include "platform/testing/FakeAccountLookup.h"

namespace {

// Host-order values, as SnoopRecord carries them, so they compare directly with the fields the
// table copies into each queued record.
constexpr uint32_t kLocal = 0x0A000005;   // 10.0.0.5
constexpr uint32_t kRemote = 0xC0000207;  // 192.0.2.7
constexpr uint32_t kOther = 0xC6336401;   // 198.51.100.1

// Hands out records from the heap, or none when told to.
class FakePool : public ISendDataOwner {
 public:
  // Returns null while `exhausted` is set, which drives the table's allocation-failure path; `out`
  // counts records handed out and not yet released.
  send_data_t* AllocSendData() override {
    if (exhausted) return nullptr;
    ++out;
    return new send_data_t();
  }
  void ReleaseSendData(send_data_t* record) override {
    --out;
    delete record;
  }
  bool exhausted = false;
  int out = 0;
};

// The connection manager's side: an exclusion list and the queued records.
class FakeTarget : public IConnectionEventTarget {
 public:
  explicit FakeTarget(FakePool& pool) : m_pool(pool) {}
  // Records are owned here once enqueued, so the destructor gives each back to the pool that made
  // it.
  ~FakeTarget() override {
    for (send_data_t* r : queued) m_pool.ReleaseSendData(r);
  }
  // Read live from the set, so a test can add an address partway through and see at which step the
  // table consults it.
  bool IsExcluded(uint32_t remote_ip) override { return excluded.count(remote_ip) != 0; }
  void EnqueueNotification(send_data_t* record) override { queued.push_back(record); }

  std::set<uint32_t> excluded;
  std::vector<send_data_t*> queued;

 private:
  FakePool& m_pool;
};

// The default identifier maps to alice in the fixture, protocol 1 is TCP, and file object 0x1000
// matches Cleanup's default so a plain pair names the same object. Passing a null `sid` leaves
// owner_sid empty, as for a record whose identifier could not be used.
SnoopRecord Open(uint32_t local_ip, uint16_t local_port, uint32_t remote_ip, uint16_t remote_port,
                 const char* sid = "S-1-22-1-1000", uint32_t protocol = 1, uint64_t file_object = 0x1000) {
  SnoopRecord r;
  r.kind = SNOOP_OPEN_ADDRESS;
  r.protocol = protocol;
  r.local_ip = local_ip;
  r.local_port = local_port;
  r.remote_ip = remote_ip;
  r.remote_port = remote_port;
  r.process_id = 4242;
  r.session_id = 3;
  r.file_object = file_object;
  // A failed parse flags a malformed identifier in the test itself rather than in the table.
  if (sid != nullptr) {
    EXPECT_TRUE(SnoopSid::FromText(sid, &r.owner_sid));
  }
  return r;
}

// Only the endpoint and file object are set, since a cleanup record is decoded only up to its file
// object; everything the close reports has to come from the table's entry.
SnoopRecord Cleanup(uint32_t local_ip, uint16_t local_port, uint64_t file_object = 0x1000) {
  SnoopRecord r;
  r.kind = SNOOP_CLEANUP_ADDRESS;
  r.local_ip = local_ip;
  r.local_port = local_port;
  r.file_object = file_object;
  return r;
}

class AddressTableTest : public ::testing::Test {
 protected:
  AddressTableTest() {
    // Needed for the Debug lines checked below; the shared config is reset in the destructor so
    // later tests start quiet.
    CurrentConfig().m_bVerbose = true;  // the handlers' Debug lines are under test too
    m_accounts.Add("S-1-22-1-1000", "alice", "host1", platform::AccountType::User);
    m_accounts.Add("S-1-22-1-1001", "bob", "host1", platform::AccountType::User);
    m_table = std::make_unique<CAddressTable>(m_pool, m_target, m_accounts);
    m_table->SetLogger(m_log.Logger());
  }
  ~AddressTableTest() override { CurrentConfig().m_bVerbose = false; }

  LogCapture m_log;
  platform::FakeAccountLookup m_accounts;
  FakePool m_pool;
  // Declared after m_pool because it holds a reference to it. It is destroyed after m_table and
  // before m_pool, so queued records go back to a pool that still exists.
  FakeTarget m_target{m_pool};
  std::unique_ptr<CAddressTable> m_table;
};

// A cleanup record carries no remote endpoint, owner or session, so the close can only repeat
// these from the entry the open filled in.
TEST_F(AddressTableTest, OpenThenCleanupQueuesOpenAndCloseWithTheSameConnection) {
  m_table->handleOpenAddress(Open(kLocal, 50123, kRemote, 443));
  // Entries are found by local address and port, and the entry persists after cleanup, merely
  // marked not in use, which is why the pointer is still read below.
  const ConnectionInfo* entry = m_table->Find(kLocal, 50123);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->m_bInUse);
  m_table->handleCleanupAddress(Cleanup(kLocal, 50123));
  EXPECT_FALSE(entry->m_bInUse);

  ASSERT_EQ(m_target.queued.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const send_data_t* r = m_target.queued[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r->op, i == 0 ? OP_OPEN : OP_CLOSE);
    EXPECT_EQ(r->kind, SEND_CONNECTION);
    EXPECT_EQ(r->protocol, 1u);
    EXPECT_EQ(r->local_ip, kLocal);
    EXPECT_EQ(r->local_port, 50123);
    EXPECT_EQ(r->remote_ip, kRemote);
    EXPECT_EQ(r->remote_port, 443);
    EXPECT_EQ(r->session_id, 3u);
    // 0 here because alice is registered as a User account.
    EXPECT_EQ(r->non_user, 0);
    EXPECT_EQ(r->owner_sid.Text(), "S-1-22-1-1000");
    EXPECT_EQ(r->owner_sid.AccountName(), "alice");
  }
  EXPECT_TRUE(m_log.Contains("handleOpenAddress: TCP 10.0.0.5:50123 alice@host1 [S-1-22-1-1000] pid = 4242, "
                             "pending = 0, fileobj = 0x1000"));
  EXPECT_TRUE(m_log.Contains("handleOpenAddress: Remote IP Address: '192.0.2.7:443' SessionId: '3'"));
  EXPECT_TRUE(m_log.Contains("handleOpenAddress: Queuing Pkt for Dispatching 10.0.0.5:50123 -> 192.0.2.7:443"));
  EXPECT_TRUE(m_log.Contains("handleCleanupAddress: TCP 10.0.0.5:50123 fileobj = 0x1000"));
  EXPECT_TRUE(m_log.Contains("handleCleanupAddress: Queuing Pkt for Dispatching 10.0.0.5:50123 -> "
                             "192.0.2.7:443, ciRemote(192.0.2.7:443),"));
}

TEST_F(AddressTableTest, WhichConnectionsAreNotified) {
  struct Case {
    const char* name;
    uint32_t local_ip;
    uint32_t remote_ip;
    size_t queued;  // after open and cleanup
  } cases[] = {
      {"host to itself", 0x7F000001, kRemote, 0},
      {"other loopback address", 0x7F000002, kRemote, 2},
      {"any address", 0, kRemote, 2},
      {"excluded destination", kLocal, kOther, 0},
      {"no destination", kLocal, 0, 2},
  };
  m_target.excluded.insert(kOther);
  // Each case gets its own port so no case finds an entry left by the one before.
  uint16_t port = 40000;
  for (const Case& c : cases) {
    const size_t before = m_target.queued.size();
    m_table->handleOpenAddress(Open(c.local_ip, port, c.remote_ip, 443));
    m_table->handleCleanupAddress(Cleanup(c.local_ip, port));
    EXPECT_EQ(m_target.queued.size() - before, c.queued) << c.name;
    ++port;
  }
}

// Exclusion is checked when the connection opens: one that was notified open is also notified
// closed, even if its remote became excluded meanwhile.
TEST_F(AddressTableTest, ExclusionLearnedWhileOpenStillClosesTheConnection) {
  m_table->handleOpenAddress(Open(kLocal, 50123, kOther, 443));
  m_target.excluded.insert(kOther);
  m_table->handleCleanupAddress(Cleanup(kLocal, 50123));
  ASSERT_EQ(m_target.queued.size(), 2u);
  EXPECT_EQ(m_target.queued[1]->op, OP_CLOSE);
}

// A second open on an endpoint in use overwrites the entry, is notified again and logs the old
// file object. The cleanup naming 0x9999 frees the endpoint, so the one naming 0x2000 finds it
// free and queues nothing: three records in all, one entry.
TEST_F(AddressTableTest, SecondOpenOverwritesAndTheCloseCarriesTheSecondOwner) {
  m_table->handleOpenAddress(Open(kLocal, 50123, kRemote, 443, "S-1-22-1-1000", 1, 0x1000));
  m_table->handleOpenAddress(Open(kLocal, 50123, kOther, 8080, "S-1-22-1-1001", 1, 0x2000));
  EXPECT_TRUE(m_log.Contains("handleOpenAddress: 10.0.0.5:50123 is already in use for fileobj 0x1000"));
  // A cleanup naming another address object still frees the endpoint.
  m_table->handleCleanupAddress(Cleanup(kLocal, 50123, 0x9999));
  m_table->handleCleanupAddress(Cleanup(kLocal, 50123, 0x2000));

  ASSERT_EQ(m_target.queued.size(), 3u);
  EXPECT_EQ(m_target.queued[0]->op, OP_OPEN);
  EXPECT_EQ(m_target.queued[1]->op, OP_OPEN);
  const send_data_t* close = m_target.queued[2];
  EXPECT_EQ(close->op, OP_CLOSE);
  EXPECT_EQ(close->remote_ip, kOther);
  EXPECT_EQ(close->remote_port, 8080);
  EXPECT_EQ(close->owner_sid.AccountName(), "bob");
  EXPECT_EQ(m_table->Size(), 1u);
}

// The protocol is not part of the key: the TCP open overwrites the UDP one, the first cleanup
// closes with protocol 1, and the second finds the entry free.
TEST_F(AddressTableTest, TcpAndUdpOnOneEndpointShareTheEntry) {
  m_table->handleOpenAddress(Open(kLocal, 53, kRemote, 53, "S-1-22-1-1000", 2));
  m_table->handleOpenAddress(Open(kLocal, 53, kRemote, 53, "S-1-22-1-1000", 1));
  m_table->handleCleanupAddress(Cleanup(kLocal, 53));
  m_table->handleCleanupAddress(Cleanup(kLocal, 53));
  ASSERT_EQ(m_target.queued.size(), 3u);
  EXPECT_EQ(m_target.queued[0]->protocol, 2u);
  EXPECT_EQ(m_target.queued[2]->protocol, 1u);  // the close repeats the second open
  EXPECT_EQ(m_table->Size(), 1u);
}

// After a reconnection the driver replays what is open: entries it names stay (and are
// notified again), entries in use it does not name closed meanwhile and are closed with
// what their open said; free entries and a driver without a replay close nothing.
TEST_F(AddressTableTest, ReplayEndClosesTheEntriesTheReplayDidNotName) {
  m_table->handleOpenAddress(Open(kLocal, 1000, kRemote, 443));                            // still open
  m_table->handleOpenAddress(Open(kLocal, 1001, kOther, 8080, "S-1-22-1-1001", 1, 0x2000));  // went meanwhile
  m_table->handleOpenAddress(Open(kLocal, 1002, kRemote, 443));                            // closed before
  m_table->handleCleanupAddress(Cleanup(kLocal, 1002));
  // Notified as open now; kRemote is excluded only after this open.
  m_table->handleOpenAddress(Open(kLocal, 1003, kRemote, 443));  // excluded since: still open, not told again
  m_target.excluded.insert(kRemote);
  // With no replay begun, EndReplay closes nothing and reports 0.
  EXPECT_EQ(m_table->EndReplay(), 0u) << "an end without a begin";
  const size_t before = m_target.queued.size();

  // Ports 1000 and 1003 are named again but kRemote is now excluded, so only 1004 queues an open.
  // Port 1001 is in use and not named, so it is the single entry closed, with bob and the remote
  // from its original open; 1002 was already free.
  m_table->BeginReplay();
  m_table->handleOpenAddress(Open(kLocal, 1000, kRemote, 443));
  m_table->handleOpenAddress(Open(kLocal, 1003, kRemote, 443));
  m_table->handleOpenAddress(Open(kLocal, 1004, kOther, 53));  // opened meanwhile
  EXPECT_EQ(m_table->EndReplay(), 1u);
  EXPECT_FALSE(m_table->Replaying());

  ASSERT_EQ(m_target.queued.size(), before + 2);
  EXPECT_EQ(m_target.queued[before]->op, OP_OPEN);
  EXPECT_EQ(m_target.queued[before]->local_port, 1004);
  const send_data_t* close = m_target.queued[before + 1];
  EXPECT_EQ(close->op, OP_CLOSE);
  EXPECT_EQ(close->local_port, 1001);
  EXPECT_EQ(close->remote_ip, kOther);
  EXPECT_EQ(close->remote_port, 8080);
  EXPECT_EQ(close->owner_sid.AccountName(), "bob");
  EXPECT_FALSE(m_table->Find(kLocal, 1001)->m_bInUse);
  EXPECT_TRUE(m_table->Find(kLocal, 1000)->m_bInUse);
  EXPECT_TRUE(m_table->Find(kLocal, 1003)->m_bInUse);
  EXPECT_TRUE(m_log.Contains("EndReplay: TCP 10.0.0.5:1001 fileobj = 0x2000"));

  // The next replay starts afresh: what the last one named counts no more.
  m_table->BeginReplay();
  // Right after a begin nothing has been named, so all three entries in use (1000, 1003, 1004)
  // count as closed.
  EXPECT_EQ(m_table->EndReplay(), 3u);
}

// With no entry for the endpoint nothing is queued and nothing is logged, even with verbose output
// on.
TEST_F(AddressTableTest, CleanupWithoutOpenIsIgnoredSilently) {
  m_table->handleCleanupAddress(Cleanup(kLocal, 50123));
  EXPECT_TRUE(m_target.queued.empty());
  EXPECT_FALSE(m_log.Contains("handleCleanupAddress"));
}

// An unknown identifier still yields a notification carrying its text, with empty names. A record
// with no identifier is dropped and logged with error 1337, the decoder's invalid-identifier code.
TEST_F(AddressTableTest, OwnersWithoutAccountOrIdentifier) {
  // An identifier that maps to no account is notified with empty names.
  m_table->handleOpenAddress(Open(kLocal, 1, kRemote, 443, "S-1-22-1-55555"));
  ASSERT_EQ(m_target.queued.size(), 1u);
  EXPECT_EQ(m_target.queued[0]->owner_sid.Text(), "S-1-22-1-55555");
  EXPECT_TRUE(m_target.queued[0]->owner_sid.AccountName().empty());

  // A record whose identifier was unusable makes no entry and no notification.
  m_table->handleOpenAddress(Open(kLocal, 2, kRemote, 443, nullptr));
  EXPECT_EQ(m_target.queued.size(), 1u);
  EXPECT_EQ(m_table->Find(kLocal, 2), nullptr);
  EXPECT_TRUE(m_log.Contains("SID throws exception Error:1337"));
}

// A failed allocation at open still creates the entry but leaves it free, so no close would
// follow. A failed allocation at cleanup still frees the entry; only its close is lost, leaving
// the one open queued.
TEST_F(AddressTableTest, ExhaustedPoolLeavesTheEntryFree) {
  m_pool.exhausted = true;
  m_table->handleOpenAddress(Open(kLocal, 50123, kRemote, 443));
  EXPECT_TRUE(m_log.Contains("handleOpenAddress: could not allocate send data, FileObj:=0x1000"));
  ASSERT_NE(m_table->Find(kLocal, 50123), nullptr);
  EXPECT_FALSE(m_table->Find(kLocal, 50123)->m_bInUse);

  m_pool.exhausted = false;
  m_table->handleOpenAddress(Open(kLocal, 50123, kRemote, 443));
  m_pool.exhausted = true;
  m_table->handleCleanupAddress(Cleanup(kLocal, 50123, 0x1000));
  EXPECT_TRUE(m_log.Contains("handleCleanupAddress: could not allocate send data, FileObj:=0x1000"));
  EXPECT_FALSE(m_table->Find(kLocal, 50123)->m_bInUse);
  EXPECT_EQ(m_target.queued.size(), 1u);
}

// Verbose off only removes the log output; both notifications are queued exactly as with it on.
TEST_F(AddressTableTest, QuietWithoutVerbose) {
  CurrentConfig().m_bVerbose = false;
  CAddressTable quiet(m_pool, m_target, m_accounts);
  quiet.SetLogger(m_log.Logger());
  quiet.handleOpenAddress(Open(kLocal, 50123, kRemote, 443));
  quiet.handleCleanupAddress(Cleanup(kLocal, 50123));
  EXPECT_EQ(m_target.queued.size(), 2u);
  EXPECT_EQ(m_log.Text(), "");
}

}  // namespace
