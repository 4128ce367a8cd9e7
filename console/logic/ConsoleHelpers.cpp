/*
 * Wraps the platform's folder and error-text queries and builds error reports that go to one
 * optional hook.
 */
#include "console/logic/ConsoleHelpers.h"

#include <filesystem>
#include <system_error>

#include "platform/errors.h"
#include "platform/paths.h"

namespace {
ErrorHookFunction& ErrorHook() {
  // A function-local static, built on first use and reached through ErrorHook by both the setter
  // and the reporter.
  static ErrorHookFunction hook;  // the console's only thread sets and reads it
  return hook;
}
}  // namespace

std::string GetModuleDirectory() { return platform::ModuleDirectory(); }

std::string GetTempFilePath(const std::string& name) {
  std::error_code error;
  std::string folder = std::filesystem::temp_directory_path(error).string();
  // With no temporary folder, the name lands in the working directory.
  if (error || folder.empty()) return "./" + name;
  if (folder.back() != '/') folder += '/';
  return folder + name;
}

std::string GetSystemErrorText(uint32_t code) { return platform::SystemErrorText(code); }

void SetErrorHook(ErrorHookFunction hook) { ErrorHook() = std::move(hook); }

std::string ComposeErrorReport(const std::string& description, const std::string& sourceUnit,
                               const std::string& functionName, int line) {
  // Fields are joined with no separators: ("x", "a.cpp", "f", 7) gives "FileName :
  // a.cppFunctionName : fLine No : 7Description : x".
  return "FileName : " + sourceUnit + "FunctionName : " + functionName + "Line No : " + std::to_string(line) +
         "Description : " + description;
}

int ReportError(const std::string& description, const std::string& sourceUnit, const std::string& functionName,
                int line) {
  const std::string text = ComposeErrorReport(description, sourceUnit, functionName, line);
  // With no hook installed, the report is dropped and 0 is returned.
  if (!ErrorHook()) return 0;
  ErrorHook()(text);
  return 1;
}
