/*
 * Tests service control in three settings. The builtin controller keeps definitions and pid files
 * in folders taken from the environment and starts real processes. The systemd backend writes unit
 * files and runs the systemctl named by KESTAVO_SYSTEMCTL; here that is a script which logs each
 * call and answers is-active from a file the test rewrites. ReportServiceState sends notification
 * messages to the socket named by NOTIFY_SOCKET. Separate tests cover service name rules,
 * RunProgram's literal argument passing and FindProgramOnPath. Service names are matched ignoring
 * case and stored in lowercase.
 */
#include "platform/service_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/run_program.h"

namespace fs = std::filesystem;
using platform::ServiceState;

namespace {

std::string MakeTempDir(const char* tag) {
  std::string pattern = (fs::temp_directory_path() / (std::string("kestavo_") + tag + "_XXXXXX")).string();
  // mkdtemp replaces the X characters in the buffer, which then holds the created folder's path.
  return mkdtemp(pattern.data());
}

std::string ReadFile(const std::string& path) {
  std::string text;
  (void)platform::ReadWholeFile(path, &text);
  return text;
}

// Points the controller's folders at a fresh temporary tree for each test.
class BuiltinControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = MakeTempDir("svc");
    // Both folders are set before the controller is made and lie inside m_root, so removing m_root
    // in TearDown clears every file a test created.
    setenv("KESTAVO_SERVICE_DIR", (m_root + "/services").c_str(), 1);
    setenv("KESTAVO_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
    m_control = platform::MakeBuiltinServiceControl();
  }
  void TearDown() override {
    (void)m_control->Uninstall("sleeper", 5000);
    fs::remove_all(m_root);
  }
  platform::ServiceDefinition Sleeper() {
    platform::ServiceDefinition d;
    d.name = "Sleeper";
    d.display_name = "Sleeping service";
    d.description = "Sleeps; 100% harmless";
    d.binary_path = "/bin/sleep";
    // Sleeps for 30 seconds, long enough to still be running whenever the test checks it.
    d.arguments = {"30"};
    return d;
  }
  std::string m_root;
  std::unique_ptr<platform::ServiceControl> m_control;
};

TEST_F(BuiltinControllerTest, LifecycleThroughRealProcess) {
  ASSERT_EQ(m_control->Install(Sleeper()), 0u);
  // A second install is refused, including one under the same name in other case.
  EXPECT_EQ(m_control->Install(Sleeper()), winerr::kServiceExists);
  EXPECT_EQ(m_control->Install([&] { auto d = Sleeper(); d.name = "SLEEPER"; return d; }()), winerr::kServiceExists)
      << "names compare without regard to case";

  ServiceState state{};
  ASSERT_EQ(m_control->QueryStatus("sleeper", &state), 0u);
  EXPECT_EQ(state, ServiceState::Stopped);
  // Stopping a service that is not running is an error, not a no-op.
  EXPECT_EQ(m_control->Stop("sleeper", 1000), winerr::kServiceNotActive);

  ASSERT_EQ(m_control->Start("SLEEPER"), 0u);
  EXPECT_EQ(m_control->Start("sleeper"), winerr::kServiceAlreadyRunning);
  ASSERT_EQ(m_control->QueryStatus("Sleeper", &state), 0u);
  EXPECT_EQ(state, ServiceState::StartPending) << "sleep never reports running";

  // The pid file is named by the lowercase service name.
  std::string pid_text = ReadFile(m_root + "/run/sleeper.pid");
  int pid = std::atoi(pid_text.c_str());
  ASSERT_GT(pid, 0);
  std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  // /proc cmdline holds each argument followed by a zero byte: 10 bytes of path, a zero, 2 bytes
  // of argument and a zero make 14.
  EXPECT_EQ(cmdline, std::string("/bin/sleep\0" "30\0", 14));
  std::string environ_text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  // The child's environment names the service it was started as.
  EXPECT_NE(environ_text.find("KESTAVO_STARTED_AS_SERVICE=sleeper"), std::string::npos);
  EXPECT_NE(getsid(pid), getsid(0)) << "detached into a session of its own";

  ASSERT_EQ(m_control->Stop("sleeper", 5000), 0u);
  // After Stop, the process has either left /proc or remains only as a zombie, shown by state Z
  // after the closing parenthesis of the command name in stat.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/cmdline") &&
               ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos);
  ASSERT_EQ(m_control->QueryStatus("sleeper", &state), 0u);
  EXPECT_EQ(state, ServiceState::Stopped);

  ASSERT_EQ(m_control->Uninstall("sleeper", 1000), 0u);
  // After uninstall, every call treats the name as unknown.
  EXPECT_EQ(m_control->QueryStatus("sleeper", &state), winerr::kServiceDoesNotExist);
  EXPECT_EQ(m_control->Uninstall("sleeper", 1000), winerr::kServiceDoesNotExist);
}

TEST_F(BuiltinControllerTest, UninstallStopsARunningService) {
  ASSERT_EQ(m_control->Install(Sleeper()), 0u);
  ASSERT_EQ(m_control->Start("sleeper"), 0u);
  int pid = std::atoi(ReadFile(m_root + "/run/sleeper.pid").c_str());
  ASSERT_EQ(m_control->Uninstall("sleeper", 5000), 0u);
  // Uninstall removes both the pid file and the definition file, sleeper.conf.
  EXPECT_FALSE(fs::exists(m_root + "/run/sleeper.pid"));
  EXPECT_FALSE(fs::exists(m_root + "/services/sleeper.conf"));
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << "the process ended";
}

TEST_F(BuiltinControllerTest, StalePidFileIsNotAServiceThatRuns) {
  ASSERT_EQ(m_control->Install(Sleeper()), 0u);
  ASSERT_EQ(platform::EnsureDirectory(m_root + "/run", 0755), 0u);
  // Our own pid with a wrong start time: a reused pid must not count as the service.
  ASSERT_EQ(platform::WriteFileAtomically(m_root + "/run/sleeper.pid", std::to_string(getpid()) + " 1\n", 0644), 0u);
  ServiceState state{};
  ASSERT_EQ(m_control->QueryStatus("sleeper", &state), 0u);
  EXPECT_EQ(state, ServiceState::Stopped);
  // A stale pid file is not a running service, so Stop reports not active and this test's own
  // process keeps running.
  EXPECT_EQ(m_control->Stop("sleeper", 100), winerr::kServiceNotActive);
}

TEST_F(BuiltinControllerTest, MissingProgramAndMissingServiceFail) {
  auto d = Sleeper();
  d.binary_path = m_root + "/no-such-program";
  // Install does not check that the program exists; Start does.
  ASSERT_EQ(m_control->Install(d), 0u);
  EXPECT_EQ(m_control->Start("sleeper"), winerr::kFileNotFound);
  EXPECT_EQ(m_control->Start("nothing-here"), winerr::kServiceDoesNotExist);
  EXPECT_EQ(m_control->Stop("nothing-here", 100), winerr::kServiceDoesNotExist);
}

TEST_F(BuiltinControllerTest, DefinitionRoundTripsAndUnsafeInputIsRefused) {
  auto d = Sleeper();
  // Arguments with blanks, quotes, shell characters and one empty argument must come back
  // unchanged.
  d.arguments = {"/SN:a b", "it's \"quoted\" $HOME; rm -rf /", ""};
  d.start_type = platform::ServiceStartType::Demand;
  d.account = "nobody";
  ASSERT_EQ(m_control->Install(d), 0u);
  platform::ServiceDefinition back;
  ASSERT_EQ(m_control->QueryDefinition("SLEEPER", &back), 0u);
  // The stored name is the lowercase form of the name given.
  EXPECT_EQ(back.name, "sleeper");
  EXPECT_EQ(back.display_name, d.display_name);
  EXPECT_EQ(back.description, d.description);
  EXPECT_EQ(back.binary_path, d.binary_path);
  EXPECT_EQ(back.arguments, d.arguments);
  EXPECT_EQ(back.start_type, d.start_type);
  EXPECT_EQ(back.account, d.account);

  struct Case {
    const char* label;
    void (*mutate)(platform::ServiceDefinition&);
    uint32_t expected;
  };
  // Invalid names fail with 123 and other invalid fields with 87. Line breaks are refused because
  // they could add a line of their own to the stored definition. Each case starts from a valid
  // definition renamed to other, so only its one change can cause the refusal.
  const Case cases[] = {
      {"path in name", [](auto& x) { x.name = "../etc/passwd"; }, 123},
      {"dot dot", [](auto& x) { x.name = ".."; }, 123},
      {"blank in name", [](auto& x) { x.name = "a b"; }, 123},
      {"empty name", [](auto& x) { x.name = ""; }, 123},
      {"relative binary", [](auto& x) { x.binary_path = "sleep"; }, 87},
      {"line break in argument", [](auto& x) { x.arguments = {"a\nBinaryPath=/bin/sh"}; }, 87},
      {"line break in description", [](auto& x) { x.description = "a\r\nb"; }, 87},
  };
  for (const Case& c : cases) {
    auto bad = Sleeper();
    bad.name = "other";
    c.mutate(bad);
    EXPECT_EQ(m_control->Install(bad), c.expected) << c.label;
  }
  // Only the sleeper definition is in the services folder, so no refused install left a file.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root + "/services"), fs::directory_iterator()), 1);
}

TEST(ServiceNameTest, ValidNames) {
  EXPECT_TRUE(platform::IsValidServiceName("ZRQVMSvc"));
  EXPECT_TRUE(platform::IsValidServiceName("a-b_c.d9"));
  EXPECT_FALSE(platform::IsValidServiceName("a/b"));
  EXPECT_FALSE(platform::IsValidServiceName("."));
  // Canonical names are lowercase, including the non-ASCII letter in the second example.
  EXPECT_EQ(platform::CanonicalServiceName("ZRKESTAVOS"), "zrkestavos");
  EXPECT_EQ(platform::CanonicalServiceName("KESTAVO-MÜNCHEN"), "kestavo-münchen");
}

TEST(RunProgramTest, ArgumentsReachTheProgramLiterally) {
  platform::ProgramResult r;
  // The script prints each argument followed by a bar. sh, the fourth element, becomes $0, so the
  // rest are $1 onward. $(id) and ; ls arriving unexpanded show that no shell interprets the
  // argument list.
  ASSERT_EQ(platform::RunProgram({"/bin/sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "$(id)", "a b",
                                  "; ls"},
                                 {"KESTAVO_X=1"}, &r),
            0u);
  // Standard output and standard error are captured separately.
  EXPECT_EQ(r.output, "$(id)|a b|; ls|");
  EXPECT_EQ(r.errors, "err\n");
  // The program's exit code goes into the result, while RunProgram itself returns 0 because the
  // program did run.
  EXPECT_EQ(r.exit_code, 3);
  // Entries of the environment list reach the program.
  ASSERT_EQ(platform::RunProgram({"/bin/sh", "-c", "echo $KESTAVO_X"}, {"KESTAVO_X=yes"}, &r), 0u);
  EXPECT_EQ(r.output, "yes\n");
  EXPECT_EQ(platform::RunProgram({"/no/such/program"}, {}, &r), winerr::kFileNotFound);
  // An empty argument list has no program to run.
  EXPECT_EQ(platform::RunProgram({}, {}, &r), winerr::kInvalidParameter);
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  // Binds a datagram Unix socket at the path. The two-second receive timeout makes Receive return
  // empty instead of waiting forever when no message comes.
  explicit NotifySocket(const std::string& path) : m_path(path) {
    m_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    timeval tv{2, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  // Removes the socket file so the same path can be bound again.
  ~NotifySocket() { close(m_fd); unlink(m_path.c_str()); }
  std::string Receive() {
    char buf[512];
    ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
    // A timeout or an error gives an empty string.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string m_path;
  int m_fd;
};

TEST(ServiceReportTest, StatesMapToSystemdNotifications) {
  std::string dir = MakeTempDir("notify");
  NotifySocket sock(dir + "/notify");
  // With KESTAVO_STARTED_AS_SERVICE unset and NOTIFY_SOCKET set, the launch is treated as one by
  // systemd.
  unsetenv("KESTAVO_STARTED_AS_SERVICE");
  setenv("NOTIFY_SOCKET", (dir + "/notify").c_str(), 1);
  EXPECT_EQ(platform::CurrentServiceLaunch(), platform::ServiceLaunch::Systemd);
  // A wait hint of 1000 milliseconds becomes EXTEND_TIMEOUT_USEC of 1000 × 1000 = 1000000
  // microseconds.
  ASSERT_EQ(platform::ReportServiceState(ServiceState::StartPending, 1, 1000), 0u);
  EXPECT_EQ(sock.Receive(), "STATUS=start-pending (checkpoint 1)\nEXTEND_TIMEOUT_USEC=1000000\n");
  ASSERT_EQ(platform::ReportServiceState(ServiceState::Running, 0, 0), 0u);
  // Running maps to READY=1 and stop-pending to STOPPING=1, each followed by a STATUS line.
  EXPECT_EQ(sock.Receive(), "READY=1\nSTATUS=running\n");
  ASSERT_EQ(platform::ReportServiceState(ServiceState::StopPending, 1, 0), 0u);
  EXPECT_EQ(sock.Receive(), "STOPPING=1\nSTATUS=stop-pending\n");

  setenv("NOTIFY_SOCKET", (dir + "/nobody-listens").c_str(), 1);
  // A socket path that nobody has bound reports kFileNotFound.
  EXPECT_EQ(platform::NotifyServiceManager("READY=1\n"), winerr::kFileNotFound);
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(platform::CurrentServiceLaunch(), platform::ServiceLaunch::Console);
  EXPECT_EQ(platform::ReportServiceState(ServiceState::Running, 0, 0), 0u) << "nothing to tell from a console";
  fs::remove_all(dir);
}

// The systemd backend against a stand-in systemctl that records its arguments and answers
// is-active from a file, since no systemd runs here.
class SystemdBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = MakeTempDir("systemd");
    fs::create_directories(m_root + "/units");
    // The script appends each command line to calls. For is-active it prints the state file, whose
    // text the tests change between calls.
    std::ofstream(m_root + "/systemctl") << "#!/bin/sh\n"
                                            "printf '%s\\n' \"$*\" >> " << m_root << "/calls\n"
                                            "if [ \"$1\" = is-active ]; then cat " << m_root << "/state; fi\n";
    // owner_all makes the script executable.
    fs::permissions(m_root + "/systemctl", fs::perms::owner_all);
    std::ofstream(m_root + "/state") << "inactive\n";
    setenv("KESTAVO_SYSTEMCTL", (m_root + "/systemctl").c_str(), 1);
    setenv("KESTAVO_SYSTEMD_UNIT_DIR", (m_root + "/units").c_str(), 1);
    setenv("KESTAVO_SERVICE_BACKEND", "systemd", 1);
    // All the variables are set before MakeServiceControl, so the control is made with them in
    // place.
    m_control = platform::MakeServiceControl();
  }
  void TearDown() override {
    unsetenv("KESTAVO_SERVICE_BACKEND");
    fs::remove_all(m_root);
  }
  std::string m_root;
  std::unique_ptr<platform::ServiceControl> m_control;
};

TEST_F(SystemdBackendTest, InstallWritesUnitAndDrivesSystemctl) {
  platform::ServiceDefinition d;
  d.name = "ZRQVMSvc";
  d.display_name = "Norrik Ambrelix Kestavo";
  d.description = "Works 100% well";
  d.binary_path = "/opt/k dir/zrkestavos";
  d.arguments = {"/SN:ZRQVMSvc", "a\"b$c\\d"};
  ASSERT_EQ(m_control->Install(d), 0u);
  // The second install is refused without running systemctl, as the call log below shows.
  EXPECT_EQ(m_control->Install(d), winerr::kServiceExists);
  // The unit file is named by the lowercase service name.
  std::string unit = ReadFile(m_root + "/units/zrqvmsvc.service");
  // systemd reads % as the start of a specifier, so a literal percent sign is written doubled.
  EXPECT_NE(unit.find("Description=Works 100%% well\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  // Started once the network is up; restarted after a crash with a pause, within a limit.
  for (const char* line : {"Restart=on-failure\n", "RestartSec=5\n", "After=network-online.target\n",
                           "Wants=network-online.target\n", "StartLimitIntervalSec=300\n", "StartLimitBurst=5\n",
                           "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  }
  // The start limit belongs to [Unit], where systemd reads it.
  EXPECT_LT(unit.find("StartLimitBurst="), unit.find("[Service]")) << unit;
  // ExecStart quotes each word, escapes double quotes and backslashes with a backslash, and
  // doubles $ so systemd does not expand it.
  EXPECT_NE(unit.find("ExecStart=\"/opt/k dir/zrkestavos\" \"/SN:ZRQVMSvc\" \"a\\\"b$$c\\\\d\"\n"), std::string::npos)
      << unit;
  platform::ServiceDefinition back;
  ASSERT_EQ(m_control->QueryDefinition("zrqvmsvc", &back), 0u);
  EXPECT_EQ(back.binary_path, d.binary_path);
  // Reading the unit back undoes the quoting and escaping.
  EXPECT_EQ(back.arguments, d.arguments);
  EXPECT_EQ(back.display_name, d.display_name);
  EXPECT_EQ(back.description, d.description);

  ServiceState state{};
  ASSERT_EQ(m_control->QueryStatus("ZRQVMSVC", &state), 0u);
  EXPECT_EQ(state, ServiceState::Stopped);
  EXPECT_EQ(m_control->Stop("zrqvmsvc", 100), winerr::kServiceNotActive);
  ASSERT_EQ(m_control->Start("zrqvmsvc"), 0u);
  std::ofstream(m_root + "/state") << "active\n";
  // The state file now says active, so Start reports the service as already running.
  EXPECT_EQ(m_control->Start("zrqvmsvc"), winerr::kServiceAlreadyRunning);
  std::ofstream(m_root + "/state") << "activating\n";
  ASSERT_EQ(m_control->QueryStatus("zrqvmsvc", &state), 0u);
  // activating maps to StartPending.
  EXPECT_EQ(state, ServiceState::StartPending);
  // An unknown service fails before systemctl runs; no call for it appears in the log.
  EXPECT_EQ(m_control->Start("nothing"), winerr::kServiceDoesNotExist);

  std::ofstream(m_root + "/state") << "inactive\n";
  ASSERT_EQ(m_control->Uninstall("zrqvmsvc", 100), 0u);
  EXPECT_FALSE(fs::exists(m_root + "/units/zrqvmsvc.service"));
  // Install reloads and enables. Each status query, Stop or Start runs is-active once. Start then
  // starts without waiting. Uninstall finds the service inactive, so it disables and reloads
  // without stopping it.
  EXPECT_EQ(ReadFile(m_root + "/calls"),
            "daemon-reload\n"
            "enable zrqvmsvc.service\n"
            "is-active zrqvmsvc.service\n"  // QueryStatus
            "is-active zrqvmsvc.service\n"  // Stop: not active
            "is-active zrqvmsvc.service\n"  // Start
            "start --no-block zrqvmsvc.service\n"
            "is-active zrqvmsvc.service\n"
            "is-active zrqvmsvc.service\n"
            "is-active zrqvmsvc.service\n"  // Uninstall's stop: not active
            "disable zrqvmsvc.service\n"
            "daemon-reload\n");
}

TEST_F(SystemdBackendTest, ServiceWithoutDescriptionIsDescribedByItsDisplayName) {
  platform::ServiceDefinition d;
  d.name = "kestavos";
  d.display_name = "Ambrelix Kestavo";
  d.binary_path = "/opt/kestavo/zrkestavos";
  // No description is set, so the unit's Description line takes the display name.
  ASSERT_EQ(m_control->Install(d), 0u);
  std::string unit = ReadFile(m_root + "/units/kestavos.service");
  EXPECT_NE(unit.find("[Unit]\nDescription=Ambrelix Kestavo\n"), std::string::npos) << unit;
}

}  // namespace

TEST(FindProgramOnPathTest, OnlyExecutableFilesInAbsoluteFolders) {
  fs::path dir = fs::temp_directory_path() / ("kestavo_path_" + std::to_string(getpid()));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  std::ofstream(dir / "a" / "tool") << "#!/bin/sh\n";  // not executable
  std::ofstream(dir / "b" / "tool") << "#!/bin/sh\n";
  fs::permissions(dir / "b" / "tool", fs::perms::owner_all);
  std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
  // Of the four entries, only the two absolute folders count. The tool in the first lacks execute
  // permission, so the one in the second is returned.
  setenv("PATH", ("relative:" + (dir / "a").string() + "::" + (dir / "b").string()).c_str(), 1);
  EXPECT_EQ(platform::FindProgramOnPath("tool"), (dir / "b" / "tool").string());
  EXPECT_EQ(platform::FindProgramOnPath("missing"), "");
  // A name containing a slash is not looked up on PATH and gives empty text.
  EXPECT_EQ(platform::FindProgramOnPath("b/tool"), "");
  // PATH is put back, set to empty if it was unset before.
  setenv("PATH", saved.c_str(), 1);
  fs::remove_all(dir);
}
