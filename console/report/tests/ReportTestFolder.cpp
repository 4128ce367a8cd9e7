/*
 * Test scaffolding for the report tests. ReportTestFolder builds a unique scratch tree with
 * program, tmp, services and run folders. It points the service and runtime environment variables
 * at that tree and supplies real service and host objects for ReportSources. Every variable it
 * sets is restored, and the tree is removed, when it goes out of scope. The free helpers read and
 * write files, install shell scripts, count substrings, and unpack an archive through a Python
 * check script whose tab-separated listing becomes Entry values.
 */
#include "console/report/tests/ReportTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/logic/ConsoleStrings.h"
#include "platform/host.h"
#include "platform/run_program.h"

namespace fs = std::filesystem;

namespace {

// Found before any test narrows PATH (tests that hide the mail tools, for example).
const std::string kStartPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
// Resolved at start-up from the unchanged PATH, so ReadArchive still finds python3 after a test
// narrows PATH.
const std::string kPython = platform::FindProgramOnPath("python3");

}  // namespace

ReportTestFolder::ReportTestFolder() {
  std::string tmpl = (fs::temp_directory_path() / "kestavo_report_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder, so every test object gets its own
  // tree.
  m_Root = mkdtemp(tmpl.data());
  fs::create_directories(m_Root / "program");
  fs::create_directories(m_Root / "tmp");
  fs::create_directories(m_Root / "services");
  fs::create_directories(m_Root / "run");
  SetEnv("KESTAVO_SERVICE_DIR", (m_Root / "services").string());
  SetEnv("KESTAVO_RUNTIME_DIR", (m_Root / "run").string());
  m_Services = platform::MakeBuiltinServiceControl();
  m_Host = platform::MakeSystemHostInfo();
}

ReportTestFolder::~ReportTestFolder() {
  // Restoring in reverse order leaves a name that was set twice with the value it had before the
  // first set.
  for (auto it = m_Saved.rbegin(); it != m_Saved.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
  std::error_code ec;
  fs::remove_all(m_Root, ec);
}

ReportSources ReportTestFolder::Sources() {
  return ReportSources{ProgramFolder(), m_Services.get(), LoadConsoleString(IDS_SERVICE_KEY_NAME), m_Host.get()};
}

void ReportTestFolder::SetEnv(const std::string& name, const std::string& value) {
  const char* old = std::getenv(name.c_str());
  // A variable that did not exist is saved as nullopt, so the destructor unsets it instead of
  // leaving it empty.
  m_Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  setenv(name.c_str(), value.c_str(), 1);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // The search steps on by one character, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::vector<Entry> ReadArchive(const std::string& archive, const fs::path& scratch) {
  fs::path out = scratch / "unzipped";
  fs::remove_all(out);
  fs::create_directories(out);
  platform::ProgramResult run;
  // The script runs with the PATH from start-up, so a test's narrowed PATH does not affect it.
  uint32_t rc = platform::RunProgram({kPython, ZIP_CHECK_SCRIPT, archive, out.string()}, {"PATH=" + kStartPath}, &run);
  EXPECT_TRUE(rc == 0 && run.exit_code == 0) << "zipfile could not read " << archive << ": " << run.errors;
  std::string listing = run.output;
  std::vector<Entry> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // The "comment" line covers the whole archive and is checked, not returned as an entry.
    if (f[0] == "comment") {
      EXPECT_EQ(f[1], "0") << "no archive comment";
      continue;
    }
    Entry e{f[0], f[1], f[2], f[3], f[4], f[5], {}};
    // Extracted files are read as "<index>_<name>", so two entries with the same name stay apart.
    e.content = ReadFile((out / (std::to_string(entries.size()) + "_" + e.name)).string());
    entries.push_back(e);
  }
  return entries;
}

