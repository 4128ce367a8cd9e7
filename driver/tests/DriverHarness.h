// Runs the real zrkestavod on a cgroup v2 folder that the test makes, with processes that
// the test moves into it, and reads the records through the driver channel as the agent
// does. Needs root and a kernel with BPF, BTF and cgroup v2: a test that cannot have them
// is skipped with the reason.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/intake/SnoopRecord.h"
#include "driver/Cgroup.h"
#include "platform/child_process.h"
#include "platform/driver_channel.h"
#include "platform/event.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace drivertest {

inline std::string ReadText(const std::string& path) {
  std::string text;
  (void)platform::ReadWholeFile(path, &text);
  return text;
}

// Socket addresses for the children's connections.
inline sockaddr_in V4(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline sockaddr_in6 V6(const char* ip, uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, ip, &a.sin6_addr);
  return a;
}

// "a.b.c.d:port" of a host-order address.
inline std::string Endpoint(uint32_t ip, uint16_t port) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255) + ":" + std::to_string(port);
}

inline bool IsAddressRecord(const SnoopRecord& r) {
  return r.kind == SNOOP_OPEN_ADDRESS || r.kind == SNOOP_CLEANUP_ADDRESS;
}

// "open tcp 127.0.0.6:40000 -> 127.0.0.5:41000": what a test compares.
inline std::string Describe(const SnoopRecord& r) {
  return std::string(r.kind == SNOOP_OPEN_ADDRESS ? "open" : r.kind == SNOOP_CLEANUP_ADDRESS ? "cleanup" : "kind?") +
         (r.IsTcp() ? " tcp " : " udp ") + Endpoint(r.local_ip, r.local_port) +
         (r.kind == SNOOP_OPEN_ADDRESS ? " -> " + Endpoint(r.remote_ip, r.remote_port) : "");
}

// A cgroup v2 folder of its own below the hierarchy's root, removed at the end.
class TestCgroup {
 public:
  TestCgroup() {
    const std::string hierarchy = zrkestavod::FindCgroup2Mount(ReadText("/proc/self/mountinfo"));
    if (hierarchy.empty()) {
      m_why_not = "no cgroup v2 hierarchy is mounted";
      return;
    }
    static std::atomic<int> serial{0};
    m_path = hierarchy + "/kestavo-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    if (mkdir(m_path.c_str(), 0755) != 0) {
      m_why_not = "cannot make a cgroup at " + m_path + " (needs root)";
      m_path.clear();
    }
  }
  ~TestCgroup() {
    if (!m_path.empty()) rmdir(m_path.c_str());
  }
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;

  [[nodiscard]] const std::string& Path() const { return m_path; }
  [[nodiscard]] const std::string& WhyNot() const { return m_why_not; }
  // Moves the calling process into the folder (a child does this first).
  [[nodiscard]] bool Enter() const {
    int fd = open((m_path + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write(fd, "0", 1) == 1;
    if (fd >= 0) close(fd);
    return ok;
  }

 private:
  std::string m_path;
  std::string m_why_not;
};

// A forked child that moves into the cgroup, runs `body` and reports key/value lines
// ("listener 41000") to the parent through a pipe. Messages from the parent (Tell) reach
// it through a second pipe, for children that wait for their turn.
class CgroupChild {
 public:
  using Body = std::function<void(CgroupChild& self)>;

  CgroupChild(const TestCgroup& cgroup, const Body& body) {
    int up[2], down[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return;
    m_pid = fork();
    m_running = m_pid > 0;
    if (m_pid == 0) {
      close(up[0]);
      close(down[1]);
      m_write = up[1];
      m_read = down[0];
      if (!cgroup.Enter()) _exit(120);
      body(*this);
      Report("done", 1);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    m_read = up[0];
    m_write = down[1];
  }
  ~CgroupChild() {
    if (m_running) {
      kill(m_pid, SIGKILL);
      (void)Wait();
    }
    if (m_read >= 0) close(m_read);
    if (m_write >= 0) close(m_write);
  }
  CgroupChild(const CgroupChild&) = delete;
  CgroupChild& operator=(const CgroupChild&) = delete;

  [[nodiscard]] int Pid() const { return m_pid; }

  // In the child.
  void Report(const std::string& key, long long value) {
    const std::string line = key + " " + std::to_string(value) + "\n";
    (void)!write(m_write, line.data(), line.size());
  }
  // In the child: waits for the parent's Tell().
  void AwaitTurn() {
    char c;
    (void)!read(m_read, &c, 1);
  }

  // In the parent: reads lines up to `key` (included); false when the child ended first.
  bool ReadUntil(const std::string& key) {
    for (;;) {
      if (m_values.count(key) != 0) return true;
      char buffer[256];
      ssize_t n = read(m_read, buffer, sizeof(buffer));
      if (n <= 0) return false;
      m_text.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = m_text.find('\n')) != std::string::npos) {
        std::istringstream line(m_text.substr(0, end));
        std::string k;
        long long v = 0;
        if (line >> k >> v) m_values[k] = v;
        m_text.erase(0, end + 1);
      }
    }
  }
  [[nodiscard]] long long Value(const std::string& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? -1 : it->second;
  }
  void Tell() { (void)!write(m_write, "x", 1); }
  // The exit status; 0 when the body ran to its end.
  int Wait() {
    int status = 0;
    if (!m_running || waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_running = false;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs the child to its end: every reported value is read, and its exit status is 0.
  void Finish() {
    EXPECT_TRUE(ReadUntil("done")) << "the child ended early";
    EXPECT_EQ(Wait(), 0);
  }

 private:
  int m_pid = -1;  // kept after the child ended: its records carry it
  bool m_running = false;
  int m_read = -1;
  int m_write = -1;
  std::string m_text;
  std::map<std::string, long long> m_values;
};

// zrkestavod as a process, and the driver channel to it.
class Driver {
 public:
  // `runtime_dir`: where to serve the channel (default: a folder of the test's own).
  explicit Driver(std::string runtime_dir = {}) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = std::filesystem::temp_directory_path() /
            (std::string("zrkestavod-") + info->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_runtime_dir = runtime_dir.empty() ? (m_dir / "run").string() : runtime_dir;
    // Never the host's own pins.
    m_pin_dir = std::string("/sys/fs/bpf/kestavo-test-") + info->name() + "-" + std::to_string(getpid());
  }
  ~Driver() {
    m_channel.reset();
    Stop();
    (void)Unpin();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(m_dir);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Starts zrkestavod on the cgroup (empty: its default, the root) and, unless an agent of
  // the test's own is to connect (connect_on_start false), connects to it as the agent does
  // (Connect()). Empty when it serves, else why it could not (its error line), for
  // GTEST_SKIP when the kernel lacks what it needs.
  std::string Start(const std::string& cgroup, std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {ZRKESTAVOD_PATH, "--runtime-dir", RuntimeDir(), "--status-file", StatusPath(),
                                     "--pin-dir", m_pin_dir};
    if (!cgroup.empty()) argv.insert(argv.end(), {"--cgroup", cgroup});
    argv.insert(argv.end(), options.begin(), options.end());
    std::filesystem::remove(OutputPath());
    m_process = platform::StartChildProcess(argv, environment, OutputPath());
    if (m_process == nullptr) return "cannot start " ZRKESTAVOD_PATH;
    for (int i = 0; i < 1000; ++i) {
      if (Output().find("zrkestavod: watching") != std::string::npos) {
        if (connect_on_start) (void)Connect();
        return {};
      }
      int code = 0;
      if (m_process->Wait(10, &code)) {
        m_process.reset();
        return "zrkestavod exited with " + std::to_string(code) + ": " + Output();
      }
    }
    return "zrkestavod did not start: " + Output();
  }

  // SIGTERM; the exit code.
  int Stop() {
    int code = -1000;
    if (m_process == nullptr) return code;
    if (m_process->SendStop(platform::kStopTerminate) == 0) {
      EXPECT_TRUE(m_process->Wait(10000, &code));
    }
    m_process.reset();
    return code;
  }

  // Connects (again) as the agent does and reads the replay each connection gets first:
  // the opens of what is open, which are also the first records of the next Read().
  std::vector<SnoopRecord> Connect() {
    m_channel = platform::CreateDriverChannel(RuntimeDir() + "/zrkestavod");
    m_outstanding = false;
    m_unread.clear();
    m_backlog.clear();
    EXPECT_EQ(m_channel->Open(), 0u) << "cannot open the driver channel";
    std::vector<SnoopRecord> replay;
    SnoopRecord r;
    while (Receive(&r, 10000)) {
      replay.push_back(r);
      if (r.kind == SNOOP_REPLAY_END) break;
    }
    EXPECT_TRUE(!replay.empty() && replay.front().kind == SNOOP_REPLAY_BEGIN && replay.back().kind == SNOOP_REPLAY_END)
        << "no whole replay";
    std::erase_if(replay, [](const SnoopRecord& x) { return !IsAddressRecord(x); });
    m_backlog = replay;
    return replay;
  }

  // SIGKILL, as a crash: the pins stay, the socket is left behind, and the channel goes.
  void Kill() {
    m_channel.reset();
    m_outstanding = false;
    m_unread.clear();
    if (m_process == nullptr) return;
    kill(m_process->Pid(), SIGKILL);
    int code = 0;
    EXPECT_TRUE(m_process->Wait(10000, &code));
    m_process.reset();
  }

  // zrkestavod --unpin on the test's pins; its output.
  std::string Unpin() {
    const std::string out = (m_dir / "unpin.out").string();
    auto process = platform::StartChildProcess({ZRKESTAVOD_PATH, "--unpin", "--pin-dir", m_pin_dir}, {}, out);
    int code = -1;
    if (process == nullptr || !process->Wait(10000, &code)) return "zrkestavod --unpin did not run";
    return "exit " + std::to_string(code) + ": " + ReadText(out);
  }
  [[nodiscard]] const std::string& PinDir() const { return m_pin_dir; }

  // Reads open and cleanup records until `done` holds for the records read so far, or none
  // came for `quiet_ms`; records of other kinds go to Others(). Completions with an error
  // status fail the test.
  std::vector<SnoopRecord> Read(const std::function<bool(const std::vector<SnoopRecord>&)>& done,
                                uint32_t quiet_ms = 3000) {
    if (m_channel == nullptr) (void)Connect();
    std::vector<SnoopRecord> records;
    records.swap(m_backlog);
    SnoopRecord r;
    while (!done(records) && Receive(&r, quiet_ms)) {
      (IsAddressRecord(r) ? records : m_others).push_back(r);
    }
    return records;
  }
  // The records of other kinds read so far (events lost, replays after the first).
  [[nodiscard]] const std::vector<SnoopRecord>& Others() const { return m_others; }
  // Every record until none comes for `quiet_ms`.
  std::vector<SnoopRecord> ReadAll(uint32_t quiet_ms = 1500) {
    return Read([](const std::vector<SnoopRecord>&) { return false; }, quiet_ms);
  }

  // The status line after SIGUSR1.
  std::string Status() {
    std::filesystem::remove(StatusPath());
    if (m_process != nullptr) kill(m_process->Pid(), SIGUSR1);
    for (int i = 0; i < 500 && !platform::FileExists(StatusPath()); ++i) platform::SleepMs(10);
    return ReadText(StatusPath());
  }
  std::string Output() const { return ReadText(OutputPath()); }
  std::string RuntimeDir() const { return m_runtime_dir; }
  [[nodiscard]] int Pid() const { return m_process != nullptr ? m_process->Pid() : -1; }

  bool connect_on_start = true;
  std::vector<std::string> environment;  // extra NAME=VALUE for zrkestavod
  uint32_t records_per_read = platform::kDriverBatchRecords;  // what each request asks for
  // Completions read, and the most records one of them carried.
  [[nodiscard]] uint64_t CompletionsRead() const { return m_completions; }
  [[nodiscard]] size_t LargestCompletion() const { return m_largest; }

 private:
  // One record (the next of the last completion first); false when none came for
  // `quiet_ms` or the channel failed.
  bool Receive(SnoopRecord* out, uint32_t quiet_ms) {
    for (;;) {
      if (!m_unread.empty()) {
        *out = m_unread.front();
        m_unread.pop_front();
        return true;
      }
      if (!m_outstanding) {
        if (m_channel->IssueRead(records_per_read) != 0) return false;
        m_outstanding = true;
      }
      if (platform::WaitAny({m_channel->CompletionEvent()}, quiet_ms) != 0) return false;
      uint32_t status = 0;
      std::vector<uint8_t> buffer(platform::kDriverMaxOutputSize);
      size_t length = 0;
      uint32_t rc = m_channel->ReadCompletion(&status, buffer.data(), &length);
      if (rc == 997) continue;
      m_outstanding = false;
      if (rc != 0) {
        ADD_FAILURE() << "driver channel: " << rc;
        return false;
      }
      EXPECT_EQ(status, 0u);
      const size_t count = SnoopRecordCount(length);
      EXPECT_LE(count, records_per_read) << "more records than asked for";
      ++m_completions;
      m_largest = std::max(m_largest, count);
      for (size_t i = 0; i < count; ++i) {
        SnoopRecord r;
        EXPECT_EQ(DecodeSnoopRecord(buffer.data() + i * kSnoopRecordSlotSize, SnoopRecordSlotLength(length, i), &r),
                  0u);
        m_unread.push_back(r);
      }
    }
  }

  std::string OutputPath() const { return (m_dir / "zrkestavod.out").string(); }
  std::string StatusPath() const { return (m_dir / "status").string(); }

  std::filesystem::path m_dir;
  std::string m_runtime_dir;
  std::string m_pin_dir;
  std::unique_ptr<platform::ChildProcess> m_process;
  std::unique_ptr<platform::DriverChannel> m_channel;
  bool m_outstanding = false;
  std::deque<SnoopRecord> m_unread;  // the rest of the last completion
  uint64_t m_completions = 0;
  size_t m_largest = 0;
  std::vector<SnoopRecord> m_backlog;  // the replay, handed out by the next Read()
  std::vector<SnoopRecord> m_others;
};

// The records of one process, and the ones of a socket.
inline std::vector<SnoopRecord> OfProcess(const std::vector<SnoopRecord>& records, uint64_t pid) {
  std::vector<SnoopRecord> out;
  std::map<uint64_t, bool> sockets;  // cleanups carry no process: follow the opens' sockets
  for (const SnoopRecord& r : records) {
    if (r.kind == SNOOP_OPEN_ADDRESS && r.process_id == pid) sockets[r.file_object] = true;
    if (sockets.count(r.file_object) != 0) out.push_back(r);
  }
  return out;
}

// True for zrkestavod's errors that say the host lacks something (BTF, BPF, cgroup v2,
// the privilege), as against a fault of the driver, which fails the test.
inline bool HostLacks(const std::string& why_not) {
  for (const char* lack : {"has no BTF", "has no eBPF support", "no cgroup v2", "not allowed to load"}) {
    if (why_not.find(lack) != std::string::npos) return true;
  }
  return false;
}

// Starts the driver; skips the test when this host cannot run the hooks.
#define START_DRIVER_OR_SKIP(driver, cgroup, ...)                                        \
  do {                                                                                   \
    if (geteuid() != 0) GTEST_SKIP() << "needs root (eBPF and cgroups)";                \
    if (!(cgroup).WhyNot().empty()) GTEST_SKIP() << (cgroup).WhyNot();                   \
    const std::string why_not = (driver).Start((cgroup).Path(), ##__VA_ARGS__);          \
    if (drivertest::HostLacks(why_not)) GTEST_SKIP() << why_not;                         \
    ASSERT_EQ(why_not, "");                                                              \
  } while (0)

}  // namespace drivertest
