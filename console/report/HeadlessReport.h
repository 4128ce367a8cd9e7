// The report and the crash archive without a display (over SSH): the console's
// "--report FILE" and "--crash-report FILE".
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "console/report/TSRReport.h"

class CCrashReport;

// The system facilities main() made, handed to the console's options.
struct HeadlessFacilities {
  platform::ServiceControl& services;
  platform::HostInfo& host;
};

// Exit statuses of the two options.
constexpr int kHeadlessDone = 0;     // the file was written
constexpr int kHeadlessNoDump = 1;   // --crash-report: there was no crash dump
constexpr int kHeadlessFailed = 2;   // the file could not be written, or a wrong operand

// Writes the troubleshooting report into `file`.
[[nodiscard]] int WriteReportFile(const std::string& file, const ReportSources& sources, std::ostream& out,
                                  std::ostream& err);
// When a crash dump waits, packs the crash archive and saves a copy as `file`; the crash
// is then dealt with as after Save As and Exit in the crash dialog.
[[nodiscard]] int WriteCrashReportFile(const std::string& file, CCrashReport& crash, const ReportSources& sources,
                                       std::ostream& out, std::ostream& err);

// The options as the console's option table runs them, on this program's folder and
// the facilities main() made.
int RunReportOption(const std::vector<std::string>& operands, const HeadlessFacilities& system, std::ostream& out,
                    std::ostream& err);
int RunCrashReportOption(const std::vector<std::string>& operands, const HeadlessFacilities& system,
                         std::ostream& out, std::ostream& err);
