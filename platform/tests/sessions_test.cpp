/*
 * Tests reading session files. LogindSessionInfo is given a folder and a host name, and its three
 * queries each read the file named by a session id to report user, domain and client address. A
 * failed query returns an error and leaves its output untouched. ParseSessionFile and
 * SessionsDirectory are also checked on their own. Each fixture test works in a fresh temporary
 * folder named after the test.
 */
#include "platform/sessions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class SessionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = platform::MakeTempFolder(std::string("kestavo_sessions_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  void WriteSession(uint32_t id, const std::string& text) {
    // The file name is the decimal id alone. The temporary ofstream closes the file before the
    // query reads it.
    std::ofstream(m_dir / std::to_string(id)) << text;
  }

  fs::path m_dir;
};

TEST_F(SessionFilesTest, QueriesReadUserDomainAndClientOfTheSessionFile) {
  struct Case {
    const char* name;
    std::string file;
    std::string user, domain, client;
  };
  // The domain comes from a backslash prefix or an @ suffix in USER, or otherwise from the host
  // name given at construction. The client is kept only for a four-part dotted IPv4 REMOTE_HOST,
  // so an IPv6 address, a host name and a three-part address all give an empty client.
  const Case cases[] = {
      {"local user, IPv4 client",
       "# This is private data. Do not parse.\nUID=1000\nUSER=alice\nACTIVE=1\nREMOTE=1\nREMOTE_HOST=10.1.2.3\n",
       "alice", "termhost", "10.1.2.3"},
      {"domain\\user", "USER=CORP\\bob\nREMOTE_HOST=fe80::1\n", "bob", "CORP", ""},
      {"user@realm", "USER=carol@example.org\nREMOTE_HOST=client.example.org\n", "carol", "example.org", ""},
      {"no remote host, CRLF lines", "USER=dave\r\nSEAT=seat0\r\n", "dave", "termhost", ""},
      {"no user", "STATE=closing\nREMOTE_HOST=192.0.2.9\n", "", "termhost", "192.0.2.9"},
      {"not quite IPv4", "USER=erin\nREMOTE_HOST=10.1.2\n", "erin", "termhost", ""},
  };
  platform::LogindSessionInfo sessions(m_dir.string(), "termhost");
  uint32_t id = 1;
  for (const Case& c : cases) {
    WriteSession(id, c.file);
    // Each output is seeded with x, so an expected empty string shows that a successful query
    // overwrites its output.
    std::string user = "x", domain = "x", client = "x";
    EXPECT_EQ(sessions.QueryUserName(id, &user), 0u) << c.name;
    EXPECT_EQ(sessions.QueryDomainName(id, &domain), 0u) << c.name;
    EXPECT_EQ(sessions.QueryClientAddress(id, &client), 0u) << c.name;
    EXPECT_EQ(user, c.user) << c.name;
    EXPECT_EQ(domain, c.domain) << c.name;
    EXPECT_EQ(client, c.client) << c.name;
    // Each case gets its own id, so no query reads an earlier case's file.
    ++id;
  }
}

TEST_F(SessionFilesTest, MissingSessionFailsWithFileNotFoundAndLeavesOutputs) {
  platform::LogindSessionInfo sessions(m_dir.string(), "termhost");
  std::string user = "keep", domain = "keep", client = "keep";
  // Session 0 has no file in the fresh folder, and the same error is also reported by
  // GetLastError.
  EXPECT_EQ(sessions.QueryUserName(0, &user), winerr::kFileNotFound);
  EXPECT_EQ(platform::GetLastError(), winerr::kFileNotFound);
  EXPECT_EQ(sessions.QueryDomainName(0, &domain), winerr::kFileNotFound);
  EXPECT_EQ(sessions.QueryClientAddress(0, &client), winerr::kFileNotFound);
  EXPECT_EQ(user + domain + client, "keepkeepkeep");

  platform::LogindSessionInfo no_folder((m_dir / "absent").string(), "termhost");
  // A missing folder only has to fail with some nonzero code, and the output again stays as it
  // was.
  EXPECT_NE(no_folder.QueryUserName(3, &user), 0u);
  EXPECT_EQ(user, "keep");
}

TEST_F(SessionFilesTest, HostGivenAtConstructionNamesTheDomainOfLocalAccounts) {
  platform::FakeHostInfo host;
  host.computerName = "termhost7";
  // Clearing the variable right after construction shows that this constructor takes the folder
  // once, when it runs.
  setenv("KESTAVO_SESSIONS_DIR", m_dir.c_str(), 1);
  platform::LogindSessionInfo sessions(host);
  unsetenv("KESTAVO_SESSIONS_DIR");
  host.computerName = "renamed";  // the name is read once
  WriteSession(4, "USER=frank\n");
  std::string domain;
  EXPECT_EQ(sessions.QueryDomainName(4, &domain), 0u);
  EXPECT_EQ(domain, "termhost7");
}

TEST(SessionFileParseTest, LaterKeysWinAndJunkLinesAreSkipped) {
  // Comment lines, empty lines, lines without '=' and the empty key are all skipped. The later
  // USER replaces the earlier one, the empty TTY value is kept, and only the first '=' splits
  // NAME, leaving three keys.
  platform::SessionFields fields =
      platform::ParseSessionFile("# comment\n\nnoequals\n=novalue\nUSER=a\nUSER=b\nTTY=\nNAME=x=y");
  EXPECT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields["USER"], "b");
  EXPECT_EQ(fields["TTY"], "");
  EXPECT_EQ(fields["NAME"], "x=y");
}

TEST(SessionFileParseTest, FolderFollowsEnvironment) {
  setenv("KESTAVO_SESSIONS_DIR", "/tmp/kestavo-sessions-test", 1);
  EXPECT_EQ(platform::SessionsDirectory(), "/tmp/kestavo-sessions-test");
  unsetenv("KESTAVO_SESSIONS_DIR");
  // Without the variable, the fixed default folder is returned.
  EXPECT_EQ(platform::SessionsDirectory(), "/run/systemd/sessions");
}

}  // namespace
