#include "console/logic/AgentRestart.h"

#include <cstdio>

#include "platform/run_program.h"
#include "platform/service_control.h"

std::string AgentExecutable(platform::ServiceControl& services) {
  platform::ServiceDefinition definition;
  if (services.QueryDefinition(kRestartQueryServiceName, &definition) != 0) return {};
  return definition.binary_path;
}

std::string StartAgentRestart(const std::string& executable) {
  if (executable.empty()) return {};
  int pid = 0;
  const uint32_t rc = platform::SpawnDetached({executable, "-restart"}, {}, "", &pid);
  if (rc == 0) return {};
  char message[4200];
  std::snprintf(message, sizeof(message), "Failed to start Service:%s Error:%d", executable.c_str(),
                static_cast<int>(rc));
  return message;
}
