#include "platform/invoking_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// The invoking user's id from the variable, when it holds one (digits only, not root).
bool InvokingUid(uid_t* uid) {
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') continue;
    unsigned long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c < '0' || *c > '9' || value > 0xFFFFFFFEul / 10) return false;
      value = value * 10 + static_cast<unsigned long>(*c - '0');
    }
    if (value == 0) return false;
    *uid = static_cast<uid_t>(value);
    return true;
  }
  return false;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool RunsAsAdministrator() { return geteuid() == 0; }

uint32_t GiveToInvokingUser(const std::string& path) {
  uid_t uid = 0;
  if (geteuid() != 0 || !InvokingUid(&uid)) return winerr::kSuccess;
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) != 0) return SetLastErrorFromErrno();
  if (folder.st_uid != uid) return winerr::kSuccess;  // not the user's folder: stays root's
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return winerr::kSuccess;  // an id without an account: no group to give it
  }
  // Opened without following a link, so what is changed is the file that was saved.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return SetLastErrorFromErrno();
  struct stat file {};
  if (fstat(fd.Get(), &file) != 0) return SetLastErrorFromErrno();
  if (!S_ISREG(file.st_mode)) return winerr::kAccessDenied;
  if (fchown(fd.Get(), uid, found->pw_gid) != 0) return SetLastErrorFromErrno();
  return winerr::kSuccess;
}

bool ProcessIsRunning(uint64_t pid) {
  if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
