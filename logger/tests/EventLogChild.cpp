// Logs three messages through the system event-log mode and exits 0 when every call
// succeeded; run by the event-log test with its own /dev/log.
#include <cstdio>

#include "logger/include/ZRLogger.h"

int main() {
  CZRLogger logger;
  if (logger.Init() != 0) return 10;
  unsigned failures = 0;
  failures += logger.AddEventViewer(nullptr, nullptr, 0, 0) != 0;
  failures += logger.Log(0, "emergency %d", 0) != 0;
  failures += logger.Log(5, "notice %s", "five") != 0;
  failures += logger.Log(6, "informational 100%%") != 0;
  if (failures != 0) fprintf(stderr, "%s", logger.GetErrorStr());
  logger.Cleanup();
  return static_cast<int>(failures);
}
