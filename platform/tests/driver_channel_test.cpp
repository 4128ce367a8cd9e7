// The driver channel against a real snoopsim process.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/intake/SnoopRecord.h"
#include "platform/driver_channel.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace {

// Runs the snoopsim binary as a child process, with its stdout going to snoopsim.out in the
// runtime folder. The destructor stops it, so a failed assertion does not leave it running.
class Snoopsim {
 public:
  // Runs snoopsim, as another user when `uid` is given.
  Snoopsim(const std::string& runtime_dir, std::vector<std::string> args, int uid = -1)
      : m_output(runtime_dir + "/snoopsim.out") {
    // Prepends the executable and its runtime folder, so argv[0] is the path handed to execv.
    args.insert(args.begin(), {SNOOPSIM_PATH, "--runtime-dir", runtime_dir});
    m_pid = fork();
    if (m_pid == 0) {
      // Opened before any uid change, so the file is created by the test's own user and Output()
      // can read it back.
      int out = open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      // setgid must come before setuid, because a process that has dropped root can no longer
      // change its group. Exit 126 marks a failed switch and 127 a failed exec.
      if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Snoopsim() { Stop(); }

  // SIGTERM, then the exit status (-1 when it did not exit normally).
  int Stop() {
    // Wait sets m_pid to -1. A second Stop, such as the destructor's after an explicit one,
    // therefore returns the saved status without signalling again.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      return Wait();
    }
    return m_status;
  }
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    // A process killed by the signal gives -1. The tests expect 0 from Stop, so snoopsim must exit
    // normally on SIGTERM.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
  }
  std::string Output() const {
    std::string text;
    (void)platform::ReadWholeFile(m_output, &text);
    return text;
  }

 private:
  std::string m_output;
  pid_t m_pid = -1;
  int m_status = -1;
};

struct Completion {
  // Both fields start at all ones, so one that Read never filled is distinguishable from a real 0.
  uint32_t result = 0xFFFFFFFF;
  uint32_t status = 0xFFFFFFFF;
  std::vector<uint8_t> bytes;
};

class DriverChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, giving each test its own folder and socket path.
    char dir[] = "/tmp/kestavo_driver_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    m_socket = m_dir + "/zrkestavod";
    // The channel exists before any driver does; it is not open until Open succeeds.
    m_channel = platform::CreateDriverChannel(m_socket);
  }
  void TearDown() override {
    m_channel.reset();
    std::filesystem::remove_all(m_dir);
  }

  // Opens the channel once snoopsim is listening.
  uint32_t OpenWhenReady() {
    uint32_t result = 0;
    // Retries every 10 ms, about 5 s in all, while Open reports file-not-found because snoopsim
    // has not yet made its socket. Any other result, success or error, ends the loop at once.
    for (int i = 0; i < 500; ++i) {
      result = m_channel->Open();
      if (result != winerr::kFileNotFound) break;
      platform::SleepMs(10);
    }
    return result;
  }

  // One request for up to `records` records and its completion, as the agent's loop does it.
  Completion Read(uint32_t records = 1) {
    Completion c;
    // Issues the request, waits up to 10 s for the completion event, then collects the answer. A
    // non-zero result at any step is returned with bytes left empty.
    c.result = m_channel->IssueRead(records);
    if (c.result != 0) return c;
    // WaitAny returns the index of the signalled object, here 0. A time-out or failure is reported
    // as a wait timeout.
    if (platform::WaitAny({m_channel->CompletionEvent()}, 10000) != 0) {
      c.result = winerr::kWaitTimeout;
      return c;
    }
    // The buffer is sized for the largest completion, and only the `length` bytes that were filled
    // are kept.
    std::vector<uint8_t> buffer(platform::kDriverMaxOutputSize);
    size_t length = 0;
    c.result = m_channel->ReadCompletion(&c.status, buffer.data(), &length);
    if (c.result == 0) c.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    return c;
  }

  void WriteScript(const std::string& text) {
    // Written atomically, so snoopsim never reads a half-written script.
    ASSERT_EQ(platform::WriteFileAtomically(m_dir + "/script.txt", text, 0600), 0u);
  }

  std::string m_dir;
  std::string m_socket;
  std::unique_ptr<platform::DriverChannel> m_channel;
};

// Fails the test without stopping it when decoding does not return 0.
SnoopRecord Decoded(const Completion& c) {
  SnoopRecord r;
  EXPECT_EQ(DecodeSnoopRecord(c.bytes.data(), c.bytes.size(), &r), 0u);
  return r;
}

TEST_F(DriverChannelTest, ScriptedCompletionsArriveOneByOneAndCloseNeedsAReopen) {
  // Each line answers one request, in order: an open, a cleanup of the same endpoint, a kind-2 UDP
  // record, a completion with status 31 and no bytes, a 20-byte record, a 20 ms pause, a hang-up,
  // and a last open that is served after reconnecting.
  WriteScript(
      "open tcp 10.0.0.5:50123 192.0.2.7:443 4242 3 S-1-22-1-1000\n"
      "cleanup tcp 10.0.0.5:50123\n"
      "2 udp 10.0.0.6:53\n"
      "status 31\n"
      "short 20\n"
      "sleep 20\n"
      "close\n"
      "open udp 10.0.0.7:5000 192.0.2.8:53 7 0 S-1-5-18\n");
  Snoopsim sim(m_dir, {"--script", m_dir + "/script.txt", "--verbose"});
  // Before Open there is no handle, so IssueRead fails at once rather than queuing.
  EXPECT_EQ(m_channel->IssueRead(1), winerr::kInvalidHandle) << "not open yet";
  ASSERT_EQ(OpenWhenReady(), 0u);
  ASSERT_TRUE(m_channel->IsOpen());

  Completion open = Read();
  ASSERT_EQ(open.result, 0u);
  EXPECT_EQ(open.status, 0u);
  ASSERT_EQ(open.bytes.size(), 72u + 16u);
  SnoopRecord r = Decoded(open);
  EXPECT_EQ(r.kind, SNOOP_OPEN_ADDRESS);
  EXPECT_TRUE(r.IsTcp());
  EXPECT_EQ(r.local_ip, 0x0A000005u);
  EXPECT_EQ(r.local_port, 50123);
  EXPECT_EQ(r.remote_ip, 0xC0000207u);
  EXPECT_EQ(r.remote_port, 443);
  EXPECT_EQ(r.process_id, 4242u);
  EXPECT_EQ(r.session_id, 3u);
  EXPECT_EQ(r.owner_sid.Text(), "S-1-22-1-1000");

  Completion cleanup = Read();
  ASSERT_EQ(cleanup.result, 0u);
  EXPECT_EQ(cleanup.status, 0u);
  SnoopRecord c = Decoded(cleanup);
  EXPECT_EQ(c.kind, SNOOP_CLEANUP_ADDRESS);
  // The cleanup carries the same file_object as its endpoint's open, which is what pairs the two.
  EXPECT_EQ(c.file_object, r.file_object);

  Completion other = Read();
  ASSERT_EQ(other.result, 0u);
  EXPECT_EQ(Decoded(other).kind, 2u);
  EXPECT_FALSE(Decoded(other).IsTcp());

  Completion failed = Read();
  ASSERT_EQ(failed.result, 0u);
  // The script's status arrives as the completion status, while the channel call itself succeeds.
  EXPECT_EQ(failed.status, 31u);
  EXPECT_TRUE(failed.bytes.empty());

  Completion cut = Read();
  ASSERT_EQ(cut.result, 0u);
  EXPECT_EQ(cut.status, 0u);
  ASSERT_EQ(cut.bytes.size(), 20u);
  SnoopRecord untouched;
  // 20 bytes are too few for a record, so decoding reports an insufficient buffer instead of
  // filling fields.
  EXPECT_EQ(DecodeSnoopRecord(cut.bytes.data(), cut.bytes.size(), &untouched), winerr::kInsufficientBuffer);

  // "close": the pending request ends with a broken pipe and the channel is closed; it
  // no longer signals, so a wait loop cannot spin on it.
  Completion closed = Read();
  EXPECT_EQ(closed.result, winerr::kBrokenPipe);
  EXPECT_FALSE(m_channel->IsOpen());
  EXPECT_EQ(platform::WaitAny({m_channel->CompletionEvent()}, 0), platform::kWaitTimedOut);

  // Reopened, the script goes on where it stopped.
  ASSERT_EQ(m_channel->Open(), 0u);
  ASSERT_EQ(m_channel->IssueRead(1), 0u);
  // Only one request may be outstanding; a second is refused as busy, not queued.
  EXPECT_EQ(m_channel->IssueRead(1), winerr::kBusy) << "one request outstanding at a time";
  ASSERT_EQ(platform::WaitAny({m_channel->CompletionEvent()}, 10000), 0);
  uint32_t status = 1;
  uint8_t buffer[platform::kDriverMaxOutputSize];
  size_t length = 0;
  ASSERT_EQ(m_channel->ReadCompletion(&status, buffer, &length), 0u);
  SnoopRecord last;
  ASSERT_EQ(DecodeSnoopRecord(buffer, length, &last), 0u);
  EXPECT_EQ(last.owner_sid.Text(), "S-1-5-18");
  EXPECT_EQ(last.local_port, 5000);

  // No more events: the request stays pending.
  ASSERT_EQ(m_channel->IssueRead(1), 0u);
  // Without a wait, ReadCompletion reports the request as still pending instead of blocking.
  EXPECT_EQ(m_channel->ReadCompletion(&status, buffer, &length), winerr::kIoPending);

  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(platform::FileExists(m_socket)) << "socket removed at exit";
  std::string out = sim.Output();
  // Completions are numbered from 1: the status-31 one is the fourth. Open, cleanup, UDP, status,
  // short and the reopened open make six served; the hang-up is not counted.
  EXPECT_NE(out.find("completion 4: 0 bytes, status 31"), std::string::npos) << out;
  EXPECT_NE(out.find("served 6 completions"), std::string::npos) << out;
}

TEST_F(DriverChannelTest, ReconnectsAfterTheDriverRestarts) {
  EXPECT_EQ(m_channel->Open(), winerr::kFileNotFound) << "no driver";
  EXPECT_FALSE(m_channel->IsOpen());
  {
    Snoopsim sim(m_dir, {});
    ASSERT_EQ(OpenWhenReady(), 0u);
    Completion first = Read();
    ASSERT_EQ(first.result, 0u);
    EXPECT_EQ(Decoded(first).kind, SNOOP_OPEN_ADDRESS);
    ASSERT_EQ(m_channel->IssueRead(1), 0u);
    // Whether the driver answered the request before it went is a race; after it went,
    // the channel reports the hang-up.
    EXPECT_EQ(sim.Stop(), 0);
  }
  uint32_t result = 0;
  // The request issued before the stop may already have been answered, so up to three completions
  // are drained. The loop ends at the first non-zero result, which must be the hang-up.
  for (int i = 0; i < 3 && result == 0; ++i) {
    ASSERT_EQ(platform::WaitAny({m_channel->CompletionEvent()}, 10000), 0);
    uint32_t status;
    uint8_t buffer[platform::kDriverMaxOutputSize];
    size_t length;
    result = m_channel->ReadCompletion(&status, buffer, &length);
  }
  EXPECT_EQ(result, winerr::kBrokenPipe);
  EXPECT_FALSE(m_channel->IsOpen());
  // A cleanly stopped driver removes its socket, so reopening sees file-not-found.
  EXPECT_EQ(m_channel->Open(), winerr::kFileNotFound) << "socket removed by the stopped driver";

  Snoopsim again(m_dir, {});
  ASSERT_EQ(OpenWhenReady(), 0u);
  Completion next = Read();
  ASSERT_EQ(next.result, 0u);
  // The synthetic stream starts its local ports at 20000.
  EXPECT_EQ(Decoded(next).local_port, 20000) << "the new driver starts its stream afresh";
}

TEST_F(DriverChannelTest, SyntheticStreamWithAFailedRequestEndsWhenUsedUp) {
  // Three synthetic records, with the second request failing with status 1117; snoopsim exits once
  // they are used up.
  Snoopsim sim(m_dir, {"--count", "3", "--fail-status", "1117", "--fail-at", "2", "--exit-when-done"});
  ASSERT_EQ(OpenWhenReady(), 0u);
  Completion a = Read(), b = Read(), c = Read();
  ASSERT_EQ(a.result, 0u);
  EXPECT_EQ(Decoded(a).kind, SNOOP_OPEN_ADDRESS);
  ASSERT_EQ(b.result, 0u);
  EXPECT_EQ(b.status, 1117u);
  EXPECT_TRUE(b.bytes.empty());
  ASSERT_EQ(c.result, 0u);
  EXPECT_EQ(c.status, 0u);
  // The failed request comes back with no bytes and the stream goes on, so the third completion is
  // again an open.
  EXPECT_EQ(Decoded(c).kind, SNOOP_OPEN_ADDRESS) << "record 3 is the second endpoint's open";
  EXPECT_EQ(sim.Wait(), 0);
  // The driver has exited, so the next read sees the hang-up.
  EXPECT_EQ(Read().result, winerr::kBrokenPipe);
  EXPECT_NE(sim.Output().find("served 3 completions"), std::string::npos) << sim.Output();
}

TEST_F(DriverChannelTest, ChannelIsBetweenTheSameUserOrRootOnly) {
  Snoopsim sim(m_dir, {});
  ASSERT_EQ(OpenWhenReady(), 0u);
  struct stat st {};
  ASSERT_EQ(stat(m_socket.c_str(), &st), 0);
  // The socket must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  // The folder is opened to everyone, so any refusal below comes from the socket itself.
  ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
  // Another user cannot open the driver's socket...
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    auto channel = platform::CreateDriverChannel(m_socket);
    // The Open result becomes the child's exit status for the parent to compare; 100 marks a
    // failed uid switch.
    _exit(static_cast<int>(channel->Open()));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(winerr::kAccessDenied));

  // ...and a driver run by another user is not trusted.
  EXPECT_EQ(sim.Stop(), 0);
  // The driver now runs as uid 65534 and owns the socket; the channel must refuse it by owner.
  Snoopsim impostor(m_dir, {}, 65534);
  uint32_t result = 0;
  // The same polling as OpenWhenReady, except that it also stops on access-denied.
  for (int i = 0; i < 500 && (result = m_channel->Open()) == winerr::kFileNotFound; ++i) platform::SleepMs(10);
  EXPECT_EQ(result, winerr::kAccessDenied);
  EXPECT_FALSE(m_channel->IsOpen());
}

// The records of one completion, decoded from their slots.
std::vector<SnoopRecord> Records(const Completion& c) {
  std::vector<SnoopRecord> out;
  // SnoopRecordCount gives how many records a completion of this size holds. Record i starts i
  // slots in, and SnoopRecordSlotLength gives its length, which lets the last one be shorter than
  // a slot.
  for (size_t i = 0; i < SnoopRecordCount(c.bytes.size()); ++i) {
    SnoopRecord r;
    EXPECT_EQ(DecodeSnoopRecord(c.bytes.data() + i * kSnoopRecordSlotSize, SnoopRecordSlotLength(c.bytes.size(), i), &r),
              0u)
        << i;
    out.push_back(r);
  }
  return out;
}

// A request for several records takes as many as are there, at once, and no more than it
// asked for; a request of 256 bytes takes one, laid out as it always was.
TEST_F(DriverChannelTest, ARequestTakesAsManyRecordsAsItAsksForAndAreThere) {
  const auto open = [](int port) {
    return "open tcp 10.0.0.1:" + std::to_string(port) + " 192.0.2.7:443 4242 3 S-1-22-1-1000\n";
  };
  // "batch 5" makes the next five records (three opens, replay begin, one cleanup) available
  // together. "batch 3" groups opens 4 to 6, and open 7 falls outside. That gives 5+2+1+1 = 9
  // records in four completions.
  WriteScript("batch 5\n" + open(1) + open(2) + open(3) + "replay begin\ncleanup tcp 10.0.0.1:1\n" + "batch 3\n" +
              open(4) + open(5) + open(6) + open(7));
  Snoopsim sim(m_dir, {"--script", m_dir + "/script.txt", "--verbose"});
  ASSERT_EQ(OpenWhenReady(), 0u);

  Completion five = Read(platform::kDriverBatchRecords);
  ASSERT_EQ(five.result, 0u);
  EXPECT_EQ(five.status, 0u);
  std::vector<SnoopRecord> records = Records(five);
  ASSERT_EQ(records.size(), 5u) << "what is there, without waiting for more";
  EXPECT_EQ(records[0].local_port, 1);
  EXPECT_EQ(records[2].local_port, 3);
  EXPECT_EQ(records[3].kind, SNOOP_REPLAY_BEGIN);
  EXPECT_EQ(records[4].kind, SNOOP_CLEANUP_ADDRESS);
  EXPECT_EQ(records[4].file_object, records[0].file_object);

  Completion two = Read(2);
  ASSERT_EQ(two.result, 0u);
  // The last record is not padded out to a full slot.
  ASSERT_EQ(two.bytes.size(), kSnoopRecordSlotSize + 72u + 16u) << "a whole slot, then the last record's bytes";
  records = Records(two);
  ASSERT_EQ(records.size(), 2u) << "no more than asked for";
  EXPECT_EQ(records[1].owner_sid.Text(), "S-1-22-1-1000");

  // A request of 256 bytes: one record, the status and that record's bytes alone.
  Completion one = Read(1);
  ASSERT_EQ(one.result, 0u);
  ASSERT_EQ(one.bytes.size(), 72u + 16u) << "no padding";
  EXPECT_EQ(Decoded(one).local_port, 6);
  Completion last = Read(platform::kDriverBatchRecords);
  ASSERT_EQ(Records(last).size(), 1u) << "outside the batch: one per completion";
  EXPECT_EQ(Records(last)[0].local_port, 7);

  EXPECT_EQ(sim.Stop(), 0);
  const std::string out = sim.Output();
  EXPECT_NE(out.find("served 4 completions (9 records)"), std::string::npos) << out;
  // All five batched records went out in the first completion.
  EXPECT_NE(out.find("completion 1: 1096 bytes, 5 records"), std::string::npos) << out;
}

// Synthetic records fill each request; --batch 1 answers as a driver of one record per
// completion.
TEST_F(DriverChannelTest, SyntheticRecordsFillEachRequestUnlessLimited) {
  {
    // 100 synthetic records: the first request is filled to kDriverBatchRecords, and the second
    // takes what remains.
    Snoopsim sim(m_dir, {"--count", "100", "--exit-when-done"});
    ASSERT_EQ(OpenWhenReady(), 0u);
    Completion full = Read(platform::kDriverBatchRecords);
    ASSERT_EQ(full.result, 0u);
    std::vector<SnoopRecord> records = Records(full);
    ASSERT_EQ(records.size(), platform::kDriverBatchRecords);
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].kind, i % 2 == 0 ? SNOOP_OPEN_ADDRESS : SNOOP_CLEANUP_ADDRESS) << i;
      // Each endpoint gives an open then a cleanup, so the port advances once every two records.
      EXPECT_EQ(records[i].local_port, 20000 + i / 2) << i;
    }
    Completion rest = Read(platform::kDriverBatchRecords);
    ASSERT_EQ(rest.result, 0u);
    EXPECT_EQ(Records(rest).size(), 100u - platform::kDriverBatchRecords);
    EXPECT_EQ(sim.Wait(), 0);
  }
  // --batch 1 answers one record per completion, even when the request asks for more.
  Snoopsim single(m_dir, {"--count", "3", "--batch", "1"});
  ASSERT_EQ(OpenWhenReady(), 0u);
  for (int i = 0; i < 3; ++i) {
    Completion c = Read(platform::kDriverBatchRecords);
    ASSERT_EQ(c.result, 0u);
    EXPECT_EQ(Records(c).size(), 1u) << i;
  }
}

// Requests the driver cannot serve are answered at once with an error status, and the
// channel goes on: an output size of 0, below one record, or not a whole number of records.
TEST_F(DriverChannelTest, RequestOfABadOutputSizeGetsAnErrorStatusAndTheChannelGoesOn) {
  Snoopsim sim(m_dir, {"--count", "1"});
  // A raw client, as a faulty agent would send it.
  int fd = -1;
  // Each attempt uses a new socket, since one whose connect failed is closed and not reused.
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", m_socket.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd);
      fd = -1;
      platform::SleepMs(10);
    }
  }
  ASSERT_GE(fd, 0);
  const auto ask = [&](uint32_t output) {
    uint8_t request[8];
    for (int i = 0; i < 4; ++i) {
      // The request is 8 bytes: the request code, then the output size, each least-significant
      // byte first; 512 becomes 00 02 00 00.
      request[i] = static_cast<uint8_t>(platform::kSnoopRequestCode >> (8 * i));
      request[4 + i] = static_cast<uint8_t>(output >> (8 * i));
    }
    EXPECT_EQ(send(fd, request, sizeof(request), MSG_NOSIGNAL), 8);
    // With SOCK_SEQPACKET, one recv returns one whole reply: a 4-byte status followed by any
    // record bytes.
    std::vector<uint8_t> reply(4 + platform::kDriverMaxOutputSize);
    const ssize_t n = recv(fd, reply.data(), reply.size(), 0);
    reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return reply;
  };
  struct Case {
    uint32_t output;
    uint8_t status;
  } cases[] = {{0, 122}, {100, 122}, {255, 122}, {300, 87}, {257, 87}, {1000, 87}};
  for (const Case& c : cases) {
    EXPECT_EQ(ask(c.output), (std::vector<uint8_t>{c.status, 0, 0, 0})) << c.output;
  }
  const std::vector<uint8_t> record = ask(512);
  // After the bad requests the one available record is still served, with a zero status.
  ASSERT_GE(record.size(), 4u + 72u) << "served after the bad ones";
  EXPECT_EQ(record[0], 0);
  close(fd);
}

TEST_F(DriverChannelTest, HelpDocumentsTheOptions) {
  // --help exits 0, and its text must name every option and script command.
  Snoopsim sim(m_dir, {"--help"});
  EXPECT_EQ(sim.Wait(), 0);
  std::string out = sim.Output();
  for (const char* option : {"--runtime-dir", "--script", "--rate", "--count", "--fail-status", "--fail-at",
                             "--exit-when-done", "--verbose", "--batch", "status CODE", "short N", "close", "sleep MS", "batch N"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
  Snoopsim bad(m_dir, {"--rate", "fast"});
  // A rate that is not a number is rejected with exit status 2.
  EXPECT_EQ(bad.Wait(), 2);
}

}  // namespace
