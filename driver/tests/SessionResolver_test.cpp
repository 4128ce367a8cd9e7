// The session of a process without an audit session, from its cgroup's session scope or
// its account's latest log-in, on fake cgroup folders and session files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/SessionResolver.h"
#include "platform/testing/FakeClock.h"

namespace {

using zrkestavod::SessionResolver;

constexpr uint32_t kNone = SessionResolver::kNoSession;

// Serves cgroup names and session files from the two maps below; `walks` counts full cgroup scans
// so the tests can check how often the resolver rescans.
class FakeFiles : public zrkestavod::SessionFiles {
 public:
  void ForEachCgroup(const std::function<void(uint64_t, const std::string&)>& visit) const override {
    ++walks;
    for (const auto& [id, name] : cgroups) visit(id, name);
  }
  std::vector<std::string> SessionNames() const override {
    std::vector<std::string> names;
    for (const auto& [name, text] : sessions) names.push_back(name);
    return names;
  }
  // Returns false and leaves `text` untouched when no file has that name.
  bool ReadSession(const std::string& name, std::string* text) const override {
    auto it = sessions.find(name);
    if (it == sessions.end()) return false;
    *text = it->second;
    return true;
  }

  std::map<uint64_t, std::string> cgroups;
  std::map<std::string, std::string> sessions;
  // Mutable because the const override `ForEachCgroup` increments it.
  mutable int walks = 0;
};

TEST(SessionResolver, WhichSessionAProcessIsReportedWith) {
  FakeFiles files;
  files.cgroups = {{10, "user.slice"}, {11, "user-1000.slice"}, {12, "session-7.scope"}, {13, "user@1000.service"},
                   {14, "session-8.scope"}, {15, "session-c2.scope"}, {16, "system.slice"},
                   {17, "session-40.scope"}};
  // For uid 1000 the expected results pass over session 10 (closing, REALTIME 900) and "c1" (999),
  // so 9 (200) wins over 7 (100). Uid 1002's only session, 11, is closing yet still chosen when
  // nothing else exists. Session "12" has no UID line.
  files.sessions = {{"7", "UID=1000\nUSER=alice\nREALTIME=100\n"},
                    {"8", "UID=1001\nUSER=bob\nREALTIME=300\n"},
                    {"9", "UID=1000\nUSER=alice\nREALTIME=200\nSTATE=active\n"},
                    {"10", "UID=1000\nUSER=alice\nREALTIME=900\nSTATE=closing\n"},
                    {"11", "UID=1002\nSTATE=closing\nREALTIME=5\n"},
                    {"c1", "UID=1000\nREALTIME=999\n"},
                    {"12", "no uid here\n"}};
  // Each case gives the audit session, effective uid and cgroup id passed to Resolve, and the
  // session it should return.
  const struct {
    const char* name;
    uint32_t audit;
    uint32_t euid;
    uint64_t cgroup;
    uint32_t want;
  } cases[] = {
      {"an audit session is kept", 42, 1000, 12, 42},
      {"an audit session is kept for root too", 42, 0, 16, 42},
      {"its cgroup is a session scope of the account", kNone, 1000, 12, 7},
      {"a user service: the account's latest session that is not closing", kNone, 1000, 13, 9},
      {"a daemon's job for the account", kNone, 1000, 16, 9},
      {"a scope of another account's session: its own latest", kNone, 1000, 14, 9},
      {"a cgroup gone before it was seen", kNone, 1001, 999, 8},
      {"only a session being closed", kNone, 1002, 16, 11},
      {"an account without a log-in", kNone, 1003, 16, kNone},
      {"a scope not numbered", kNone, 1003, 15, kNone},
      {"a scope whose session file is missing", kNone, 1003, 17, 40},
      {"a system account", kNone, 999, 12, kNone},
      {"root", kNone, 0, 12, kNone},
      {"nobody", kNone, 65534, 12, kNone},
  };
  platform::FakeClock clock;
  SessionResolver resolver(files, clock);
  // One resolver serves every case in order, so cgroups and session files read for an earlier case
  // stay cached for the later ones.
  for (const auto& c : cases) EXPECT_EQ(resolver.Resolve(c.audit, c.euid, c.cgroup), c.want) << c.name;
}

// The first Resolve scans all cgroups once, so id 16 is answered without a second walk. Clearing
// the map afterwards shows that known ids keep their answer, and only the unseen id 20 costs a new
// walk.
TEST(SessionResolver, CgroupsAreLookedAtOncePerNewIdAndStayKnownAfterTheScopeIsGone) {
  FakeFiles files;
  files.cgroups = {{12, "session-7.scope"}, {16, "system.slice"}};
  platform::FakeClock clock;
  SessionResolver resolver(files, clock);
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 12), 7u);
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 16), kNone);
  EXPECT_EQ(files.walks, 1);
  files.cgroups.clear();  // the scope ended
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 12), 7u);
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 16), kNone);
  EXPECT_EQ(files.walks, 1);
  files.cgroups = {{20, "session-9.scope"}};  // a new log-in
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 20), 9u);
  EXPECT_EQ(files.walks, 2);
}

TEST(SessionResolver, ANewLogInIsSeenOnceTheSessionFilesAreReadAgain) {
  FakeFiles files;
  files.sessions = {{"3", "UID=1000\nREALTIME=10\n"}};
  platform::FakeClock clock;
  SessionResolver resolver(files, clock);
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 0), 3u);
  files.sessions["4"] = "UID=1000\nREALTIME=20\n";
  clock.AdvanceMs(SessionResolver::kSessionsRefreshMs - 1);
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 0), 3u) << "read at most once a second";
  clock.AdvanceMs(1);
  EXPECT_EQ(resolver.Resolve(kNone, 1000, 0), 4u);
}

}  // namespace
