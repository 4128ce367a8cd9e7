// The troubleshooting report: the console's version, the agent's service, the system
// summary, the network configuration and the agent's two log files, in one text file with
// CR LF line ends (the logs are copied byte for byte). The configuration file is never
// copied in: it holds the shared secret.
#pragma once

#include <string>

namespace platform {
class HostInfo;
class ServiceControl;
}

// Where the report's facts come from.
struct ReportSources {
  std::string program_folder;  // with its trailing '/': the agent's log files are here
  platform::ServiceControl* services = nullptr;
  std::string service_key_name;
  platform::HostInfo* host = nullptr;  // the computer name of the system summary
};

class CTSRReport {
 public:
  CTSRReport(std::string path, ReportSources sources);

  // Builds the whole report into the path, replacing an older one. Returns the sum of the
  // pieces' results; 0 only when the build was interrupted by an exception.
  int Create();
  // Appends `text` with every line feed written as CR LF (carriage returns in the text are
  // dropped first, so none doubles). 1 when the report file could be opened, else 0.
  int AddText(const std::string& text);
  // Appends "\n<path>\n" and the file's bytes unchanged; false (and nothing written) when
  // the file or the report cannot be opened.
  bool AddFile(const std::string& path);
  [[nodiscard]] std::string GetAppInfo();
  [[nodiscard]] std::string GetSystemSummary();

 private:
  std::string m_Path;
  ReportSources m_Sources;
};

// The newest log the logger archived in `folder` (ends in '/'): the greatest time stamp of
// the ZRKestavo_<digits>.log files there; empty when there is none.
[[nodiscard]] std::string NewestArchivedLog(const std::string& folder);

// Builds the report into `path` as the Reports page and the crash dialog do; a failed
// build is passed to the error report. Returns CTSRReport::Create's result.
int CreateTSRReport(const std::string& path, const ReportSources& sources);
