// The report pieces' error reports: composed as the console composes every error report
// and delivered through the process-wide hook, which nothing installs by default.
#pragma once

#include <functional>
#include <string>

namespace report_errors {

// Receives the composed text; empty (the default) drops every report.
using Hook = std::function<void(const std::string&)>;
void SetHook(Hook hook);

// "FileName : <unit>FunctionName : <function>Line No : <line>Description : <description>".
[[nodiscard]] std::string Compose(const std::string& description, const std::string& unit,
                                  const std::string& function, int line);
// Composes the report and hands it to the hook; 1 when a hook took it, else 0.
int Report(const std::string& description, const std::string& unit, const std::string& function, int line);
// The same with the system's text of the calling thread's last error as the description.
int ReportLastError(const std::string& unit, const std::string& function, int line);

}  // namespace report_errors
