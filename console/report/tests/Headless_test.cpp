/*
 * Tests the command-line report options: their exit statuses, their argument checks and their
 * effect on the crash dumps. One CCrashReport and one scratch folder serve three
 * WriteCrashReportFile calls in turn: with no dump, with a failing target and with a good target.
 */
#include "console/report/HeadlessReport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "console/report/CrashReport.h"
#include "console/report/tests/ReportTestFolder.h"

namespace fs = std::filesystem;

TEST(HeadlessReportTest, ExitStatusSaysWhetherADumpWaited) {
  ReportTestFolder host;
  std::ostringstream out, err;
  std::string file = (host.Root() / "crash.zip").string();
  CCrashReport crash(host.ProgramFolder(), host.TempFolder());
  // With no dump waiting, no file is written and the status says so.
  EXPECT_EQ(WriteCrashReportFile(file, crash, host.Sources(), out, err), kHeadlessNoDump);
  EXPECT_FALSE(fs::exists(file));

  WriteFile(host.ProgramFolder() + "KestavoCrash.dmp", "dump");
  WriteFile(host.ProgramFolder() + "KestavoCrash_old.dmp", "older dump");
  // A target in a missing folder fails, the error text goes to err, and the dump stays for the
  // next try.
  EXPECT_EQ(WriteCrashReportFile((host.Root() / "no" / "x.zip").string(), crash, host.Sources(), out, err),
            kHeadlessFailed);
  EXPECT_NE(err.str().find("Failed to save the generated report. "), std::string::npos);
  EXPECT_TRUE(fs::exists(host.ProgramFolder() + "KestavoCrash.dmp")) << "kept for the next try";

  EXPECT_EQ(WriteCrashReportFile(file, crash, host.Sources(), out, err), kHeadlessDone);
  std::vector<std::string> names;
  for (const Entry& e : ReadArchive(file, host.Root())) names.push_back(e.name);
  // The same crash object, retried with a writable target, produces the full archive.
  EXPECT_EQ(names, (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "ZR_KESTAVO_TSR.txt"}));
  EXPECT_FALSE(fs::exists(host.ProgramFolder() + "KestavoCrash.dmp")) << "dealt with, as after Save As and Exit";
  EXPECT_FALSE(fs::exists(host.ProgramFolder() + "KestavoCrash_old.dmp"));
}

TEST(HeadlessReportTest, ReportOptionsWantOneFile) {
  std::ostringstream out, err;
  ReportTestFolder host;
  // Both option runners need exactly one operand, so both an empty list and two operands fail with
  // the same message form.
  EXPECT_EQ(RunReportOption({}, {host.Services(), host.Host()}, out, err), kHeadlessFailed);
  EXPECT_EQ(RunCrashReportOption({"a", "b"}, {host.Services(), host.Host()}, out, err), kHeadlessFailed);
  EXPECT_EQ(err.str(), "--report takes one operand, the file to write\n"
                       "--crash-report takes one operand, the file to write\n");
  std::string file = (host.Root() / "r.txt").string();
  EXPECT_EQ(WriteReportFile(file, host.Sources(), out, err), kHeadlessDone);
  // rfind at 0 checks that the report begins with the application section.
  EXPECT_EQ(ReadFile(file).rfind("Application Name:", 0), 0u);
}
