/*
 * Packs a waiting crash dump and a freshly written report into a zip in the temporary folder, then
 * copies it where the user asks. FindCrashDump records the dump path, and BuildCrashArchive does
 * nothing until it has. SaveArchiveAs copies the archive and deletes the dump. Exit renames what
 * remains to its "_old" name, so the same dump is not found again. One earlier archive and one
 * earlier dump are kept under "_old" names.
 */
#include "console/report/CrashReport.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "console/logic/ConsoleStrings.h"
#include "console/report/ReportTexts.h"
#include "console/report/ZipArchive.h"
#include "platform/errors.h"
#include "platform/invoking_user.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

void RemoveIfExists(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// "%02d" of each field, joined.
std::string Digits(std::initializer_list<int> fields) {
  std::string text;
  char two[8];
  for (int field : fields) {
    // Each field is taken modulo 100, so a four-digit year keeps its last two digits and 7 becomes
    // "07".
    std::snprintf(two, sizeof(two), "%02d", field % 100);
    text += two;
  }
  return text;
}

}  // namespace

std::string MakeOldName(const std::string& path) {
  if (path.size() < 4) return path + "_old";
  // "_old" goes before the last four characters, as in "dump.dmp" to "dump_old.dmp"; names shorter
  // than four characters just get "_old" appended.
  return path.substr(0, path.size() - 4) + "_old" + path.substr(path.size() - 4);
}

void RotateToOld(const std::string& path) {
  if (!platform::FileExists(path)) return;
  std::string old_name = MakeOldName(path);
  // The earlier "_old" file is removed first, so only one previous generation is kept.
  RemoveIfExists(old_name);
  std::error_code ec;
  fs::rename(path, old_name, ec);
}

std::string ReportSaveName(const platform::LocalTime& now) {
  return "ZR Kestavo TSR_" + Digits({now.month, now.day, now.year, now.hour, now.minute, now.second}) + ".txt";
}

std::string ArchiveSaveName(const platform::LocalTime& now) {
  // Twelve-hour clock with no am or pm: hours 0 and 12 both give 12, and 13 gives 1.
  int hour12 = now.hour % 12 == 0 ? 12 : now.hour % 12;
  return "KestavoReport_" + Digits({now.month, now.day, now.year, hour12, now.minute, now.second}) + ".zip";
}

std::string SaveFailureText(uint32_t code) {
  std::string reason = code == 0 ? std::string() : platform::SystemErrorText(code);
  while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
  std::string text = LoadConsoleString(IDS_CRASH_SAVE_FAILED);
  size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, reason);
  return text;
}

CCrashReport::CCrashReport(std::string program_folder, std::string temp_folder)
    : m_ProgramFolder(std::move(program_folder)), m_TempFolder(std::move(temp_folder)) {}

std::string CCrashReport::CrashDumpPath() const { return m_ProgramFolder + report_texts::kCrashDumpName; }
std::string CCrashReport::CrashArchivePath() const { return m_TempFolder + report_texts::kCrashArchiveName; }
std::string CCrashReport::ReportPath() const { return m_TempFolder + report_texts::kReportFileName; }

bool CCrashReport::FindCrashDump() {
  m_strDumpPath.clear();
  if (!platform::FileExists(CrashDumpPath())) return false;
  m_strDumpPath = CrashDumpPath();
  return true;
}

void CCrashReport::BuildCrashArchive(const ReportWriter& write_report) {
  // Nothing is built unless FindCrashDump found a dump.
  if (m_strDumpPath.empty()) return;
  std::string archive_path = CrashArchivePath();
  RotateToOld(archive_path);
  CZLib archive;
  (void)archive.OpenArchive(archive_path);
  // A file that cannot be opened (gone since it was found) is left out; the archive
  // holds what could be added.
  (void)archive.AddArchiveFile(CrashDumpPath());
  std::string previous_dump = MakeOldName(CrashDumpPath());
  // A dump that Exit renamed earlier is packed as well.
  if (platform::FileExists(previous_dump)) (void)archive.AddArchiveFile(previous_dump);
  (void)write_report(ReportPath());
  (void)archive.AddArchiveFile(ReportPath());
  archive.CloseArchive();
  m_strArchivePath = archive_path;
  // The report file is deleted once added, so only the archive keeps it.
  RemoveIfExists(ReportPath());
}

uint32_t CCrashReport::SaveArchiveAs(const std::string& destination) {
  std::error_code ec;
  fs::copy_file(CrashArchivePath(), destination, fs::copy_options::overwrite_existing, ec);
  // On a failed copy the errno value becomes a Windows code, and the dump is kept for another try.
  if (ec) return platform::ErrnoToWin32(ec.value());
  // The user who started the console may open the copy in their own folder.
  (void)platform::GiveToInvokingUser(destination);
  // The dump is deleted only after the copy succeeded.
  RemoveIfExists(CrashDumpPath());
  return winerr::kSuccess;
}

void CCrashReport::Exit() {
  std::string previous_dump = MakeOldName(CrashDumpPath());
  RemoveIfExists(previous_dump);
  std::error_code ec;  // a dump already gone (saved, then deleted) is no failure
  // The earlier "_old" dump is removed first, so the rename can take its name and FindCrashDump no
  // longer finds this dump.
  fs::rename(CrashDumpPath(), previous_dump, ec);
}

void CCrashReport::MailHandedOver() {
  // The archive stays too: the mail program may read its attachment only when the user sends.
  Exit();
}
