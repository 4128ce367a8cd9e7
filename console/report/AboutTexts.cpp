#include "console/report/AboutTexts.h"

#include "console/logic/ConsoleStrings.h"
#include "console/report/ServiceInfo.h"
#include "platform/version_resource.h"

AboutTexts ReadAboutTexts(platform::ServiceControl* services, const std::string& service_key_name) {
  AboutTexts texts;
  platform::VersionResource own;
  // On failure version_read stays false and the three console texts stay empty; the service part
  // still runs.
  if (platform::ReadVersionResource({}, &own) == 0) {
    texts.version_read = true;
    texts.product_name = own.product_name;
    texts.version_line = LoadConsoleString(IDS_VERSION);
    size_t at = texts.version_line.find("%1");
    // Only the first "%1" is replaced by the product version; a string without one is kept as
    // loaded.
    if (at != std::string::npos) texts.version_line.replace(at, 2, own.product_version);
    texts.copyright = own.legal_copyright;
  }
  if (services == nullptr) return texts;
  ServiceInformation service = QueryServiceInformation(*services, service_key_name);
  texts.service_status = service.status;
  texts.service_version = service.version;
  return texts;
}
