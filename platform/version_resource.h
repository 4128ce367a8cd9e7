// Version resources: each program carries a small text block with its version, product
// name, build and copyright (posix/version_block.cpp, linked into the program itself), and
// this reader finds it in a program file, as the console does for itself and for the
// agent's executable.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct VersionResource {
  std::string file_version;     // "1.0.0.0"
  std::string product_version;  // "1.0.0.0"
  std::string product_name;
  std::string private_build;    // " (<git commit>)", empty when the commit was unknown
  std::string legal_copyright;
};

// Reads the version block of the program file at `path`, or of the running program when
// `path` is empty. Returns 0, 2 when the file is missing, or 1813 when it carries no block;
// `out` is unchanged on failure.
[[nodiscard]] uint32_t ReadVersionResource(const std::string& path, VersionResource* out);

}  // namespace platform
