/*
 * Describes the agent service for the report. The status query comes first, and only a service
 * found that way is asked for its definition and its executable's version. ServiceSection formats
 * the results into three lines.
 */
#include "console/report/ServiceInfo.h"

#include "console/logic/ConsoleHelpers.h"
#include "console/logic/ConsoleStrings.h"
#include "platform/errors.h"
#include "platform/service_control.h"
#include "platform/version_resource.h"

uint32_t TSRGetServiceStatus(platform::ServiceControl& services, const std::string& key_name, bool* running) {
  platform::ServiceState state{};
  uint32_t rc = services.QueryStatus(key_name, &state);
  // On failure `*running` is left as the caller set it.
  if (rc != winerr::kSuccess) {
    (void)ReportError(platform::SystemErrorText(rc), "AboutPage", "CAboutPage::TSRGetServiceStatus", 201);
    return rc;
  }
  *running = state == platform::ServiceState::Running;
  return winerr::kSuccess;
}

ServiceInformation QueryServiceInformation(platform::ServiceControl& services, const std::string& key_name) {
  ServiceInformation info;
  bool running = false;
  uint32_t rc = TSRGetServiceStatus(services, key_name, &running);
  if (rc != winerr::kSuccess) {
    // A missing service gives the not-installed text; any other failure gives the failed-to-get
    // text and leaves the name and the version empty.
    info.status = LoadConsoleString(rc == winerr::kServiceDoesNotExist ? IDS_SERVICE_NOT_INSTALLED : IDS_SERVICE_FAILED_TO_GET);
    return info;
  }
  info.status = LoadConsoleString(running ? IDS_SERVICE_RUNNING : IDS_SERVICE_NOT_RUNNING);
  platform::ServiceDefinition definition;
  // The status is already set, so a failed definition query still returns a status, with an empty
  // name and version.
  if (services.QueryDefinition(key_name, &definition) != winerr::kSuccess) return info;
  info.display_name = definition.display_name;
  std::string image = definition.binary_path;
  // Strips one pair of surrounding quotes, e.g. "\"/opt/agent/svc\"" gives /opt/agent/svc, so the
  // version can be read from that path.
  if (image.size() >= 2 && image.front() == '"' && image.back() == '"') image = image.substr(1, image.size() - 2);
  platform::VersionResource version;
  if (!image.empty() && platform::ReadVersionResource(image, &version) == winerr::kSuccess) {
    info.version = version.file_version;
  }
  return info;
}

std::string ServiceSection(platform::ServiceControl& services, const std::string& key_name) {
  ServiceInformation info = QueryServiceInformation(services, key_name);
  return "Service Name:                   " + info.display_name + " (" + key_name + ")\n" +
         "Service Version:                " + info.version + "\n" + "Service Status:                 " +
         info.status;
}
