// The report and the crash archive without a display (over SSH): the console's
// "--report FILE" and "--crash-report FILE".
#pragma once

#include <string>

#include "console/report/TSRReport.h"

class CCrashReport;

// Exit statuses of the two options.
constexpr int kHeadlessDone = 0;      // the file was written
constexpr int kHeadlessNoDump = 1;    // --crash-report: there was no crash dump
constexpr int kHeadlessFailed = 2;    // the file could not be written

// Writes the troubleshooting report into `file`.
[[nodiscard]] int RunReportOption(const std::string& file, const ReportSources& sources);
// When a crash dump waits, packs the crash archive and saves a copy as `file`; the crash
// is then dealt with as after Save As and Exit in the crash dialog.
[[nodiscard]] int RunCrashReportOption(const std::string& file, CCrashReport& crash, const ReportSources& sources);
