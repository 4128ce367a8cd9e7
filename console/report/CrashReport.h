// The crash report's files and what each choice of the crash dialog does to them:
//
//   dump at start  choice                      result
//   none           (no dialog)                 nothing changes
//   present        Send, mail handed over      as Exit: the mail program returns when its compose
//                                              window opens, so whether the mail left is unknown
//   present        Send, mail not handed over  everything stays; the dialog comes again
//   present        Save As succeeded, Exit     copy saved; dump and previous dump deleted
//   present        Exit                        dump becomes the previous dump
//
// The archive of the last crash stays in the temporary folder (the previous one under its
// _old name), so the temporary folder holds at most two archives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/local_time.h"

// "_old" inserted before the last four characters (".dmp", ".zip").
[[nodiscard]] std::string MakeOldName(const std::string& path);
// When the file exists: removes the file of its _old name, then renames it to that name.
void RotateToOld(const std::string& path);

// Proposed Save As names: "ZR Kestavo TSR_" + %m%d%y%H%M%S + ".txt" for the report and
// "KestavoReport_" + %m%d%y%I%M%S + ".zip" for the crash archive (12-hour clock, no mark).
[[nodiscard]] std::string ReportSaveName(const platform::LocalTime& now);
[[nodiscard]] std::string ArchiveSaveName(const platform::LocalTime& now);

// String 117 "Failed to save the generated report. %1" with %1 = the system's text of
// `code` (trailing white space removed; empty for 0).
[[nodiscard]] std::string SaveFailureText(uint32_t code);

class CCrashReport {
 public:
  // Writes the troubleshooting report into the path it is given; returns its result.
  using ReportWriter = std::function<int(const std::string& path)>;

  // `program_folder` and `temp_folder` end in '/'.
  CCrashReport(std::string program_folder, std::string temp_folder);

  // True (and the dump's path kept) when the crash dump exists.
  bool FindCrashDump();
  // Packs the dump, the previous dump when present and a fresh report into the crash
  // archive (the previous archive moves to its _old name first); the report file is
  // removed afterwards. Does nothing unless FindCrashDump found a dump.
  void BuildCrashArchive(const ReportWriter& write_report);
  // Copies the archive to `destination`, replacing a file there; on success the dump is
  // deleted. Returns 0 or the Windows code of the failed copy.
  [[nodiscard]] uint32_t SaveArchiveAs(const std::string& destination);
  // Exit: the previous dump is deleted and the dump (when still there) takes its name.
  void Exit();
  // Send handed the archive to the mail program, which returns once its compose window
  // is open: the user may still cancel, so the dumps are kept as on Exit.
  void MailHandedOver();

  [[nodiscard]] const std::string& DumpPath() const { return m_strDumpPath; }
  [[nodiscard]] const std::string& ArchivePath() const { return m_strArchivePath; }
  [[nodiscard]] std::string CrashDumpPath() const;
  [[nodiscard]] std::string CrashArchivePath() const;
  [[nodiscard]] std::string ReportPath() const;

 private:
  std::string m_ProgramFolder;
  std::string m_TempFolder;
  std::string m_strArchivePath;  // empty until the archive is built
  std::string m_strDumpPath;     // empty until the dump is found
};
