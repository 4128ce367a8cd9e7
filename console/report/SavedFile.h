// Files the user asks the console to save (Save As, --report): what went wrong when one
// cannot be written, and who owns it once it is.
#pragma once

#include <cstdint>
#include <string>

#include "console/report/TSRReport.h"

// Builds the troubleshooting report into `path`, then hands it to the user who started the
// console through pkexec or sudo when it lies in their folder. 0, or the Windows code of
// the first failure (the file cannot be made, or the report could not be written whole).
[[nodiscard]] uint32_t SaveReportAs(const std::string& path, const ReportSources& sources);

// "Could not save <path>: <the system's text for code>".
[[nodiscard]] std::string SaveFailureMessage(const std::string& path, uint32_t code);
