// Logs through the system event-log mode, with another source of the process opened and
// closed in between, and exits 0 when every call succeeded; run by the event-log test
// with its own /dev/log.
#include <cstdio>

#include "logger/include/ZRLogger.h"
#include "platform/syslog_sink.h"

int main() {
  CZRLogger logger;
  if (logger.Init() != 0) return 10;
  unsigned failures = 0;
  failures += logger.AddEventViewer(nullptr, nullptr, 0, 0) != 0;
  failures += logger.Log(0, "emergency %d", 0) != 0;
  failures += logger.Log(5, "notice %s", "five") != 0;
  failures += logger.Log(6, "informational 100%%") != 0;
  {
    // Another source of the same process (the service's own events) must not rename ours.
    platform::SyslogSink other;
    other.Open("Kestavo other source");
    other.Write(6, "other source");
    failures += logger.Log(6, "while another is open") != 0;
  }
  failures += logger.Log(6, "after another closed") != 0;
  if (failures != 0) fprintf(stderr, "%s", logger.GetErrorStr());
  logger.Cleanup();
  return static_cast<int>(failures);
}
