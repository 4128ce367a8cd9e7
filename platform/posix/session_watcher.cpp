/*
 * Reports logons and logoffs by watching a folder whose files are named by session id. Start adds
 * an inotify watch, records the sessions already present without reporting them, and starts a
 * thread. That thread waits on either the stop event or the inotify descriptor. Events go through
 * Logon and Logoff, which keep m_known so that each id is reported once per appearance. A
 * lost-event overflow triggers a full rescan. Stop sets the event and joins the thread, and the
 * destructor calls Stop.
 */
#include "platform/session_watcher.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "platform/errors.h"
#include "platform/event.h"
#include "platform/posix/unique_fd.h"
#include "platform/sessions.h"

namespace platform {
namespace {

// Session files are named by the decimal session id; the session manager's temporary
// files (".#<id>XXXXXX") and anything else are not sessions.
bool ParseSessionId(const char* name, uint32_t* id) {
  // Accepts 1 to 10 digits with no leading zero up to 0xFFFFFFFF: "0" and "4294967295" pass, while
  // "007" and "4294967296" fail. Ten digits always fit in 64 bits, so value cannot overflow.
  uint64_t value = 0;
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    if (name[length] < '0' || name[length] > '9' || length >= 10) return false;
    value = value * 10 + static_cast<uint64_t>(name[length] - '0');
  }
  if (length == 0 || (length > 1 && name[0] == '0') || value > 0xFFFFFFFFu) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

// Lets WaitAny wait on the inotify descriptor alongside the stop event.
class FdWaitable final : public Waitable {
 public:
  UniqueFd fd;
  WaitHandle PollHandle() const override { return fd.AsWaitHandle(); }
};

class InotifySessionWatcher final : public SessionWatcher {
 public:
  explicit InotifySessionWatcher(std::string folder) : m_folder(std::move(folder)) {}
  ~InotifySessionWatcher() override { Stop(); }

  uint32_t Start(Callback callback) override {
    // A second Start while the thread runs fails with busy and leaves the callback and watch
    // unchanged.
    if (m_thread.joinable()) {
      SetLastError(winerr::kBusy);
      return winerr::kBusy;
    }
    if (!m_stop.Valid()) return GetLastError();
    UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return SetLastErrorFromErrno();
    // IN_ONLYDIR makes the watch fail when the folder is not a directory.
    constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
    if (inotify_add_watch(fd.Get(), m_folder.c_str(), kMask) < 0) return SetLastErrorFromErrno();
    m_inotify.fd = std::move(fd);
    m_callback = std::move(callback);
    // Watch first, then list, so no session slips between the two.
    m_known.clear();
    // Sessions present at Start are only recorded, never reported.
    Rescan(/*report=*/false);
    // The stop event is manual-reset and stays set after an earlier Stop, so it is cleared before
    // the new thread waits on it.
    m_stop.Reset();
    m_thread = std::thread([this] { Run(); });
    return winerr::kSuccess;
  }

  void Stop() override {
    if (!m_thread.joinable()) return;
    m_stop.Set();
    m_thread.join();
    // The descriptor closes only after the join, so the thread never reads a closed descriptor.
    m_inotify.fd.Reset();
  }

 private:
  void Run() {
    for (;;) {
      // The result is an index into this list: 0 means stop, 1 means inotify.
      int which = WaitAny({&m_stop, &m_inotify}, kInfinite);
      if (which == 0 || which == kWaitFailed) return;
      if (which == 1) ReadEvents();
    }
  }

  void ReadEvents() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      // The descriptor is non-blocking, so the loop drains the queue until read fails with EAGAIN.
      ssize_t n = read(m_inotify.fd.Get(), buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(p);
        // Each record is a header followed by ev->len name bytes, so this steps to the next
        // record.
        p += sizeof(inotify_event) + ev->len;
        if ((ev->mask & IN_Q_OVERFLOW) != 0) {
          Rescan(/*report=*/true);  // events were lost: compare with what is there now
          continue;
        }
        uint32_t id = 0;
        if (ev->len == 0 || !ParseSessionId(ev->name, &id)) continue;
        // A file is complete when it is renamed into place or closed after writing.
        if ((ev->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0) Logon(id);
        // Logon skips ids already known, so rewriting an existing file does not report the session
        // again.
        if ((ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) Logoff(id);
      }
    }
  }

  void Logon(uint32_t id) {
    if (m_known.insert(id).second) m_callback(kSessionLogon, id);
  }

  void Logoff(uint32_t id) {
    if (m_known.erase(id) != 0) m_callback(kSessionLogoff, id);
  }

  // The folder is listed without holding the watch lock. When reporting, vanished ids are logged
  // off first and then new ids are logged on. If the folder cannot be opened, every known id is
  // logged off.
  void Rescan(bool report) {
    std::set<uint32_t> present;
    if (DIR* dir = opendir(m_folder.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        uint32_t id = 0;
        if (ParseSessionId(entry->d_name, &id)) present.insert(id);
      }
      closedir(dir);
    }
    if (!report) {
      m_known = std::move(present);
      return;
    }
    std::set<uint32_t> gone;
    for (uint32_t id : m_known) {
      if (present.count(id) == 0) gone.insert(id);
    }
    for (uint32_t id : gone) Logoff(id);
    for (uint32_t id : present) Logon(id);
  }

  std::string m_folder;
  Callback m_callback;
  Event m_stop{Event::Kind::ManualReset};
  FdWaitable m_inotify;
  std::set<uint32_t> m_known;  // sessions seen; watcher thread only once started
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<SessionWatcher> CreateSessionWatcher(const std::string& folder) {
  // An empty folder means the default sessions directory.
  return std::make_unique<InotifySessionWatcher>(folder.empty() ? SessionsDirectory() : folder);
}

}  // namespace platform
