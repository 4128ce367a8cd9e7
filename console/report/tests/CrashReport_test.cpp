#include "console/report/CrashReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <vector>

#include "console/report/ReportTexts.h"
#include "console/report/ZipArchive.h"
#include "console/report/tests/ReportTestFolder.h"
#include "platform/errors.h"
#include "platform/local_time.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// A dump larger than one 4096-byte chunk, different for each crash.
std::string DumpBytes(int crash) {
  std::string bytes;
  // 10000 bytes span three 4096-byte chunks (4096 + 4096 + 1808). The crash number shifts the
  // pattern, so each dump's content can be told apart.
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>((i * 7 + crash) % 251);
  return bytes;
}

void SetModified(const std::string& path, int64_t unix_seconds) {
  auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

std::string ZipStamp(int64_t unix_seconds) {
  platform::LocalTime t = platform::LocalTimeOf(unix_seconds);
  std::ostringstream s;
  // Rounding the seconds down to even matches the MS-DOS stamp: 9 s reads back as 8 s.
  s << t.year << ' ' << t.month << ' ' << t.day << ' ' << t.hour << ' ' << t.minute << ' ' << (t.second / 2 * 2);
  return s.str();
}

class CrashReportTest : public ::testing::Test {
 protected:
  std::string Dump() const { return m_Host.ProgramFolder() + "KestavoCrash.dmp"; }
  std::string OldDump() const { return m_Host.ProgramFolder() + "KestavoCrash_old.dmp"; }
  std::string Archive() const { return m_Host.TempFolder() + "KestavoCrashReport.zip"; }
  std::string OldArchive() const { return m_Host.TempFolder() + "KestavoCrashReport_old.zip"; }
  // The report writer stands in for the troubleshooting report (its own tests cover it).
  CCrashReport::ReportWriter Writer(const std::string& text) {
    return [text](const std::string& path) {
      WriteFile(path, text);
      // 6 is what a full CTSRReport::Create returns, so the crash flow sees a successful report.
      return 6;
    };
  }
  // One console start: the crash check and the dialog's archive.
  bool Start(CCrashReport& crash, const std::string& report_text) {
    if (!crash.FindCrashDump()) return false;
    crash.BuildCrashArchive(Writer(report_text));
    return true;
  }
  ReportTestFolder m_Host;
};

TEST_F(CrashReportTest, ArchiveEntriesNamesOrderDatesMethodAndContents) {
  // An odd second checks that the stamp holds the value rounded down to the even second.
  constexpr int64_t kDumpTime = 1700000001;  // odd seconds: MS-DOS times hold even ones
  constexpr int64_t kOldDumpTime = 1690000000;
  WriteFile(Dump(), DumpBytes(1));
  WriteFile(OldDump(), DumpBytes(0));
  SetModified(Dump(), kDumpTime);
  SetModified(OldDump(), kOldDumpTime);
  CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
  ASSERT_TRUE(Start(crash, "report text\r\n"));
  EXPECT_EQ(crash.ArchivePath(), Archive());
  EXPECT_FALSE(fs::exists(crash.ReportPath())) << "report removed from the temporary folder";
  // Only the owner may read and write the archive, because it holds a memory dump.
  EXPECT_EQ(fs::status(Archive()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::vector<Entry> entries = ReadArchive(Archive(), m_Host.Root());
  // The new dump comes first, then the kept one, then the report under its fixed name.
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "ZR_KESTAVO_TSR.txt"}));
  EXPECT_EQ(entries[0].stamp, ZipStamp(kDumpTime));
  EXPECT_EQ(entries[1].stamp, ZipStamp(kOldDumpTime));
  EXPECT_EQ(entries[0].content, DumpBytes(1));
  EXPECT_EQ(entries[1].content, DumpBytes(0));
  EXPECT_EQ(entries[2].content, "report text\r\n");
  for (const Entry& e : entries) {
    EXPECT_EQ(e.method, "8") << e.name << ": deflate";
    // The zip reader reports deflate as method 8. The level field is checked against "2", which
    // the test takes as maximum compression.
    EXPECT_EQ(e.level, "2") << e.name << ": maximum compression";
    EXPECT_EQ(e.comment, "0") << e.name;
    EXPECT_EQ(e.attributes, "0") << e.name;
  }
}

TEST_F(CrashReportTest, DumpVanishingBeforeTheBuildIsLeftOut) {
  WriteFile(Dump(), DumpBytes(1));
  CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
  ASSERT_TRUE(crash.FindCrashDump());
  // The dump disappears between the check and the build, so the archive must hold only the report.
  fs::remove(Dump());
  crash.BuildCrashArchive(Writer("r"));
  EXPECT_EQ(Names(ReadArchive(Archive(), m_Host.Root())), (std::vector<std::string>{"ZR_KESTAVO_TSR.txt"}));
}

TEST_F(CrashReportTest, NoDumpNoArchive) {
  CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
  EXPECT_FALSE(Start(crash, "r"));
  crash.BuildCrashArchive(Writer("r"));
  // Without a dump the build writes nothing, not even the report in the temp folder.
  EXPECT_TRUE(fs::is_empty(m_Host.TempFolder()));
  EXPECT_TRUE(crash.ArchivePath().empty());
}

// Three starts after three crashes: Send (mail handed over), Save As then Exit, Exit; a
// fourth crash then carries the dump that Exit kept.
TEST_F(CrashReportTest, StateTableAcrossConsoleStarts) {
  // Start 1: Send handed the mail over. Whether it left is unknown (the user may cancel
  // the compose window), so nothing is deleted: the dump is kept as on Exit.
  WriteFile(Dump(), DumpBytes(1));
  WriteFile(OldDump(), DumpBytes(0));
  {
    CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
    ASSERT_TRUE(Start(crash, "report 1"));
    // After MailHandedOver, the dump has moved to its _old name and the archive stays in place for
    // the mail program.
    crash.MailHandedOver();
    EXPECT_FALSE(fs::exists(Dump()));
    EXPECT_EQ(ReadFile(OldDump()), DumpBytes(1));
    EXPECT_TRUE(fs::exists(Archive())) << "the mail program may still read its attachment";
  }
  // Start 2: Save As succeeded, then Exit.
  WriteFile(Dump(), DumpBytes(2));
  std::string saved = (m_Host.Root() / "saved.zip").string();
  WriteFile(saved, "older copy");
  {
    CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
    ASSERT_TRUE(Start(crash, "report 2"));
    // 0 is the save's success code. A successful Save As already removes the dump, before Exit.
    ASSERT_EQ(crash.SaveArchiveAs(saved), 0u);
    EXPECT_FALSE(fs::exists(Dump()));
    crash.Exit();
    EXPECT_FALSE(fs::exists(Dump()));
    EXPECT_FALSE(fs::exists(OldDump()));
    EXPECT_TRUE(fs::exists(Archive()));
    // Building start 2's archive renamed start 1's archive to the _old name.
    EXPECT_EQ(Names(ReadArchive(OldArchive(), m_Host.Root())),
              (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "ZR_KESTAVO_TSR.txt"}))
        << "start 1's archive kept under its _old name";
    std::vector<Entry> copy = ReadArchive(saved, m_Host.Root());
    ASSERT_EQ(Names(copy), (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "ZR_KESTAVO_TSR.txt"}));
    EXPECT_EQ(copy[0].content, DumpBytes(2));
    EXPECT_EQ(copy[1].content, DumpBytes(1)) << "the dump start 1 kept";
  }
  // Start 3: Exit.
  WriteFile(Dump(), DumpBytes(3));
  {
    CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
    ASSERT_TRUE(Start(crash, "report 3"));
    crash.Exit();
    EXPECT_FALSE(fs::exists(Dump()));
    // Exit keeps the new dump as the _old one, replacing start 1's kept dump.
    EXPECT_EQ(ReadFile(OldDump()), DumpBytes(3));
  }
  // Start 4 without a new crash: no dialog, nothing changes.
  {
    CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
    // With no new dump there is no dialog, and the kept dump is left as it was.
    EXPECT_FALSE(Start(crash, "report -"));
    EXPECT_EQ(ReadFile(OldDump()), DumpBytes(3));
  }
  // Start 5 after another crash: the archive holds the new dump and the kept one.
  WriteFile(Dump(), DumpBytes(4));
  {
    CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
    ASSERT_TRUE(Start(crash, "report 5"));
    std::vector<Entry> entries = ReadArchive(Archive(), m_Host.Root());
    ASSERT_EQ(Names(entries), (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "ZR_KESTAVO_TSR.txt"}));
    EXPECT_EQ(entries[0].content, DumpBytes(4));
    EXPECT_EQ(entries[1].content, DumpBytes(3));
  }
  size_t archives = 0;
  // Start 5 must have shifted archives again: one current and one _old, with no third left behind.
  for (const auto& entry : fs::directory_iterator(m_Host.TempFolder())) archives += entry.path().extension() == ".zip";
  EXPECT_EQ(archives, 2u) << "the current and the previous crash archive only";
}

TEST_F(CrashReportTest, FailedSaveKeepsTheDumpAndGivesTheCode) {
  WriteFile(Dump(), DumpBytes(1));
  CCrashReport crash(m_Host.ProgramFolder(), m_Host.TempFolder());
  ASSERT_TRUE(Start(crash, "r"));
  // 2 is the system error code the failed save returns when the target folder does not exist.
  EXPECT_EQ(crash.SaveArchiveAs((m_Host.Root() / "missing" / "x.zip").string()), 2u) << "no such folder";
  EXPECT_TRUE(fs::exists(Dump()));
  EXPECT_EQ(SaveFailureText(2), "Failed to save the generated report. " + platform::SystemErrorText(2));
  // With code 0 only the fixed text remains, ending in its trailing space.
  EXPECT_EQ(SaveFailureText(0), "Failed to save the generated report. ");
}

TEST(CrashNamesTest, OldNamesAndProposedSaveNames) {
  EXPECT_EQ(MakeOldName("/p/KestavoCrash.dmp"), "/p/KestavoCrash_old.dmp");
  EXPECT_EQ(MakeOldName("/t/KestavoCrashReport.zip"), "/t/KestavoCrashReport_old.zip");
  struct Case {
    int hour;
    const char* report;
    const char* archive;
  } cases[] = {
      {0, "ZR Kestavo TSR_030726000509.txt", "KestavoReport_030726120509.zip"},
      {9, "ZR Kestavo TSR_030726090509.txt", "KestavoReport_030726090509.zip"},
      {12, "ZR Kestavo TSR_030726120509.txt", "KestavoReport_030726120509.zip"},
      {23, "ZR Kestavo TSR_030726230509.txt", "KestavoReport_030726110509.zip"},
  };
  for (const Case& c : cases) {
    platform::LocalTime t;
    t.year = 2026, t.month = 3, t.day = 7, t.hour = c.hour, t.minute = 5, t.second = 9;
    EXPECT_EQ(ReportSaveName(t), c.report) << c.hour;
    EXPECT_EQ(ArchiveSaveName(t), c.archive) << c.hour;
  }
  EXPECT_EQ(DosDateTime(1979, 12, 31, 23, 59, 59), DosDateTime(1980, 1, 1, 0, 0, 0));
  // 2026 - 1980 = 46, and the 9 seconds are stored as 4 two-second steps.
  EXPECT_EQ(DosDateTime(2026, 3, 7, 13, 5, 9), ((46u << 9 | 3u << 5 | 7u) << 16) | (13u << 11 | 5u << 5 | 4u));
}

}  // namespace
