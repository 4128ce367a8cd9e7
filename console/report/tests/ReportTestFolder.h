// A scratch host for the report tests: a program folder, a temporary folder, and the
// built-in service controller's folders, with the environment pointed at them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/report/TSRReport.h"
#include "platform/host.h"
#include "platform/service_control.h"

class ReportTestFolder {
 public:
  ReportTestFolder();
  ~ReportTestFolder();

  // Folders with their trailing '/'.
  [[nodiscard]] std::string ProgramFolder() const { return (m_Root / "program").string() + "/"; }
  [[nodiscard]] std::string TempFolder() const { return (m_Root / "tmp").string() + "/"; }
  [[nodiscard]] std::filesystem::path Root() const { return m_Root; }
  // Report sources on this folder and its own service controller.
  [[nodiscard]] ReportSources Sources();
  [[nodiscard]] platform::ServiceControl& Services() { return *m_Services; }
  [[nodiscard]] platform::HostInfo& Host() { return *m_Host; }

  // Sets an environment variable for the rest of the test (restored at the end).
  void SetEnv(const std::string& name, const std::string& value);

 private:
  std::filesystem::path m_Root;
  std::unique_ptr<platform::ServiceControl> m_Services;
  std::unique_ptr<platform::HostInfo> m_Host;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

void WriteFile(const std::string& path, const std::string& bytes);
[[nodiscard]] std::string ReadFile(const std::string& path);
// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body);
[[nodiscard]] size_t CountOf(const std::string& text, const std::string& needle);

// One entry of a zip archive as Python's zipfile reads it.
struct Entry {
  std::string name;
  std::string stamp;    // "y m d h m s"
  std::string method;   // 8: deflate
  std::string level;    // flag bits 1-2: 2 for maximum compression
  std::string comment;  // length
  std::string attributes;
  std::string content;
};
// The archive's entries in order, unpacked under `scratch`/unzipped (replaced each call).
[[nodiscard]] std::vector<Entry> ReadArchive(const std::string& archive, const std::filesystem::path& scratch);
