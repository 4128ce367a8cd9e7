// No secret reaches the report or the crash archive: a program folder whose configuration
// holds a known shared secret yields neither in plain, stored or hexadecimal form.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "config/KestavoConfig.h"
#include "config/SecretCodec.h"
#include "console/report/CrashReport.h"
#include "console/report/TSRReport.h"
#include "console/report/tests/ReportTestFolder.h"
#include "platform/host.h"

namespace fs = std::filesystem;

namespace {

// A known secret, so every form of it can be searched for in the output.
constexpr const char* kSecret = "5E3E8659FB5D36CE";

// Each byte becomes two digits, high nibble first: byte 0x4A gives "4A" or "4a".
std::string Hex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Every form in which the secret could leak.
std::vector<std::string> SecretForms() {
  std::string stored = EncodeSecret(kSecret);
  std::string lower = kSecret;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Seven forms in all: plain, lower case, stored, and upper and lower hexadecimal of both the
  // plain and the stored form.
  return {kSecret, lower, stored, Hex(kSecret, true), Hex(kSecret, false), Hex(stored, true), Hex(stored, false)};
}

void ExpectNoSecret(const std::string& where, const std::string& bytes) {
  for (const std::string& form : SecretForms()) {
    EXPECT_EQ(bytes.find(form), std::string::npos) << where << " holds the secret as " << form;
  }
}

TEST(NoSecretTest, NeitherReportNorArchiveHoldsTheSharedSecret) {
  ReportTestFolder host;
  std::string config_path = host.ProgramFolder() + "KestavoConfig.xml";
  std::unique_ptr<platform::HostInfo> system_host = platform::MakeSystemHostInfo();
  {
    // The inner scope ends the config object's life before its file is read back.
    KestavoConfigXML config(config_path, SecretStorage{}, *system_host);
    config.m_SecKey = kSecret;
    config.m_IP = "192.0.2.1";
    config.m_Port = 5001;
    ASSERT_EQ(config.Save(), 0u);
  }
  // The check itself must see the stored form where it is.
  ASSERT_NE(ReadFile(config_path).find(EncodeSecret(kSecret)), std::string::npos);
  WriteFile(host.ProgramFolder() + "ZRKestavo.log", "agent started\n");
  WriteFile(host.ProgramFolder() + "ZRKestavo_20261213093005042.log", "agent stopped\n");
  WriteFile(host.ProgramFolder() + "KestavoCrash.dmp", "signal 11\n");

  std::string report = host.TempFolder() + "report.txt";
  // 6 is the full build: five text pieces plus the log step.
  ASSERT_EQ(CreateTSRReport(report, host.Sources()), 6);
  ExpectNoSecret("report", ReadFile(report));

  CCrashReport crash(host.ProgramFolder(), host.TempFolder());
  ASSERT_TRUE(crash.FindCrashDump());
  // Here the archive's report is the real one, so any leak through the logs or the system summary
  // would show up.
  crash.BuildCrashArchive([&](const std::string& path) { return CreateTSRReport(path, host.Sources()); });
  ExpectNoSecret("archive", ReadFile(crash.ArchivePath()));
  std::vector<Entry> entries = ReadArchive(crash.ArchivePath(), host.Root());
  // One dump and no _old dump give two entries: the dump and the report.
  ASSERT_EQ(entries.size(), 2u);
  for (const Entry& e : entries) ExpectNoSecret(e.name, e.content);
  // The second entry is the report, and it must contain the copied current log.
  EXPECT_NE(entries[1].content.find("agent started"), std::string::npos) << "the report with its logs is inside";
}

}  // namespace
