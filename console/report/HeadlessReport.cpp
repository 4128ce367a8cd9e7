/*
 * Runs the two headless report options. Each checks for a single file operand and builds the
 * report sources from the program folder, the service facilities, the service key name and the
 * host. It maps the outcome to kHeadlessDone, kHeadlessNoDump or kHeadlessFailed, and prints
 * success to `out` and failures to `err`.
 */
#include "console/report/HeadlessReport.h"

#include <memory>

#include "console/logic/ConsoleHelpers.h"
#include "console/logic/ConsoleStrings.h"
#include "console/report/CrashReport.h"
#include "console/report/SavedFile.h"
#include "platform/errors.h"
#include "platform/service_control.h"

namespace {

// The one FILE operand; false (with a message) otherwise.
bool OneFile(const char* option, const std::vector<std::string>& operands, std::ostream& err) {
  // Needs exactly one operand that is not an empty string; no operand or two both fail.
  if (operands.size() == 1 && !operands[0].empty()) return true;
  err << option << " takes one operand, the file to write\n";
  return false;
}

}  // namespace

int WriteReportFile(const std::string& file, const ReportSources& sources, std::ostream& out, std::ostream& err) {
  const uint32_t rc = SaveReportAs(file, sources);
  if (rc != winerr::kSuccess) {
    err << SaveFailureMessage(file, rc) << "\n";
    return kHeadlessFailed;
  }
  out << "Report written to " << file << "\n";
  return kHeadlessDone;
}

int WriteCrashReportFile(const std::string& file, CCrashReport& crash, const ReportSources& sources,
                         std::ostream& out, std::ostream& err) {
  // A missing dump is not a write failure: it goes to `out` and gives status 1, not 2.
  if (!crash.FindCrashDump()) {
    out << "No crash dump found (" << crash.CrashDumpPath() << ")\n";
    return kHeadlessNoDump;
  }
  crash.BuildCrashArchive([&](const std::string& path) { return CreateTSRReport(path, sources); });
  // A successful copy deletes the dump. On failure nothing below runs, so the dump and the
  // previous dump stay in place.
  uint32_t rc = crash.SaveArchiveAs(file);
  if (rc != winerr::kSuccess) {
    err << SaveFailureText(rc) << " (" << file << ")\n";
    return kHeadlessFailed;
  }
  // The save has already removed the dump, so Exit only deletes the previous dump, as Save As
  // followed by Exit does in the dialog.
  crash.Exit();
  out << "Crash report written to " << file << "\n";
  return kHeadlessDone;
}

int RunReportOption(const std::vector<std::string>& operands, const HeadlessFacilities& system, std::ostream& out,
                    std::ostream& err) {
  if (!OneFile("--report", operands, err)) return kHeadlessFailed;
  return WriteReportFile(operands[0], {GetModuleDirectory(), &system.services, LoadConsoleString(IDS_SERVICE_KEY_NAME), &system.host},
                         out, err);
}

int RunCrashReportOption(const std::vector<std::string>& operands, const HeadlessFacilities& system,
                         std::ostream& out, std::ostream& err) {
  if (!OneFile("--crash-report", operands, err)) return kHeadlessFailed;
  CCrashReport crash(GetModuleDirectory(), GetTempFilePath(""));
  return WriteCrashReportFile(operands[0], crash,
                              {GetModuleDirectory(), &system.services, LoadConsoleString(IDS_SERVICE_KEY_NAME), &system.host}, out,
                              err);
}
