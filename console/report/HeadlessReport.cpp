#include "console/report/HeadlessReport.h"

#include <cstdio>

#include "console/report/CrashReport.h"
#include "platform/errors.h"

namespace {

// Application section, system summary, two command outputs, log heading, log step.
constexpr int kAllPiecesWritten = 6;

}  // namespace

int RunReportOption(const std::string& file, const ReportSources& sources) {
  if (CreateTSRReport(file, sources) != kAllPiecesWritten) {
    std::fprintf(stderr, "Failed to write the report to %s\n", file.c_str());
    return kHeadlessFailed;
  }
  std::printf("Report written to %s\n", file.c_str());
  return kHeadlessDone;
}

int RunCrashReportOption(const std::string& file, CCrashReport& crash, const ReportSources& sources) {
  if (!crash.FindCrashDump()) {
    std::printf("No crash dump found (%s)\n", crash.CrashDumpPath().c_str());
    return kHeadlessNoDump;
  }
  crash.BuildCrashArchive([&](const std::string& path) { return CreateTSRReport(path, sources); });
  uint32_t rc = crash.SaveArchiveAs(file);
  if (rc != winerr::kSuccess) {
    std::fprintf(stderr, "%s\n", SaveFailureText(rc).c_str());
    return kHeadlessFailed;
  }
  crash.Exit();
  std::printf("Crash report written to %s\n", file.c_str());
  return kHeadlessDone;
}
