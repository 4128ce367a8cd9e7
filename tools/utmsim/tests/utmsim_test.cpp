// utmsim: its options, and the real program against the real connection manager on
// loopback (agent 127.0.0.1:P, utmsim 127.0.0.2:P).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/SessionTable.h"
#include "agent/messaging/ConnectionCacheMgr.h"
#include "agent/messaging/tests/LoopbackAppliance.h"
#include "agent/messaging/tests/TestPool.h"
#include "platform/clock.h"
#include "platform/sessions.h"
#include "platform/testing/FakeAccountLookup.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/udp_socket.h"
#include "tools/utmsim/Options.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeSessionInfo.h"

namespace {

using namespace kestavo_test;

// Packs four octets into a host-order address, the form Options and the manager use; Ip(10, 1, 0,
// 0) is 0x0A010000.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// One command line using every valued option checks each parsed field. After that, each bad
// command line must fail with a non-empty error.
TEST(UtmsimOptions, ParsesWhatTheHelpPromisesAndRejectsTheRest) {
  std::string error;
  auto o = utmsim::ParseOptions({"--listen", "127.0.0.2:4500", "--agent", "127.0.0.1:4500", "--ack", "0.25",
                                 "--unknown-session", "2", "--exclude-subnet", "10.1.0.0/16", "--exclude-range",
                                 "192.168.1.10-192.168.1.20", "--ping-after", "3", "--reset-after", "4",
                                 "--source-count", "3", "--stats-every", "0.5", "--secret", "0011AABB"},
                                &error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->listen.ip, "127.0.0.2");
  EXPECT_EQ(o->listen.port, 4500);
  ASSERT_TRUE(o->agent.has_value());
  EXPECT_EQ(o->agent->port, 4500);
  EXPECT_DOUBLE_EQ(o->ack_fraction, 0.25);
  EXPECT_EQ(o->unknown_session, 2u);
  // The /16 prefix is expected as the full mask 255.255.0.0.
  EXPECT_EQ(*o->exclude_subnet, std::make_pair(Ip(10, 1, 0, 0), Ip(255, 255, 0, 0)));
  EXPECT_EQ(*o->exclude_range, std::make_pair(Ip(192, 168, 1, 10), Ip(192, 168, 1, 20)));
  EXPECT_EQ(o->ping_after, 3u);
  EXPECT_EQ(o->reset_after, 4u);
  EXPECT_EQ(o->source_count, 3u);
  EXPECT_EQ(o->secret, "0011AABB");

  uint32_t network = 0, mask = 0;
  EXPECT_TRUE(utmsim::ParseSubnet("10.0.0.0/255.0.0.0", &network, &mask));
  EXPECT_EQ(mask, Ip(255, 0, 0, 0));
  // A zero prefix exercises ParseSubnet's separate zero-mask path.
  EXPECT_TRUE(utmsim::ParseSubnet("0.0.0.0/0", &network, &mask));
  EXPECT_EQ(mask, 0u);

  // Each entry breaks one rule. In order: the required --listen, the port form and range, the
  // fraction range and syntax, the prefix limit, the range dash, the refusal of negative counts,
  // an unknown option, and a trailing option without its value.
  const std::vector<std::vector<std::string>> bad = {
      {},                                              // --listen missing
      {"--listen", "127.0.0.2"},                       // no port
      {"--listen", "127.0.0.2:70000"},                 // port too large
      {"--listen", "127.0.0.2:1", "--ack", "1.5"},     // fraction above 1
      {"--listen", "127.0.0.2:1", "--ack", "some"},    // not a fraction
      {"--listen", "127.0.0.2:1", "--exclude-subnet", "10.1.0.0/33"},
      {"--listen", "127.0.0.2:1", "--exclude-range", "10.0.0.1"},
      {"--listen", "127.0.0.2:1", "--ping-after", "-1"},
      {"--listen", "127.0.0.2:1", "--frobnicate", "1"},
      {"--listen", "127.0.0.2:1", "--ping-after"},     // value missing
  };
  for (const auto& args : bad) {
    std::string joined;
    // The joined words label the failing case in the test output.
    for (const auto& a : args) joined += a + " ";
    error.clear();
    EXPECT_FALSE(utmsim::ParseOptions(args, &error).has_value()) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

// Eight notifications show the spacing: with 0.5 every even k is acknowledged, and with 0.25 only
// k = 4 and 8.
TEST(UtmsimOptions, AcknowledgedFractionIsSpreadEvenly) {
  std::string half, quarter;
  for (uint64_t k = 1; k <= 8; ++k) {
    half += utmsim::Acknowledges(0.5, k) ? 'A' : '-';
    quarter += utmsim::Acknowledges(0.25, k) ? 'A' : '-';
  }
  EXPECT_EQ(half, "-A-A-A-A");
  EXPECT_EQ(quarter, "---A---A");
  EXPECT_TRUE(utmsim::Acknowledges(1.0, 1));
  EXPECT_FALSE(utmsim::Acknowledges(0.0, 5));
}

// utmsim as a child process; its standard output read line by line.
class Utmsim {
 public:
  // Launches the program at UTMSIM_PATH as a child, with its standard output on a pipe. The pipe
  // ends carry O_CLOEXEC, so exec closes them in the child while dup2's copy on stdout stays open.
  // The parent closes the write end, so a read sees end of file once the child exits. _exit(127)
  // ends a child whose exec failed without running the parent's atexit handlers or flushing its
  // stdio.
  explicit Utmsim(std::vector<std::string> args) {
    args.insert(args.begin(), UTMSIM_PATH);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    m_out = out[0];
  }
  ~Utmsim() {
    // Closed first: a program blocked on a full pipe nobody reads then ends too.
    if (m_out >= 0) close(m_out);
    // Stop resets m_pid to -1, so a child the test already stopped is not signalled or waited on
    // twice.
    if (m_pid > 0) Stop();
  }

  // The next line within `timeout_ms`, or "" when none came.
  std::string NextLine(int timeout_ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // A complete line already buffered is returned before anything is read, so one read holding
      // several lines serves several calls.
      const size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // One deadline covers every poll of this call. Once it passes, "" is returned even if part
      // of a line is buffered.
      if (left.count() <= 0) return "";
      pollfd p{m_out, POLLIN, 0};
      // A poll that times out or fails goes round again, and the recomputed time left then ends
      // the call if the deadline has passed.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(m_out, chunk, sizeof(chunk));
      // End of file, after the program has exited, or a read error also gives "".
      if (n <= 0) return "";
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  // Everything printed until the program closes its output.
  std::string ReadToEnd(int timeout_ms = 5000) {
    // Polls in 100 ms steps until end of file or the deadline. It then hands over everything
    // buffered, including lines NextLine had not taken, and leaves the buffer empty.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{m_out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(m_out, chunk, sizeof(chunk));
      if (n <= 0) break;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
    return std::exchange(m_buffer, std::string());
  }
  // The next line that contains `needle`.
  std::string LineWith(const std::string& needle, int timeout_ms = 5000) {
    // Lines without the needle are consumed and lost. Each line gets the full timeout, and the
    // search ends at the first "" that NextLine gives on timeout or end of file.
    for (std::string line = NextLine(timeout_ms); !line.empty(); line = NextLine(timeout_ms)) {
      if (line.find(needle) != std::string::npos) return line;
    }
    ADD_FAILURE() << "utmsim printed no line with " << needle;
    return "";
  }
  // Holds the program still (SIGSTOP) or lets it go on (SIGCONT).
  void Pause(bool paused) { kill(m_pid, paused ? SIGSTOP : SIGCONT); }
  // SIGTERM; the exit status.
  int Stop() {
    // waitpid blocks until the child has ended, so the final stats line it prints on SIGTERM is
    // already in the pipe when Stop returns.
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// --help makes the program print the text and exit with status 0, which ReadToEnd sees as end of
// file.
TEST(UtmsimProgram, HelpDocumentsEveryOption) {
  Utmsim help({"--help"});
  const std::string text = help.ReadToEnd();
  for (const char* option : {"--listen", "--agent", "--secret", "--ack", "--unknown-session", "--exclude-subnet",
                             "--exclude-range", "--ping-after", "--reset-after", "--source-count", "--stats-every"}) {
    EXPECT_TRUE(Has(text, option)) << option;
  }
  const int status = help.Stop();  // it has already ended; this collects its status
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A number of a JSON line ("port":4500 gives 4500); -1 when absent.
long long JsonNumber(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  // Skips the quotes and colon around the key (key.size() + 3 characters) and lets atoll read the
  // digits. For "port":4500 the read starts at 4500 and stops at the next comma.
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 3);
}

// Held still while a flood outruns its receive buffer: what the socket dropped shows in
// the stats line and, with what was read, makes up all that was sent.
TEST(UtmsimProgram, CountsTheDatagramsItsFullSocketDropped) {
  // Port 0 lets the system choose. The real port comes back in the listening line, which also
  // reports the receive buffer granted.
  Utmsim sim({"--listen", "127.0.0.2:0"});
  const std::string listening = sim.NextLine();
  const long long port = JsonNumber(listening, "port");
  ASSERT_GT(port, 0) << listening;
  EXPECT_GT(JsonNumber(listening, "receive_buffer"), 0) << listening;

  platform::UdpSocket sender;
  ASSERT_EQ(sender.Bind("127.0.0.1", 0), 0u);
  // SIGSTOP keeps utmsim from reading, so the one-byte datagrams pile up in its receive queue
  // until the system drops the rest.
  sim.Pause(true);
  constexpr long long kFlood = 100'000;  // far more than 8 MiB of queue holds
  for (long long i = 0; i < kFlood; ++i) ASSERT_EQ(sender.SendTo("x", 1, "127.0.0.2", static_cast<uint16_t>(port)), 0u);
  sim.Pause(false);
  long long read = 0;
  while (Has(sim.NextLine(1000), "\"kind\":\"invalid\"")) ++read;  // until it has read the queue
  ASSERT_GT(read, 0);
  ASSERT_LT(read, kFlood) << "the buffer never filled";
  // The count comes with the next datagram queued after the drops.
  ASSERT_EQ(sender.SendTo("x", 1, "127.0.0.2", static_cast<uint16_t>(port)), 0u);
  EXPECT_TRUE(Has(sim.NextLine(), "\"kind\":\"invalid\""));
  // Stopping makes utmsim print its final stats line. The totals are checked against it: datagrams
  // read including the extra one, and the rest of the flood reported as dropped.
  sim.Stop();
  const std::string stats = sim.LineWith("\"event\":\"stats\"");
  EXPECT_EQ(JsonNumber(stats, "datagrams"), read + 1) << stats;
  EXPECT_EQ(JsonNumber(stats, "dropped"), kFlood - read) << stats;
}

constexpr const char* kAlice = "S-1-22-1-1000";

// Runs the real connection manager, with fake accounts, host, sessions and clock, against utmsim
// on loopback. The key text matches utmsim's default --secret, and StartBoth passes no --secret,
// so both sides derive the same wire key.
struct AgentAgainstUtmsim : public ::testing::Test {
  AgentAgainstUtmsim() {
    // This account supplies the user alice and domain CORP that the notification lines are
    // expected to carry.
    accounts.Add(kAlice, "alice", "CORP", platform::AccountType::User);
    host.adapterAddresses = {Ip(10, 0, 0, 5)};
    CKestavoConfigBase& config = CurrentConfig();
    config.m_Port = port;
    config.m_IP = kApplianceIp;
    config.m_BindIP = kAgentIp;
    config.m_Timeout = 30;
    config.m_Retries = 1;
    config.m_SecKey = "E7D90F68";
    config.DeriveWireKey();
  }
  // The manager is stopped before it is destroyed, and only then must every pool entry be back in
  // the pool.
  ~AgentAgainstUtmsim() override {
    if (mgr) mgr->Stop();
    mgr.reset();
    EXPECT_TRUE(pool.AllFree());
  }

  // utmsim must print its listening line before the manager starts, so its socket is bound first.
  // The next line it prints must then be the reset the manager sends when it starts.
  std::unique_ptr<Utmsim> StartBoth(std::vector<std::string> options) {
    options.insert(options.begin(), {"--listen", std::string(kApplianceIp) + ":" + std::to_string(port)});
    auto sim = std::make_unique<Utmsim>(options);
    EXPECT_TRUE(Has(sim->NextLine(), "\"event\":\"listening\""));
    mgr = std::make_unique<CConnectionCacheMgr>(ConnectionCacheDeps{pool, sessions, accounts, sessionInfo, host, clock});
    mgr->SetLogger(log.Logger());
    EXPECT_EQ(mgr->Start(), 0u);
    EXPECT_TRUE(Has(sim->NextLine(), "\"kind\":\"reset\""));
    return sim;
  }
  void EnqueueOpen() {
    send_data_t* r = pool.AllocSendData();
    r->kind = SEND_CONNECTION;
    r->op = OP_OPEN;
    r->protocol = WIRE_PROTO_TCP;
    r->local_ip = Ip(10, 0, 0, 5);
    r->local_port = 50123;
    r->remote_ip = Ip(192, 0, 2, 7);
    r->remote_port = 443;
    r->session_id = 3;
    r->owner_sid = CSid::FromText(kAlice);
    mgr->Queue().Enqueue(r, false);
  }
  ConnMgrStats Stats() {
    ConnMgrStats s{};
    EXPECT_EQ(mgr->GetStatistics(&s), 0u);
    return s;
  }
  // Returns true when the manager's user cache holds the session, and *acknowledged then tells
  // whether an answer has marked it known.
  bool SessionKnown(uint32_t session, bool* acknowledged) {
    std::string user, domain;
    return mgr->Users().FindUser(session, user, domain, *acknowledged);
  }

  // One free loopback port serves both as the agent's bound port and as utmsim's --listen port.
  uint16_t port = FreeLoopbackPort();
  LogCapture log;
  // Sixteen entries; the destructor checks they all came back.
  TestPool pool{16};
  CSessionTable sessions;
  platform::FakeAccountLookup accounts;
  platform::FakeSessionInfo sessionInfo;
  platform::FakeHostInfo host;
  platform::FakeClock clock;
  std::unique_ptr<CConnectionCacheMgr> mgr;
};

TEST_F(AgentAgainstUtmsim, UnknownSessionIsResentWithTheCachedUserThenRouteLocalIsLearnt) {
  auto sim = StartBoth({"--unknown-session", "1", "--exclude-subnet", "10.1.0.0/16"});
  EnqueueOpen();
  const std::string first = sim->LineWith("\"kind\":\"notification\"");
  for (const char* part : {"\"encrypted\":true", "\"user\":\"alice\"", "\"domain\":\"CORP\"", "\"protocol\":\"TCP\"",
                           "\"op\":\"Open\"", "\"port\":50123", "\"ips\":[\"10.0.0.5\"]", "\"dest_ip\":\"192.0.2.7\"",
                           "\"dest_port\":443", "\"session_id\":3", "\"connection_type\":\"user\"",
                           "\"answer\":\"unknown-session\""}) {
    EXPECT_TRUE(Has(first, part)) << part << " in " << first;
  }
  const std::string resend = sim->LineWith("\"kind\":\"notification\"");
  EXPECT_TRUE(Has(resend, "\"user\":\"alice\"")) << resend;
  EXPECT_TRUE(Has(resend, "\"domain\":\"CORP\"")) << resend;
  EXPECT_TRUE(Has(resend, "\"dest_port\":443")) << resend;
  EXPECT_TRUE(Has(resend, "\"answer\":\"route-local\"")) << resend;
  // The first 20 characters from the request_id key include the start of the first id, which the
  // resend must not repeat.
  EXPECT_FALSE(Has(resend, first.substr(first.find("\"request_id\""), 20))) << "a resend takes a new request id";

  ASSERT_TRUE(WaitUntil([&] { return mgr->IsExcluded(Ip(10, 1, 2, 3)); }));
  EXPECT_FALSE(mgr->IsExcluded(Ip(10, 2, 0, 1)));
  ASSERT_TRUE(WaitUntil([&] { return Stats().waiting_for_response == 0; }));
  EXPECT_EQ(Stats().responses_received, 1u);
  bool acknowledged = false;
  EXPECT_TRUE(SessionKnown(3, &acknowledged));
  EXPECT_TRUE(acknowledged) << "the answer echoed the session";
}

// utmsim's datagram count drives the timing. The manager's startup reset is datagram 1 and the
// notification is datagram 2, after which the ping goes out. The ping response is datagram 3,
// after which the reset goes out. With --ack none the notification stays outstanding.
TEST_F(AgentAgainstUtmsim, PingIsAnsweredAndResetEmptiesTheUserCache) {
  auto sim = StartBoth({"--ack", "none", "--ping-after", "2", "--reset-after", "3"});
  EnqueueOpen();
  EXPECT_TRUE(Has(sim->LineWith("\"kind\":\"notification\""), "\"answer\":\"none\""));
  EXPECT_TRUE(Has(sim->LineWith("\"event\":\"sent\""), "\"kind\":\"ping\""));
  const std::string answer = sim->LineWith("\"kind\":\"ping-response\"");
  EXPECT_TRUE(Has(answer, "\"encrypted\":false")) << answer;
  EXPECT_TRUE(Has(answer, "\"version\":\"Version: ")) << answer;
  EXPECT_TRUE(Has(answer, "\"ips\":[\"10.0.0.5\"]")) << answer;
  // The ping response comes from the agent's bound port, which has the same number as utmsim's.
  EXPECT_TRUE(Has(answer, "\"from\":\"127.0.0.1:" + std::to_string(port) + "\"")) << answer;
  EXPECT_TRUE(Has(sim->LineWith("\"event\":\"sent\""), "\"kind\":\"reset\""));

  bool acknowledged = false;
  // The cache entry for session 3 disappears once the manager has handled the reset.
  ASSERT_TRUE(WaitUntil([&] { return !SessionKnown(3, &acknowledged); })) << "the reset emptied the cache";
  EXPECT_EQ(Stats().waiting_for_response, 1u) << "a reset keeps the outstanding table";
  EXPECT_EQ(Stats().notifications_sent, 1u) << "the ping response is not counted";

  // Stopping produces the final stats line with the per-kind counts.
  sim->Stop();
  const std::string stats = sim->LineWith("\"event\":\"stats\"");
  EXPECT_TRUE(Has(stats, "\"ping-response\":1")) << stats;
  EXPECT_TRUE(Has(stats, "\"notification\":1")) << stats;
}

}  // namespace
