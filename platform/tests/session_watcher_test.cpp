/*
 * Tests the session watcher against a temporary folder of session files. SaveSession writes a
 * temporary file and renames it into place under the session's name. Recorder gathers the (type,
 * id) callbacks from the watcher thread under a mutex, and the test thread waits on them one by
 * one in arrival order. The checks cover several cases: files saved before Start give no log-on
 * but still log off, temporary files and non-session names give no events, and nothing is reported
 * after Stop.
 */
#include "platform/session_watcher.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <deque>
#include <fstream>
#include <mutex>
#include <utility>

#include "platform/errors.h"
#include "platform/paths.h"

using platform::kSessionLogoff;
using platform::kSessionLogon;

namespace {

using SessionEvent = std::pair<uint32_t, uint32_t>;  // type, id

// Collects callbacks from the watcher thread.
class Recorder {
 public:
  // The lambda captures this, so the Recorder must outlive every watcher started with it, which is
  // why each test declares it before the watcher. Each call appends one event and wakes any
  // waiting Next.
  platform::SessionWatcher::Callback Callback() {
    return [this](uint32_t type, uint32_t id) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_events.emplace_back(type, id);
      m_changed.notify_all();
    };
  }
  // The next event, or (0, 0) when none came within a generous time.
  SessionEvent Next() {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate makes spurious wakeups harmless and counts events queued before the wait
    // began. A timeout yields (0, 0), which matches no expected event since every expected id is
    // nonzero, so the check fails instead of hanging.
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_events.empty(); })) return {0, 0};
    SessionEvent e = m_events.front();
    m_events.pop_front();
    return e;
  }
  // Counts events not yet taken by Next, to show that nothing arrived after Stop.
  size_t Pending() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events.size();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<SessionEvent> m_events;  // guarded by m_lock
};

class SessionWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable array
    // rather than a string literal.
    char dir[] = "/tmp/kestavo_sessions_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // As the session manager saves a session: a temporary file renamed into place.
  void SaveSession(const std::string& name, const std::string& user) {
    // The file appears under the session's name only at the rename below; until then only the
    // temporary name exists in the folder.
    std::string tmp = m_dir + "/.#" + name + "Ab12Cd";
    ASSERT_EQ(platform::WriteFileAtomically(tmp, "# This is private data. Do not parse.\nUSER=" + user + "\n", 0644),
              0u);
    ASSERT_EQ(std::rename(tmp.c_str(), (m_dir + "/" + name).c_str()), 0);
  }
  void Remove(const std::string& name) { ASSERT_EQ(unlink((m_dir + "/" + name).c_str()), 0); }

  std::string m_dir;
};

}  // namespace

TEST_F(SessionWatcherTest, NewFileIsALogonAndRemovedFileALogoff) {
  // This file is written before Start, and no log-on is expected for it: the first event seen is
  // session 3's.
  SaveSession("1", "early");  // logged on before the watcher started
  Recorder recorder;
  auto watcher = platform::CreateSessionWatcher(m_dir);
  ASSERT_EQ(watcher->Start(recorder.Callback()), 0u);

  SaveSession("3", "alice");
  EXPECT_EQ(recorder.Next(), SessionEvent(kSessionLogon, 3));
  // The session manager rewrites the file on every state change: still one log-on.
  SaveSession("3", "alice");
  // Temporary files, other names and a file written in place.
  { std::ofstream(m_dir + "/.#4xYz12"); }
  // A temporary name that is created and deleted must produce neither a log-on nor a log-off.
  Remove(".#4xYz12");
  { std::ofstream(m_dir + "/notes"); }
  { std::ofstream(m_dir + "/007"); }
  { std::ofstream(m_dir + "/12") << "USER=bob\n"; }
  // Because Next returns events in order, this proves four things gave no event: the rewrite of 3,
  // the temporary file, notes, and 007 with its leading zero. It also shows that a file written in
  // place, with no rename, still counts as a log-on.
  EXPECT_EQ(recorder.Next(), SessionEvent(kSessionLogon, 12));

  Remove("3");
  EXPECT_EQ(recorder.Next(), SessionEvent(kSessionLogoff, 3));
  Remove("1");
  EXPECT_EQ(recorder.Next(), SessionEvent(kSessionLogoff, 1)) << "sessions older than the watcher log off too";
  // A file that never logged on gives no log-off on removal, so the next event must be 12's.
  Remove("notes");
  Remove("12");
  EXPECT_EQ(recorder.Next(), SessionEvent(kSessionLogoff, 12));

  watcher->Stop();
  SaveSession("5", "late");
  // A second Stop after saving while stopped must be harmless and must let no event through.
  watcher->Stop();
  EXPECT_EQ(recorder.Pending(), 0u) << "nothing after Stop";
}

TEST_F(SessionWatcherTest, StartsAgainAfterStopAndReportsAMissingFolder) {
  Recorder recorder;
  auto watcher = platform::CreateSessionWatcher(m_dir);
  ASSERT_EQ(watcher->Start(recorder.Callback()), 0u);
  // A second Start while the watcher is running is refused with kBusy.
  EXPECT_EQ(watcher->Start(recorder.Callback()), winerr::kBusy);
  watcher->Stop();
  // After Stop, the same watcher starts again with a fresh callback.
  ASSERT_EQ(watcher->Start(recorder.Callback()), 0u);
  SaveSession("8", "carol");
  EXPECT_EQ(recorder.Next(), SessionEvent(kSessionLogon, 8));
  watcher.reset();  // the destructor stops it

  // Creating the watcher for a missing folder succeeds; the failure only shows at Start.
  auto missing = platform::CreateSessionWatcher(m_dir + "/absent");
  EXPECT_EQ(missing->Start(recorder.Callback()), winerr::kFileNotFound);

  // With no folder given, the watcher takes it from this variable, so the variable is set before
  // the watcher is created and cleared at the end.
  setenv("KESTAVO_SESSIONS_DIR", m_dir.c_str(), 1);
  auto from_env = platform::CreateSessionWatcher();
  ASSERT_EQ(from_env->Start(recorder.Callback()), 0u);
  // Session 8's file is left from the first watcher, and its removal counts as a log-off even
  // though this watcher never saw it log on.
  Remove("8");
  EXPECT_EQ(recorder.Next(), SessionEvent(kSessionLogoff, 8));
  unsetenv("KESTAVO_SESSIONS_DIR");
}
