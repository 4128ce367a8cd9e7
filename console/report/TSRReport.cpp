/*
 * Writes the troubleshooting report one piece at a time by appending to a single file, and finds
 * the newest archived agent log to copy in. Create first removes any older report, then appends
 * the application section, the system summary, two captured ip commands and the log files. AddText
 * turns every line end into CR LF, while AddFile copies log bytes as they are. Each step catches
 * its own exceptions and hands them to the error report, so a failing piece costs at most its own
 * point in Create's sum.
 */
#include "console/report/TSRReport.h"

#include <exception>
#include <filesystem>
#include <new>
#include <utility>

#include "console/report/CommandCapture.h"
#include "console/logic/ConsoleHelpers.h"
#include "platform/errors.h"
#include "console/report/ReportTexts.h"
#include "console/report/ServiceInfo.h"
#include "console/report/SystemSummary.h"
#include "platform/paths.h"
#include "platform/version_resource.h"

namespace {

constexpr const char* kUnit = "TSRReport";

}  // namespace

CTSRReport::CTSRReport(std::string path, ReportSources sources)
    : m_Path(std::move(path)), m_Sources(std::move(sources)) {}

int CTSRReport::Create() {
  try {
    std::error_code ec;
    // Every later step appends, so an old report at the path has to go first. The error code keeps
    // a missing file from being an error.
    std::filesystem::remove(m_Path, ec);
    // Five AddText calls give at most 5. A full build therefore returns 5 + 1 = 6, which is the
    // value the tests expect.
    int result = AddText(GetAppInfo());
    result += AddText(GetSystemSummary());
    result += AddText("\n" + CaptureCommand("ip", "address show"));
    result += AddText("\n" + CaptureCommand("ip", "route show"));
    result += AddText("\nLog Files\n");
    // An empty result means no archived log, and then only the current log is copied.
    const std::string previous = NewestArchivedLog(m_Sources.program_folder);
    if (!previous.empty()) (void)AddFile(previous);
    (void)AddFile(m_Sources.program_folder + report_texts::kCurrentLogName);
    // The two AddFile results are ignored, so the log step adds 1 even when neither file could be
    // copied.
    return result + 1;  // the log step counts whatever became of the two files
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), kUnit, "CTSRReport::Create", 91);
    return 0;
  }
}

int CTSRReport::AddText(const std::string& text) {
  try {
    std::string lines;
    // About one CR is expected per 16 characters, so a 160-character text reserves 170.
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      // Dropping CR before LF becomes CR LF means an incoming "a\r\nb" comes out as "a\r\nb", not
      // "a\r\r\nb".
      if (c == '\r') continue;
      if (c == '\n') lines += '\r';
      lines += c;
    }
    return platform::AppendToFile(m_Path, lines) == 0 ? 1 : 0;
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), kUnit, "CTSRReport::AddText", 280);
    return 0;
  }
}

bool CTSRReport::AddFile(const std::string& path) {
  try {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    // Appending nothing checks that the report can be opened before the log is read. An unreadable
    // size stops the copy before anything is written.
    if (ec || platform::AppendToFile(m_Path, {}) != 0) return false;
    std::string content;
    try {
      // A log too large to hold in memory still leaves a trace in the report: its path and the
      // size that failed. The method then returns true.
      content.reserve(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      (void)AddText("\n" + path + "\n");
      (void)AddText("Failed to allocate buffer of size " + std::to_string(size) + " bytes\n");
      return true;
    }
    if (platform::ReadWholeFile(path, &content) != 0) return false;
    (void)AddText("\n" + path + "\n");
    (void)platform::AppendToFile(m_Path, content);
    return true;
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), kUnit, "CTSRReport::AddFile", 328);
    return false;
  }
}

std::string CTSRReport::GetAppInfo() {
  try {
    std::string text = "Application Name:               Ambrelix Kestavo Trouble Shooting Report\n";
    text += "Application Version:            ";
    platform::VersionResource own;
    // An empty path reads the running program's own version resource. On failure the version line
    // stays blank.
    if (platform::ReadVersionResource({}, &own) == 0) text += own.product_version + own.private_build;
    text += "\n";
    if (m_Sources.services != nullptr) text += ServiceSection(*m_Sources.services, m_Sources.service_key_name);
    return text + "\n";
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), kUnit, "CTSRReport::GetAppInfo", 389);
    return {};
  }
}

std::string CTSRReport::GetSystemSummary() {
  try {
    return "\nSystem Summary\n" + FormatSystemSummary(ReadSystemFacts(m_Sources.host));
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), kUnit, "CTSRReport::GetSystemSummary", 596);
    return {};
  }
}

std::string NewestArchivedLog(const std::string& folder) {
  const std::string prefix = report_texts::kArchivedLogPrefix;
  const std::string suffix = report_texts::kArchivedLogSuffix;
  std::string newest;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Names no longer than prefix plus suffix are skipped, so every stamp that gets through has at
    // least one character.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Only an all-digit stamp on a regular file counts, so a folder or a name such as prefix +
    // "x1" + suffix is passed over.
    if (stamp.find_first_not_of("0123456789") != std::string::npos || !entry.is_regular_file(ec)) continue;
    // Equal-length stamps order as text; a longer one is later.
    const std::string newestStamp =
        newest.empty() ? std::string() : newest.substr(prefix.size(), newest.size() - prefix.size() - suffix.size());
    // Comparing lengths first makes "100" later than "99". Stamps of equal length compare as text,
    // so "0420" beats "0419".
    if (newest.empty() || stamp.size() > newestStamp.size() ||
        (stamp.size() == newestStamp.size() && stamp > newestStamp)) {
      newest = name;
    }
  }
  // The folder already ends in '/'. A missing folder leaves the iteration empty and gives an empty
  // result.
  return newest.empty() ? std::string() : folder + newest;
}

int CreateTSRReport(const std::string& path, const ReportSources& sources) {
  try {
    int result = CTSRReport(path, sources).Create();
    // Only a build that Create abandoned through an exception returns 0, and only that case is
    // reported as a failure here.
    if (result == 0) {
      (void)ReportError("TSR report generation Failed", "TSRPage", "CTSRPage::CreateTSRReport", 124);
    }
    return result;
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), "TSRPage", "CTSRPage::CreateTSRReport", 129);
    return 0;
  }
}
