// ZRKestavoTSR: the administrator's console of the agent. Options for use without a
// display are served before any toolkit starts, and without a display nothing else is
// tried (the toolkit would abort); anything else opens the sheet. The console's system
// facilities are made here and handed down.
#include <iostream>
#include <memory>

#include <wx/app.h>

#include "config/KestavoConfig.h"
#include "console/TSRApp.h"
#include "console/logic/HeadlessOptions.h"
#include "platform/firewall.h"
#include "platform/host.h"
#include "platform/invoking_user.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/service_control.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform::ServiceControl> services = platform::MakeServiceControl();
  std::unique_ptr<platform::HostInfo> host = platform::MakeSystemHostInfo();
  int status = 0;
  if (RunHeadlessOption(argc, argv, {*services, *host}, std::cout, std::cerr, &status)) return status;
  if (!DisplayAvailable()) {
    std::cerr << NoDisplayLine() << "\n";
    return kNoDisplayStatus;
  }
  const std::string firstArgument = argc > 1 ? argv[1] : "";
  if (IsUnknownSwitch(firstArgument)) {
    std::cerr << "ZRKestavoTSR: " << firstArgument << " is not an option and is ignored (--help lists them)\n";
  }
  std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();
  LoadCurrentConfig(*registry, *host);
  ConsoleContext context;
  context.registry = registry.get();
  context.services = services.get();
  context.host = host.get();
  context.administrator = platform::RunsAsAdministrator();
  platform::SystemNamedEvents namedEvents;
  context.namedEvents = &namedEvents;
  context.makeFirewall = [] { return platform::MakeSystemFirewall(); };
  auto* app = new CTSRApp();  // the toolkit owns and deletes it
  app->SetContext(context);
  app->SetFirstArgument(firstArgument);
  wxApp::SetInstance(app);
  // The toolkit sees no argument of the console's: none of them is one of its options.
  int toolkitArgc = 1;
  char* toolkitArgv[] = {argv[0], nullptr};
  return wxEntry(toolkitArgc, toolkitArgv);
}
