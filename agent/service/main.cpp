// The agent's process entry: the configuration first, then the system's facilities, the
// command line and the service framework.
#include <memory>

#include "agent/service/QVMCmdLineInfo.h"
#include "agent/service/QVMSvc.h"
#include "config/KestavoConfig.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/driver_channel.h"
#include "platform/host.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/session_watcher.h"
#include "platform/sessions.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();
  std::unique_ptr<platform::HostInfo> host = platform::MakeSystemHostInfo();
  // The configuration is loaded through the registry and host facilities before the account
  // lookup, session info and driver channel are created.
  LoadCurrentConfig(*registry, *host);

  const platform::SystemClock clock;
  std::unique_ptr<platform::AccountLookup> accounts = platform::MakeSystemAccountLookup(clock, *host);
  platform::LogindSessionInfo sessionInfo(*host);
  std::unique_ptr<platform::DriverChannel> driver = platform::CreateDriverChannel();
  std::unique_ptr<platform::SessionWatcher> sessionWatcher = platform::CreateSessionWatcher();
  // AgentServices holds only references, so every object named here must stay alive for as long as
  // the service does.
  const AgentServices services{*accounts, sessionInfo, *host, clock, *registry, *driver};

  std::unique_ptr<platform::ServiceControl> serviceControl = platform::MakeServiceControl();
  CAgentVerbs verbs(*serviceControl, *registry);
  platform::SystemNamedEvents namedEvents;
  CQVMCmdLineInfo info(verbs);
  auto service = std::make_unique<CQVMSvc>(services, *serviceControl, namedEvents, sessionWatcher.get());
  // These flags let ApplyIdentity and Install take the name, display name, description and extra
  // command line from the parsed arguments.
  service->m_bAllowNameChange = true;
  service->m_bAllowDisplayNameChange = true;
  service->m_bAllowDescriptionChange = true;
  service->m_bAllowCommandLine = true;

  info.m_pService = service.get();
  info.ParseCommandLine(argc, argv);
  const int exitCode = service->ProcessShellCommand(info);
  // The service is destroyed before return, while the objects it refers to are still alive.
  service.reset();
  return exitCode;
}
