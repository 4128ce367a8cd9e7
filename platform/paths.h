// Folders the system keeps its files in.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Folder of the running executable with its trailing '/', or "./" when it cannot be found.
[[nodiscard]] std::string ModuleDirectory();
// Full path of the running executable; empty when it cannot be found.
[[nodiscard]] std::string ModulePath();
// Folder for named objects (FIFOs, the driver socket, pid files): $KESTAVO_RUNTIME_DIR,
// else /run/kestavo. Not created here.
[[nodiscard]] std::string RuntimeDirectory();
// Creates the folder (and its parents) with the given mode if missing; 0 or a Windows code.
[[nodiscard]] uint32_t EnsureDirectory(const std::string& path, unsigned mode);
[[nodiscard]] bool FileExists(const std::string& path);

// Writes `data` to `path` through a temporary file in the same folder renamed over the
// old one, with the given mode, so no reader sees a half-written file and a failed
// write leaves the old file. Returns 0 or a Windows code.
[[nodiscard]] uint32_t WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode);
// Reads a whole file; 0 or a Windows code (2 when missing).
[[nodiscard]] uint32_t ReadWholeFile(const std::string& path, std::string* out);
// Appends `data` to `path`, creating it owner-only (0600) when missing. A symbolic link at
// `path` is refused (a planted link in a shared temporary folder cannot redirect the
// write). Returns 0 or a Windows code.
[[nodiscard]] uint32_t AppendToFile(const std::string& path, const std::string& data);
// Creates `path` empty and owner-only, replacing a regular file there; a symbolic link is
// refused. Returns 0 or a Windows code.
[[nodiscard]] uint32_t CreateOwnerOnlyFile(const std::string& path);

// Whole-file reads and atomic replacements, as an object, so a store can keep its files
// in memory in a test (platform/testing/MemoryFileStore.h).
class FileStore {
 public:
  virtual ~FileStore() = default;
  [[nodiscard]] virtual uint32_t Read(const std::string& path, std::string* out) = 0;
  [[nodiscard]] virtual uint32_t Replace(const std::string& path, const std::string& data, unsigned mode) = 0;
};

// The files on disk: ReadWholeFile and WriteFileAtomically.
class DiskFileStore final : public FileStore {
 public:
  uint32_t Read(const std::string& path, std::string* out) override { return ReadWholeFile(path, out); }
  uint32_t Replace(const std::string& path, const std::string& data, unsigned mode) override {
    return WriteFileAtomically(path, data, mode);
  }
};

}  // namespace platform
