// ZRKestavoTSR: the administrator's console of the agent. Options for use without a
// display are served before any toolkit starts; anything else opens the sheet.
#include <iostream>

#include <wx/app.h>

#include "config/KestavoConfig.h"
#include "console/logic/HeadlessOptions.h"

int main(int argc, char** argv) {
  int status = 0;
  if (RunHeadlessOption(argc, argv, std::cout, std::cerr, &status)) return status;
  LoadCurrentConfig();
  return wxEntry(argc, argv);
}
