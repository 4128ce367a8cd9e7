// A file store that keeps its files in memory, for tests and fuzz targets that round-trip
// a file without touching the disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {

class MemoryFileStore final : public FileStore {
 public:
  uint32_t Read(const std::string& path, std::string* out) override {
    auto it = files.find(path);
    if (it == files.end()) return winerr::kFileNotFound;
    *out = it->second;
    return 0;
  }
  uint32_t Replace(const std::string& path, const std::string& data, unsigned /*mode*/) override {
    files[path] = data;
    return 0;
  }

  std::map<std::string, std::string> files;
};

}  // namespace platform
