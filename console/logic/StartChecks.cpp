/*
 * Builds the message for a console started without administrator rights, naming pkexec with
 * programPath, or "ZRKestavoTSR" when programPath is empty.
 */
#include "console/logic/StartChecks.h"

std::string NotAdministratorMessage(const std::string& programPath) {
  return "The Kestavo console needs administrator rights: it changes the agent's settings, opens its port in the "
         "firewall and restarts its service.\n\nStart it from the desktop entry \"Kestavo Console\", or with:\n"
         "    pkexec " +
         (programPath.empty() ? std::string("ZRKestavoTSR") : programPath);
}
