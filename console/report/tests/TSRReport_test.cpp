/*
 * Tests of the trouble-shooting report, each built from a scratch ReportTestFolder: log files are
 * written under ProgramFolder(), Build() runs Create() into the temp folder and reads the file
 * back, and the tests match exact substrings and tails of it. They cover the order and count of
 * sections, the copying of the newest archived log before the current one, the service lines, CRLF
 * line ends, and the output of captured commands. The free functions FormatSystemSummary and
 * LocaleCountryName are also tested directly on hand-filled SystemFacts and on a scratch locale
 * folder.
 */
#include "console/report/TSRReport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/report/CommandCapture.h"
#include "console/report/ReportTexts.h"
#include "console/report/SystemSummary.h"
#include "console/report/tests/ReportTestFolder.h"
#include "logger/src/LineFormat.h"
#include "platform/paths.h"
#include "platform/run_program.h"

namespace fs = std::filesystem;

namespace {

// Old log: lone line feeds and a doubled carriage return, which must arrive unchanged.
const std::string kOldLog = "old line one\nold line two\r\r\n";
// The current log mixes a CRLF line with a lone LF line; like kOldLog, it must appear in the
// report byte for byte.
const std::string kCurrentLog = "current line\r\nsecond\n";

class TSRReportTest : public ::testing::Test {
 protected:
  // Both paths come from the report_texts constants, so these tests look where the report writer
  // itself looks.
  std::string ReportPath() const { return m_Host.TempFolder() + report_texts::kReportFileName; }
  std::string CurrentLog() const { return m_Host.ProgramFolder() + report_texts::kCurrentLogName; }
  // The name the logger gives the current log when it archives it at `t`.
  std::string ArchivedLog(const platform::LocalTime& t) const { return zrlogger::ArchiveName(CurrentLog(), t); }
  // A fixed time, so every call names the same archive file.
  std::string OldLog() const { return ArchivedLog({2026, 12, 13, 9, 30, 5, 42}); }
  // EXPECT rather than ASSERT, so a wrong return from Create() is recorded and the file is still
  // read back for the checks that follow.
  std::string Build() {
    EXPECT_EQ(CTSRReport(ReportPath(), m_Host.Sources()).Create(), 6);
    return ReadFile(ReportPath());
  }
  ReportTestFolder m_Host;
};

// A second Create() into the same path must replace the first report, not append to it; each
// section counted exactly once proves this.
TEST_F(TSRReportTest, BuiltTwiceIntoOnePathHoldsEachSectionOnceInOrder) {
  WriteFile(OldLog(), kOldLog);
  WriteFile(CurrentLog(), kCurrentLog);
  (void)Build();
  std::string report = Build();
  const char* sections[] = {"Application Name:               Ambrelix Kestavo Trouble Shooting Report\r\n",
                            "Application Version:            ", "Service Name:                   ",
                            "\r\nSystem Summary\r\n", "\tOS Name . . . . . . . . . . . . . : ",
                            "\tPage File Space . . . . . . . . . : ", "\r\nLog Files\r\n",
                            };
  // Each heading must be found no earlier than the one before it, which checks the sections' order
  // as well as their count.
  size_t last = 0;
  for (const char* section : sections) {
    EXPECT_EQ(CountOf(report, section), 1u) << section;
    size_t at = report.find(section);
    EXPECT_GE(at, last) << "out of order: " << section;
    last = at;
  }
  // rfind with position 0 can only match at the start, so this is a starts-with check.
  EXPECT_EQ(report.rfind("Application Name:", 0), 0u) << "starts with the application section";
  // The previous log comes first, then the current one, each under its full path.
  std::string logs = "\r\nLog Files\r\n\r\n" + OldLog() + "\r\n" + kOldLog + "\r\n" + CurrentLog() + "\r\n" + kCurrentLog;
  EXPECT_EQ(report.substr(report.size() - logs.size()), logs);
}

TEST_F(TSRReportTest, WithoutOldLogTheHeadingLeadsStraightToTheCurrentLog) {
  // Only the current log exists, so no archive path may appear anywhere in the report.
  WriteFile(CurrentLog(), kCurrentLog);
  std::string report = Build();
  std::string tail = "\r\nLog Files\r\n\r\n" + CurrentLog() + "\r\n" + kCurrentLog;
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
  EXPECT_EQ(report.find(OldLog()), std::string::npos);
}

TEST_F(TSRReportTest, PreviousLogIsTheNewestArchiveTheLoggerMade) {
  WriteFile(CurrentLog(), kCurrentLog);
  // One step before OldLog() in its last time field, so it is older than that archive and older
  // than `newest`.
  const std::string older = ArchivedLog({2026, 12, 13, 9, 30, 5, 41});
  const std::string newest = ArchivedLog({2026, 12, 13, 10, 0, 0, 0});
  // An archive from the previous year must lose to both same-day archives.
  const std::string lastYear = ArchivedLog({2025, 12, 31, 23, 59, 59, 999});
  WriteFile(older, "older archive\n");
  WriteFile(newest, "newest archive\n");
  WriteFile(lastYear, "last year\n");
  // Files that only look like archives are not taken.
  WriteFile(m_Host.ProgramFolder() + "ZRKestavo_2099x.log", "not an archive\n");
  WriteFile(m_Host.ProgramFolder() + "old_ZRKestavo.log", "not an archive either\n");
  // A directory with an archive-shaped name and the latest time of all; it must be skipped, or it
  // would win as the newest.
  fs::create_directories(m_Host.ProgramFolder() + "ZRKestavo_29991231000000000.log");
  // NewestArchivedLog returns the full path, which is exactly what the report prints above the
  // log.
  EXPECT_EQ(NewestArchivedLog(m_Host.ProgramFolder()), newest);

  std::string report = Build();
  std::string logs = "\r\nLog Files\r\n\r\n" + newest + "\r\nnewest archive\n\r\n" + CurrentLog() + "\r\n" + kCurrentLog;
  EXPECT_EQ(report.substr(report.size() - logs.size()), logs);
  for (const char* absent : {"older archive", "last year", "not an archive"}) {
    EXPECT_EQ(report.find(absent), std::string::npos) << absent;
  }
  // A program folder that does not exist gives the empty string rather than failing.
  EXPECT_EQ(NewestArchivedLog(m_Host.ProgramFolder() + "missing/"), "");
}

TEST_F(TSRReportTest, ServiceLinesForMissingAndInstalledService) {
  // GetAppInfo's text ends its lines in bare '\n'; the CRLF test below shows they become CRLF only
  // in the written file.
  std::string missing = CTSRReport(ReportPath(), m_Host.Sources()).GetAppInfo();
  EXPECT_NE(missing.find("\nService Name:                    (ZRkestavos)\n"
                         "Service Version:                \n"
                         "Service Status:                 Not installed\n"),
            std::string::npos)
      << missing;
  // The text ends in a newline, so whatever follows it starts on a line of its own.
  EXPECT_EQ(missing.back(), '\n');

  // An installed, stopped agent: its display name and its executable's file version.
  std::string agent = m_Host.ProgramFolder() + "zrkestavos";
  // The running test binary serves as the agent's executable, so the Service Version expected
  // below is the version of this build.
  fs::copy_file(platform::ModulePath(), agent);
  platform::ServiceDefinition d;
  d.name = "ZRkestavos";
  d.display_name = "Ambrelix Kestavo";
  d.binary_path = agent;
  // The installed service has not been started, so the report must say "Not running".
  ASSERT_EQ(m_Host.Services().Install(d), 0u);
  std::string installed = CTSRReport(ReportPath(), m_Host.Sources()).GetAppInfo();
  EXPECT_NE(installed.find("\nService Name:                   Ambrelix Kestavo (ZRkestavos)\n"
                           "Service Version:                " KESTAVO_VERSION_TEXT "\n"
                           "Service Status:                 Not running\n"),
            std::string::npos)
      << installed;
  EXPECT_NE(installed.find("Application Version:            " KESTAVO_VERSION_TEXT), std::string::npos);
}

TEST_F(TSRReportTest, LineEndsAreExactlyCrLfOutsideTheCopiedLogs) {
  WriteFile(CurrentLog(), kCurrentLog);
  CTSRReport report(ReportPath(), m_Host.Sources());
  ASSERT_EQ(report.Create(), 6);
  // "a\r\nb\rc\n\r\r\n" becomes "a\r\nbc\r\n\r\n": the CRLF stays, the lone '\r' between b and c
  // is dropped, the lone '\n' becomes CRLF, and "\r\r\n" collapses to one CRLF.
  ASSERT_EQ(report.AddText("a\r\nb\rc\n\r\r\n"), 1);
  std::string text = ReadFile(ReportPath());
  std::string logs_and_added = kCurrentLog + "a\r\nbc\r\n\r\n";
  ASSERT_EQ(text.substr(text.size() - logs_and_added.size()), logs_and_added);
  // Everything before the copied log and the added text is the report's own text, and in it every
  // '\n' must follow a '\r' and every '\r' must precede a '\n'.
  std::string own = text.substr(0, text.size() - logs_and_added.size());
  for (size_t i = 0; i < own.size(); ++i) {
    if (own[i] == '\n') {
      ASSERT_TRUE(i > 0 && own[i - 1] == '\r') << "bare line feed at " << i;
    }
    if (own[i] == '\r') {
      ASSERT_TRUE(i + 1 < own.size() && own[i + 1] == '\n') << "bare carriage return at " << i;
    }
  }
}

TEST_F(TSRReportTest, CommandThatCannotStartGivesTheEmptyText) {
  // Runs only where a real ip exists, and then checks that its output lists the loopback
  // interface.
  if (!platform::FindProgramOnPath("ip").empty()) {
    EXPECT_NE(CaptureCommand("ip", "address show").find("lo"), std::string::npos) << "loopback listed";
  }
  fs::create_directories(m_Host.Root() / "bin");
  // Not executable: found by name, but it cannot start.
  WriteFile((m_Host.Root() / "bin" / "ip").string(), "#!/bin/sh\necho never\n");
  m_Host.SetEnv("PATH", (m_Host.Root() / "bin").string());
  EXPECT_EQ(CaptureCommand("ip", "address show"), "");
  std::string report = Build();
  // "MB" ends the memory line of the summary; the run of CRLFs after it is where both captured
  // commands gave nothing.
  EXPECT_NE(report.find("MB\r\n\r\n\r\n\r\nLog Files\r\n"), std::string::npos) << "two empty command sections";

  // A command that fails still gives what it wrote, standard error after standard output.
  WriteScript((m_Host.Root() / "bin" / "ip").string(), "echo \"args: $*\"\necho oops >&2\nexit 1\n");
  // The failing exit status does not discard the output: standard output comes first, then
  // standard error.
  EXPECT_EQ(CaptureCommand("ip", "route show"), "args: route show\noops\n");
}

TEST(SystemSummaryTest, LinesInOrderWithOptionalPartsLeftOut) {
  SystemFacts f;
  f.os_name = "Debian GNU/Linux 12 (bookworm) (build 6.1.0-18-amd64) 64-bit";
  // Comma operators: four assignments in one statement.
  f.major = 6, f.minor = 1, f.build = 0, f.kernel_version = "#1 SMP";
  f.machine = "x86_64";
  f.processor_name = "CPU";
  f.processor_vendor = "Vendor";
  // 3 << 20 is 3,145,728 bytes, printed below as "3 MB", so the value is shown in units of 1 << 20
  // bytes.
  f.total_physical = 3ull << 20;
  std::string text = FormatSystemSummary(f);
  // The System Name line is built from major.minor.build, then the kernel version, then "Build"
  // and the build number: 6.1.0, "#1 SMP", "Build 0".
  EXPECT_NE(text.find("\tSystem Name . . . . . . . . . . . : 6.1.0 #1 SMP Build 0\n"), std::string::npos);
  EXPECT_NE(text.find("\tSystem Type . . . . . . . . . . . : X64-based PC\n"), std::string::npos);
  // Without a clock speed or topology, the processor line still ends in a comma after the vendor.
  EXPECT_NE(text.find("\tProcessor . . . . . . . . . . . . : CPU, Vendor,\n"), std::string::npos);
  EXPECT_NE(text.find("\tTotal Physical Memory . . . . . . : 3 MB\n"), std::string::npos);
  // An empty locale country and an empty time zone leave out their whole lines, headings included.
  EXPECT_EQ(text.find("Locale"), std::string::npos);
  EXPECT_EQ(text.find("Time Zone"), std::string::npos);
  f.processor_mhz = 2596;
  f.topology_known = true;
  f.cores = 4, f.logical_processors = 8, f.packages = 1;
  f.locale_country = "Germany";
  f.time_zone = "CET";
  text = FormatSystemSummary(f);
  // Speed is shown with "~" and "Mhz"; the core, logical processor and package counts appear only
  // once topology_known is set.
  EXPECT_NE(text.find("\tProcessor . . . . . . . . . . . . : CPU, Vendor, ~2596 Mhz, 4 Core(s), 8 Logical "
                      "Processor(s), 1 Processor Package(s)\n"),
            std::string::npos);
  EXPECT_NE(text.find("\tLocale  . . . . . . . . . . . . . : Germany\n\tTime Zone . . . . . . . . . . . . : CET\n"),
            std::string::npos);
}

TEST(SystemSummaryTest, LocaleCountryFromTheLocaleDefinitions) {
  ReportTestFolder host;
  std::string folder = host.Root().string();
  // A locale definition file named after the locale without codeset; only its territory field
  // supplies the country.
  WriteFile(folder + "/de_DE", "LC_IDENTIFICATION\ntitle \"German\"\nterritory  \"Germany\"\nEND LC_IDENTIFICATION\n");
  // The ".UTF-8" codeset and the "@euro" modifier are stripped before the file is looked up.
  EXPECT_EQ(LocaleCountryName("de_DE.UTF-8@euro", folder), "Germany");
  EXPECT_EQ(LocaleCountryName("C.UTF-8", folder), "");
  EXPECT_EQ(LocaleCountryName("fr_FR.UTF-8", folder), "");
  // A name containing a path gives no country.
  EXPECT_EQ(LocaleCountryName("../_x", folder), "");
}

}  // namespace
