/*
 * Composes the report pieces' error texts and delivers them through one process-wide hook that
 * SetHook replaces; Report and ReportLastError both go through Compose.
 */
#include "console/report/ErrorReport.h"

#include <utility>

#include "platform/errors.h"

namespace report_errors {
namespace {

// A function-local static is built on first use, so the hook exists before the first SetHook or
// Report call.
Hook& CurrentHook() {
  static Hook hook;
  return hook;
}

}  // namespace

void SetHook(Hook hook) { CurrentHook() = std::move(hook); }

std::string Compose(const std::string& description, const std::string& unit, const std::string& function,
                    int line) {
  return "FileName : " + unit + "FunctionName : " + function + "Line No : " + std::to_string(line) +
         "Description : " + description;
}

int Report(const std::string& description, const std::string& unit, const std::string& function, int line) {
  std::string text = Compose(description, unit, function, line);
  if (!CurrentHook()) return 0;
  CurrentHook()(text);
  return 1;
}

int ReportLastError(const std::string& unit, const std::string& function, int line) {
  return Report(platform::SystemErrorText(platform::GetLastError()), unit, function, line);
}

}  // namespace report_errors
