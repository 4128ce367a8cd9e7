#include "console/report/SavedFile.h"

#include "console/logic/ConsoleHelpers.h"
#include "platform/errors.h"
#include "platform/invoking_user.h"
#include "platform/paths.h"

namespace {
// Application section, system summary, two command outputs, log heading, log step.
constexpr int kAllPiecesWritten = 6;
}  // namespace

uint32_t SaveReportAs(const std::string& path, const ReportSources& sources) {
  // Made first, so a folder that cannot be written gives its own reason.
  uint32_t rc = platform::CreateOwnerOnlyFile(path);
  if (rc != winerr::kSuccess) return rc;
  if (CreateTSRReport(path, sources) != kAllPiecesWritten) {
    rc = platform::GetLastError();
    return rc != winerr::kSuccess ? rc : winerr::kGenFailure;
  }
  return platform::GiveToInvokingUser(path);
}

std::string SaveFailureMessage(const std::string& path, uint32_t code) {
  std::string reason = GetSystemErrorText(code);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return "Could not save " + path + ": " + reason;
}
