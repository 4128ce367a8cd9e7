/*
 * File system helpers that return Win32-style codes. They give the running executable's path and
 * folder and the runtime folder, which is an environment override or a fixed default. They also
 * create a chain of folders, read a whole file, replace a file atomically, append to a file and
 * create owner-only files. Failures of system calls set the last error from errno.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// write may store fewer bytes than asked, so the loop continues from the offset reached and
// retries on EINTR.
uint32_t WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SetLastErrorFromErrno();
    }
    done += static_cast<size_t>(n);
  }
  return winerr::kSuccess;
}

}  // namespace

std::string ModulePath() {
  // The executable does not change while it runs; objects built per message ask often.
  static const std::string path = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }();
  return path;
}

std::string ModuleDirectory() {
  std::string path = ModulePath();
  size_t slash = path.rfind('/');
  // The trailing slash is kept: /opt/app/bin/tool gives /opt/app/bin/. An empty module path has no
  // slash and gives ./.
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string RuntimeDirectory() {
  const char* dir = std::getenv("KESTAVO_RUNTIME_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/run/kestavo";
}

uint32_t EnsureDirectory(const std::string& path, unsigned mode) {
  if (path.empty()) return winerr::kInvalidParameter;
  std::string partial;
  size_t pos = 0;
  // Each prefix that ends before a slash is made in turn, then the whole path: for /a/b/c the
  // calls are /a, /a/b and /a/b/c.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // An existing entry of any kind is accepted here; the final stat tells a folder from a file
    // and gives kAlreadyExists when the full path is not a folder.
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return SetLastErrorFromErrno();
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return SetLastErrorFromErrno();
  return S_ISDIR(st.st_mode) ? winerr::kSuccess : winerr::kAlreadyExists;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

uint32_t WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
  // mkstemp replaces the six X's and creates the file next to the target, so rename stays on one
  // file system and readers see either the old file or the new one.
  std::string tmp = path + ".tmpXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return SetLastErrorFromErrno();
  uint32_t result = winerr::kSuccess;
  // mkstemp creates the file as 0600; fchmod sets the requested mode before any data is written.
  if (fchmod(fd, mode) != 0) result = SetLastErrorFromErrno();
  if (result == winerr::kSuccess) result = WriteAll(fd, data);
  if (result == winerr::kSuccess && fsync(fd) != 0) result = SetLastErrorFromErrno();
  if (close(fd) != 0 && result == winerr::kSuccess) result = SetLastErrorFromErrno();
  if (result == winerr::kSuccess && rename(tmp.c_str(), path.c_str()) != 0) result = SetLastErrorFromErrno();
  // The temporary file is removed on every failure, including a failed rename.
  if (result != winerr::kSuccess) unlink(tmp.c_str());
  return result;
}

uint32_t ReadWholeFile(const std::string& path, std::string* out) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return SetLastErrorFromErrno();
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.Get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SetLastErrorFromErrno();
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  *out = std::move(data);
  return winerr::kSuccess;
}

uint32_t AppendToFile(const std::string& path, const std::string& data) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path; 0600 applies only when the
  // file is created.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SetLastErrorFromErrno();
  uint32_t result = WriteAll(fd, data);
  if (close(fd) != 0 && result == winerr::kSuccess) result = SetLastErrorFromErrno();
  return result;
}

uint32_t CreateOwnerOnlyFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SetLastErrorFromErrno();
  // An existing file keeps its mode through O_CREAT: make it owner-only too.
  uint32_t result = fchmod(fd, 0600) == 0 ? winerr::kSuccess : SetLastErrorFromErrno();
  if (close(fd) != 0 && result == winerr::kSuccess) result = SetLastErrorFromErrno();
  return result;
}

}  // namespace platform
