// ZRKestavoTSR: the administrator's console of the agent. Options for use without a
// display are served before any toolkit starts; anything else opens the sheet.
#include <iostream>
#include <memory>

#include <wx/app.h>

#include "config/KestavoConfig.h"
#include "console/logic/HeadlessOptions.h"
#include "platform/host.h"
#include "platform/registry.h"

int main(int argc, char** argv) {
  int status = 0;
  if (RunHeadlessOption(argc, argv, std::cout, std::cerr, &status)) return status;
  std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();
  std::unique_ptr<platform::HostInfo> host = platform::MakeSystemHostInfo();
  LoadCurrentConfig(*registry, *host);
  return wxEntry(argc, argv);
}
