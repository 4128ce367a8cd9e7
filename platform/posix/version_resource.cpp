#include "platform/version_resource.h"

#include <map>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr uint32_t kResourceTypeNotFound = 1813;
constexpr size_t kMaxBlockBytes = 2048;  // a block is a few hundred bytes

// Parses the "Name=value" lines after one occurrence of the block's first line; false
// when they do not end in the block's last line (the reader's own copy of the first
// line, for example).
bool ParseBlock(const std::string& data, size_t start, VersionResource* out) {
  std::map<std::string, std::string> values;
  size_t pos = start;
  while (pos < data.size() && pos - start < kMaxBlockBytes) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) return false;
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    if (line == "END-VERSION-RESOURCE") {
      if (values.count("FileVersion") == 0 || values.count("ProductVersion") == 0) return false;
      out->file_version = values["FileVersion"];
      out->product_version = values["ProductVersion"];
      out->product_name = values["ProductName"];
      out->private_build = values["PrivateBuild"];
      out->legal_copyright = values["LegalCopyright"];
      return true;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('\0') != std::string::npos) return false;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return false;
}

}  // namespace

uint32_t ReadVersionResource(const std::string& path, VersionResource* out) {
  std::string file = path.empty() ? ModulePath() : path;
  std::string data;
  uint32_t rc = ReadWholeFile(file, &data);
  if (rc != 0) return rc;
  // Put together at run time, so this copy of the first line is not mistaken for a block.
  std::string first_line = std::string("KESTAVO-VERSION") + "-RESOURCE\n";
  for (size_t at = data.find(first_line); at != std::string::npos; at = data.find(first_line, at + 1)) {
    VersionResource found;
    if (ParseBlock(data, at + first_line.size(), &found)) {
      *out = std::move(found);
      return winerr::kSuccess;
    }
  }
  SetLastError(kResourceTypeNotFound);
  return kResourceTypeNotFound;
}

}  // namespace platform
