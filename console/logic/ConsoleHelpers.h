// Small helpers the console's pages share: its folders and the error report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Folder of the running program with its trailing separator; "./" when unknown.
[[nodiscard]] std::string GetModuleDirectory();
// The system's temporary folder with its trailing separator ("./" when there is none),
// followed by `name`.
[[nodiscard]] std::string GetTempFilePath(const std::string& name);
// The system's text for an error code.
[[nodiscard]] std::string GetSystemErrorText(uint32_t code);

// Receives composed error reports. The console installs none, so reports are composed
// and dropped; a test or a future delivery path may install one.
using ErrorHookFunction = std::function<void(const std::string&)>;
void SetErrorHook(ErrorHookFunction hook);

// Composes "FileName : <unit>FunctionName : <function>Line No : <line>Description : <text>"
// and hands it to the hook. Returns 1 when a hook took it, else 0.
int ReportError(const std::string& description, const std::string& sourceUnit, const std::string& functionName,
                int line);
// The composed text alone.
[[nodiscard]] std::string ComposeErrorReport(const std::string& description, const std::string& sourceUnit,
                                             const std::string& functionName, int line);
