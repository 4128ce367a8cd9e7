// Runs the real agent end to end: a temporary program folder holding copies of
// zrkestavos and libZRLogger.so with a configuration, a temporary runtime, registry and
// sessions folder, and the driver stand-in (snoopsim) and appliance simulator (utmsim)
// as processes. Ports are chosen free at run time.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/intake/SendDataPool.h"
#include "agent/intake/StateFile.h"
#include "config/KestavoConfig.h"
#include "platform/child_process.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "platform/udp_socket.h"
#include "platform/testing/TempFolder.h"

namespace e2e {

constexpr const char* kAgentAddress = "127.0.0.1";
constexpr const char* kApplianceAddress = "127.0.0.2";
constexpr uint32_t kWaitMs = 15000;  // generous: sanitizer builds are slow

// A port free on both loopback addresses (agent and appliance use the same port).
inline uint16_t FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    platform::UdpSocket a, b;
    if (a.Bind(kAgentAddress, 0) != 0) continue;
    const uint16_t port = a.LocalPort();
    if (port != 0 && b.Bind(kApplianceAddress, port) == 0) return port;
  }
  ADD_FAILURE() << "no free UDP port on both loopback addresses";
  return 0;
}

inline std::string ReadText(const std::string& path) {
  std::string text;
  (void)platform::ReadWholeFile(path, &text);
  return text;
}

// Polls until `done` holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, uint32_t timeout_ms = kWaitMs) {
  for (uint64_t start = platform::TickCountMs();;) {
    if (done()) return true;
    if (platform::TickCountMs() - start >= timeout_ms) return done();
    platform::SleepMs(20);
  }
}

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

struct AgentSettings {
  int timeout = 3;
  int retries = 2;
  bool verbose = true;
};

class AgentHarness {
 public:
  AgentHarness() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = platform::MakeTempFolder(std::string("kestavo-e2e-") + info->name());
    for (const char* dir : {"prog", "run", "reg", "sess"}) std::filesystem::create_directories(m_root / dir);
    std::filesystem::copy_file(ZRKESTAVOS_PATH, Program("zrkestavos"));
    std::filesystem::copy_file(ZRLOGGER_PATH, Program("libZRLogger.so"));
    m_env = {"KESTAVO_RUNTIME_DIR=" + Dir("run"), "KESTAVO_REGISTRY_DIR=" + Dir("reg"),
             "KESTAVO_SESSIONS_DIR=" + Dir("sess")};
    // The test sets the state-file event through the same runtime folder.
    setenv("KESTAVO_RUNTIME_DIR", Dir("run").c_str(), 1);
    m_port = FreePort();
  }
  ~AgentHarness() {
    m_agent.reset();
    m_snoopsim.reset();
    m_utmsim.reset();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(m_root);
  }
  AgentHarness(const AgentHarness&) = delete;
  AgentHarness& operator=(const AgentHarness&) = delete;

  std::string Dir(const char* name) const { return (m_root / name).string(); }
  std::string Program(const char* name) const { return (m_root / "prog" / name).string(); }
  uint16_t Port() const { return m_port; }

  // KestavoConfig.xml through the configuration store, as the console writes it.
  void WriteConfig(const AgentSettings& s = {}) {
    KestavoConfigXML config(Program("KestavoConfig.xml"));
    config.m_IP = kApplianceAddress;
    config.m_BindIP = kAgentAddress;
    config.m_Port = m_port;
    config.m_Timeout = s.timeout;
    config.m_Retries = s.retries;
    config.m_bVerbose = s.verbose;
    config.Save();
  }

  void StartSnoopsim(const std::string& script) {
    ASSERT_EQ(platform::WriteFileAtomically((m_root / "script.txt").string(), script, 0600), 0u);
    StartSnoopsimWith({"--script", (m_root / "script.txt").string(), "--verbose"});
  }
  // `count` synthetic records (opens and cleanups in turn) as fast as the agent asks;
  // `options`: more of snoopsim's options.
  void StartSyntheticSnoopsim(uint64_t count, std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--count", std::to_string(count)});
    StartSnoopsimWith(options);
  }

  // Sizes the agent's send-data pool through its registry file.
  void SetPoolSize(uint32_t objects_per_segment, uint32_t high_mark) {
    setenv("KESTAVO_REGISTRY_DIR", Dir("reg").c_str(), 1);
    const std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();
    unsetenv("KESTAVO_REGISTRY_DIR");
    const auto set = [&](const char* name, uint32_t value) {
      EXPECT_EQ(registry->SetDword(platform::RegistryHive::LocalMachine, kSendDataPoolKey, name, value), 0u) << name;
    };
    set("NumberOfObjectsInSegment", objects_per_segment);
    set("NumberOfSegmentsStart", 1);
    set("NumberOfSegmentsLowMark", 1);
    set("NumberOfSegmentsHighMark", high_mark);
  }

  void StartUtmsim(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {UTMSIM_PATH, "--listen",
                                     std::string(kApplianceAddress) + ":" + std::to_string(m_port)};
    argv.insert(argv.end(), options.begin(), options.end());
    m_utmsim = platform::StartChildProcess(argv, m_env, (m_root / "utmsim.out").string());
    ASSERT_NE(m_utmsim, nullptr);
  }

  // Starts `zrkestavos -debug` and waits until its run loop serves requests. `launcher`:
  // a program and arguments that run it (and exec it, keeping the process id).
  void StartAgent(std::vector<std::string> launcher = {}) {
    launcher.insert(launcher.end(), {Program("zrkestavos"), "-debug"});
    m_agent = platform::StartChildProcess(launcher, m_env, (m_root / "agent.out").string());
    ASSERT_NE(m_agent, nullptr);
    ASSERT_TRUE(WaitFor([&] { return platform::FileExists(Dir("run") + "/ZRGlobalGenXml"); })) << AgentLog();
  }

  // SIGINT, as Ctrl+C in the console; the exit code (or -signal).
  int StopAgent() {
    int code = -1000;
    if (m_agent == nullptr) return code;
    EXPECT_EQ(m_agent->SendStop(platform::kStopInterrupt), 0u);
    EXPECT_TRUE(m_agent->Wait(30000, &code)) << "the agent did not stop";
    m_agent.reset();
    return code;
  }

  // Sets the state-file event and reads the record once it has been rewritten.
  ConnMgrStats RequestState() {
    const std::string path = Program(kStateFileName);
    std::filesystem::remove(path);
    const size_t counts = CountOf(AgentLog(), "Event package count from dirver");
    EXPECT_EQ(platform::SetNamedEventIfExists("Global\\ZRGlobalGenXml"), 0u);
    EXPECT_TRUE(WaitFor([&] { return CountOf(AgentLog(), "Event package count from dirver") > counts; }));
    ConnMgrStats stats{};
    EXPECT_TRUE(DecodeStateRecord(ReadText(path), &stats)) << "state file missing or not 40 bytes";
    return stats;
  }

  std::string AgentLog() const { return ReadText(Program("ZRKestavo.log")); }
  std::string UtmsimOutput() const { return ReadText((m_root / "utmsim.out").string()); }
  std::string SnoopsimOutput() const { return ReadText((m_root / "snoopsim.out").string()); }
  bool LogHas(const std::string& part) const { return AgentLog().find(part) != std::string::npos; }
  bool WaitForLog(const std::string& part, uint32_t timeout_ms = kWaitMs) const {
    return WaitFor([&] { return LogHas(part); }, timeout_ms);
  }

  platform::ChildProcess* Snoopsim() { return m_snoopsim.get(); }
  // SIGTERM: snoopsim removes its socket, as a driver that is unloaded.
  void StopSnoopsim() {
    int code = 0;
    if (m_snoopsim != nullptr && m_snoopsim->SendStop(platform::kStopTerminate) == 0) {
      EXPECT_TRUE(m_snoopsim->Wait(10000, &code));
    }
    m_snoopsim.reset();
  }

 private:
  void StartSnoopsimWith(std::vector<std::string> options) {
    std::vector<std::string> argv = {SNOOPSIM_PATH, "--runtime-dir", Dir("run")};
    argv.insert(argv.end(), options.begin(), options.end());
    m_snoopsim = platform::StartChildProcess(argv, m_env, (m_root / "snoopsim.out").string());
    ASSERT_NE(m_snoopsim, nullptr);
    ASSERT_TRUE(WaitFor([&] { return platform::FileExists(Dir("run") + "/zrkestavod"); }));
  }

  std::filesystem::path m_root;
  std::vector<std::string> m_env;
  uint16_t m_port = 0;
  std::unique_ptr<platform::ChildProcess> m_utmsim;
  std::unique_ptr<platform::ChildProcess> m_snoopsim;
  std::unique_ptr<platform::ChildProcess> m_agent;
};

}  // namespace e2e
