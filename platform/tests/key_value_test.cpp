// "KEY=value" lines as the session, os-release and service definition readers see them.
#include "platform/key_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Assignments(std::string_view text) {
  std::vector<std::string> seen;
  platform::ForEachAssignment(text, [&seen](std::string_view key, std::string_view value) {
    seen.push_back(std::string(key) + "|" + std::string(value));
  });
  return seen;
}

TEST(KeyValueTest, SplitsAtTheFirstEqualsAndSkipsCommentsAndOtherLines) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"USER=alice\nUID=1000", {"USER|alice", "UID|1000"}},  // no newline after the last line
      {"A=b=c\n", {"A|b=c"}},
      {"# A=b\nno equals\n\nB=\n", {"B|"}},
      {"=x\n", {"|x"}},                  // an empty key is the caller's to judge
      {"A=1\r\nB= 2 \n", {"A|1\r", "B| 2 "}},  // nothing trimmed
      {" #A=1\n", {" #A|1"}},            // a comment only at the start of the line
  };
  for (const Case& c : cases) EXPECT_EQ(Assignments(c.text), c.expected) << c.text;
}

}  // namespace
