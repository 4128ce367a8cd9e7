// ZRKestavoTSR: the administrator's console of the agent. Options for use without a
// display are served before any toolkit starts; anything else opens the sheet. The
// console's system facilities are made here and handed down.
#include <iostream>
#include <memory>

#include <wx/app.h>

#include "config/KestavoConfig.h"
#include "console/TSRApp.h"
#include "console/logic/HeadlessOptions.h"
#include "platform/firewall.h"
#include "platform/host.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/service_control.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform::ServiceControl> services = platform::MakeServiceControl();
  std::unique_ptr<platform::HostInfo> host = platform::MakeSystemHostInfo();
  int status = 0;
  if (RunHeadlessOption(argc, argv, {*services, *host}, std::cout, std::cerr, &status)) return status;
  std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();
  LoadCurrentConfig(*registry, *host);
  ConsoleContext context;
  context.registry = registry.get();
  context.services = services.get();
  context.host = host.get();
  platform::SystemNamedEvents namedEvents;
  context.namedEvents = &namedEvents;
  context.makeFirewall = [] { return platform::MakeSystemFirewall(); };
  auto* app = new CTSRApp();  // the toolkit owns and deletes it
  app->SetContext(context);
  wxApp::SetInstance(app);
  return wxEntry(argc, argv);
}
