// The texts built around a message: time stamps, prefixes, archive names, cutting.
#include "logger/src/LineFormat.h"

#include <gtest/gtest.h>

#include <cstdarg>

#include "logger/src/SyslogClient.h"

namespace {

using namespace zrlogger;

// A varargs wrapper so the tests can call FormatBounded, which takes a va_list.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatBounded(format, args);
  va_end(args);
  return text;
}

TEST(LineFormatTest, TimeStampAndArchiveName) {
  // The fields give the stamp as month/day/two-digit year:hour:minute:second. The archive suffix
  // is year, month, day, hour, minute, second and 3-digit milliseconds, 17 digits in all, for
  // example 20210305090703042.
  platform::LocalTime t{2021, 3, 5, 9, 7, 3, 42};
  EXPECT_EQ(TimeStamp(t), "03/05/21:09:07:03\t");
  struct Case {
    const char* path;
    const char* archive;
  } cases[] = {
      {"/var/log/agent.log", "/var/log/agent_20210305090703042.log"},
      {"/var/a.b/log", "/var/a_20210305090703042.b/log"},  // the last dot of the whole path
      {"/var/log/agent", "/var/log/agent_20210305090703042"},
      {"/var/log/agent.tar.gz", "/var/log/agent.tar_20210305090703042.gz"},
  };
  // The suffix goes before the last dot of the whole path, even one in a folder name. Without a
  // dot it is appended.
  for (const Case& c : cases) EXPECT_EQ(ArchiveName(c.path, t), c.archive) << c.path;
}

TEST(LineFormatTest, LevelPrefixesArePaddedNamesAndTab) {
  const char* expected[] = {"Emergency    \t", "Alert        \t", "Critical     \t", "Error        \t",
                            "Warning      \t", "Notice       \t", "Informational\t", "Debug        \t"};
  for (uint32_t level = 0; level < 8; ++level) {
    EXPECT_STREQ(LevelPrefix(level), expected[level]) << level;
    // Each prefix is a name padded to 13 characters plus a tab, so the message always starts in
    // column 15.
    EXPECT_EQ(std::string(LevelPrefix(level)).size(), 14u);
  }
  // Levels of 8 and above have no prefix, up to the largest uint32_t.
  EXPECT_STREQ(LevelPrefix(8), "");
  EXPECT_STREQ(LevelPrefix(0xFFFFFFFFu), "");
}

TEST(LineFormatTest, MessagesAreCutTo1023BytesOnACharacterBoundary) {
  EXPECT_EQ(Format("%s", std::string(2000, 'x').c_str()), std::string(1023, 'x'));
  EXPECT_EQ(Format("%s", std::string(1023, 'y').c_str()).size(), 1023u);
  // 1022 ASCII bytes then a two-byte character: the character would be split, so it goes.
  std::string text = std::string(1022, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(Format("%s", text.c_str()), std::string(1022, 'a'));
  // A three-byte character that ends exactly at the limit stays.
  text = std::string(1020, 'a') + "\xE2\x82\xAC" + "tail";
  // 1020 + 3 = 1023 bytes, so the whole character fits and only "tail" is cut.
  EXPECT_EQ(Format("%s", text.c_str()), std::string(1020, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(Format("%d-%s", 7, "x"), "7-x");
}

TEST(LineFormatTest, SyslogDatagramPriorityAndCut) {
  struct Case {
    uint32_t level;
    const char* start;
  } cases[] = {{3, "< 11>"}, {7, "< 15>"}, {0, "<  8>"}, {6, "< 14>"}};
  for (const Case& c : cases) EXPECT_EQ(SyslogDatagram(c.level, "hello"), std::string(c.start) + "hello") << c.level;
  // "< 11>" is 5 bytes, so 5 + 1023 = 1028 bytes would be written. That is past the 1024-byte
  // buffer, so the datagram is cut to 1023 bytes: the prefix and 1018 'm'.
  std::string datagram = SyslogDatagram(3, std::string(1023, 'm'));
  EXPECT_EQ(datagram.size(), 1023u);
  EXPECT_EQ(datagram, "< 11>" + std::string(1018, 'm'));
}

TEST(LineFormatTest, ClassfulMasksAndEventFilePath) {
  // The first byte decides the mask. 10 and 127 are at most 127 (A), 172 is at most 191 (B), 192
  // is at most 223 (C), and 224 gets all ones.
  EXPECT_EQ(ClassfulMask(0x0A000001u), 0xFF000000u);
  EXPECT_EQ(ClassfulMask(0x7F000001u), 0xFF000000u);
  EXPECT_EQ(ClassfulMask(0xAC100001u), 0xFFFF0000u);
  EXPECT_EQ(ClassfulMask(0xC0A80001u), 0xFFFFFF00u);
  EXPECT_EQ(ClassfulMask(0xE0000001u), 0xFFFFFFFFu);
  EXPECT_EQ(EventFilePath("/var/log", "evt.log"), "/var/log/evt.log");
  EXPECT_EQ(EventFilePath("/var/log/", "evt.log"), "/var/log/evt.log");
  // An empty folder gives an empty path, not just the bare file name.
  EXPECT_EQ(EventFilePath("", "evt.log"), "");
}

}  // namespace
