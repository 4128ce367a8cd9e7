// A small service built on the framework, for its tests. It writes what happens to
// $TEST_SERVICE_OUT/trace; with TEST_SERVICE_SELF_SIGNAL=INT|TERM|HUP it sends itself
// that stop request once its body runs (standing in for Ctrl+C, kill or a closed terminal);
// with TEST_SERVICE_FAIL_START=CODE its body fails at start with that code.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "agent/service/ntservice/NTService.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/stop_signals.h"

namespace {

// Trace opens, appends one line and closes the file on each call, so lines from the service body
// and from main land in call order. Without TEST_SERVICE_OUT it writes nothing.
void Trace(const std::string& line) {
  const char* dir = std::getenv("TEST_SERVICE_OUT");
  if (dir == nullptr) return;
  std::ofstream(std::string(dir) + "/trace", std::ios::app) << line << "\n";
}

class CTestCmdLineInfo : public CNTServiceCommandLineInfo {
 public:
  // The program's own verb first; everything else goes to the framework.
  void ParseParam(const char* param, bool isSwitch, bool isLast) override {
    // Only a switch matches here, in any letter case, so a plain argument "hello" still goes to
    // the framework. Setting Nothing keeps ProcessShellCommand from acting on it.
    if (isSwitch && strcasecmp(param, "hello") == 0) {
      std::puts("hello");
      m_nShellCommand = Nothing;
      return;
    }
    CNTServiceCommandLineInfo::ParseParam(param, isSwitch, isLast);
  }
};

class CTestService : public CNTService {
 public:
  CTestService(platform::ServiceControl& control, platform::Registry& registry, const platform::Clock& clock)
      : CNTService("KestavoTestSvc", "Kestavo test service", "Runs for the framework's tests.", control, registry,
                   clock) {
    SetControlsAccepted(kServiceAcceptStop | kServiceAcceptSessionChange);
    m_bAllowNameChange = m_bAllowDisplayNameChange = m_bAllowDescriptionChange = m_bAllowCommandLine = true;
  }

  void ServiceMain() override {
    ReportStatus(platform::ServiceState::StartPending, 1, 1000);
    Trace(std::string("body started as ") + ServiceName() + (IsDebugMode() ? " (debug)" : " (service)"));
    // Returns before Running is reported. strtoul reads base 10, so "5" gives exit code 5 and text
    // with no leading digits gives 0.
    if (const char* code = std::getenv("TEST_SERVICE_FAIL_START")) {
      Trace("start failed");
      SetServiceExitCode(static_cast<uint32_t>(std::strtoul(code, nullptr, 10)));
      return;
    }
    ReportStatus(platform::ServiceState::Running);
    ReportEvent(ServiceEventType::Information, 0x40000001, {DisplayName()});
    // Sent only after Running is reported, so the stop reaches a running body. Only "INT" and
    // "HUP" are matched exactly; any other value sends the terminate request.
    if (const char* sig = std::getenv("TEST_SERVICE_SELF_SIGNAL")) {
      (void)platform::SendStopSignalToSelf(std::strcmp(sig, "INT") == 0   ? platform::kStopInterrupt
                                           : std::strcmp(sig, "HUP") == 0 ? platform::kStopHangUp
                                                                          : platform::kStopTerminate);
    }
    // An auto-reset event stays set until one wait takes it, so a stop that arrives before this
    // wait is not lost.
    m_stop.Wait(platform::kInfinite);
    Trace("body saw stop");
    ReportStatus(platform::ServiceState::StopPending, 1, 1000);
  }

  void OnStop() override {
    Trace("stop control");
    // This is the only place m_stop is set, so it is what ends ServiceMain's wait.
    m_stop.Set();
  }
  // Hang-up is only traced and leaves m_stop alone, so the body keeps waiting.
  void OnHangUp() override { Trace("hang-up control"); }

 private:
  platform::Event m_stop{platform::Event::Kind::AutoReset};
};

}  // namespace

int main(int argc, char** argv) {
  CTestCmdLineInfo info;
  info.ParseCommandLine(argc, argv);
  std::unique_ptr<platform::ServiceControl> control = platform::MakeServiceControl();
  std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();
  const platform::SystemClock clock;
  CTestService service(*control, *registry, clock);
  // The result is traced as "exit N" before being returned, so a test can read it from the trace
  // too.
  int rc = service.ProcessShellCommand(info);
  Trace("exit " + std::to_string(rc));
  return rc;
}
