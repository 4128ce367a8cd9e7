/*
 * Tests the logging helpers through a real file logger: the line layout for each level, the
 * invalid-parameter result for a null or empty format, silent debug logging when not verbose, a
 * detached logger, and how long text is cut at a byte limit while keeping UTF-8 characters whole.
 */
#include "agent/core/LogImpl.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "agent/core/tests/LogCapture.h"
#include "config/KestavoConfig.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace {
// Turns variadic arguments into a va_list so FormatText can be tested directly, without a logger.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = CLogImpl::FormatText(format, args);
  va_end(args);
  return text;
}

// CLogImpl copies the verbose flag from the current configuration when it is built, so the flag is
// set only around construction and put back to false, leaving later tests the default.
CLogImpl MakeLogImpl(bool verbose, CZRLogger* logger) {
  CurrentConfig().m_bVerbose = verbose;
  CLogImpl log;
  CurrentConfig().m_bVerbose = false;
  log.SetLogger(logger);
  return log;
}

const char* kEmpty = "";  // not a literal at the call, so the format check lets it through
}  // namespace

TEST(LogImpl, LinesCarryTheThreadIdPrefixAndLevel) {
  LogCapture capture;
  CLogImpl log = MakeLogImpl(true, capture.Logger());
  EXPECT_EQ(log.LogError("error %d", 1), 0u);
  EXPECT_EQ(log.LogWarning("warning %s", "two"), 0u);
  EXPECT_EQ(log.LogInfo("info"), 0u);
  EXPECT_EQ(log.LogDebug("debug %u", 4u), 0u);
  // Each line: time stamp, the level's padded name, the thread-id prefix, the text.
  char id[16];
  snprintf(id, sizeof(id), "Id:%04d\t", static_cast<int>(platform::CurrentThreadId()));
  // The time stamp is matched only by the shape of its digits, since their values depend on when
  // the test runs.
  const std::string stamp = R"(\d\d/\d\d/\d\d:\d\d:\d\d:\d\d\t)";
  // regex_match must cover the whole file, so exactly these four lines must appear, in this order,
  // with nothing else.
  const std::string lines = stamp + "Error        \t" + id + "error 1\r\n" +
                            stamp + "Warning      \t" + id + "warning two\r\n" +
                            stamp + "Informational\t" + id + "info\r\n" +
                            stamp + "Debug        \t" + id + "debug 4\r\n";
  const std::string text = capture.Text();
  EXPECT_TRUE(std::regex_match(text, std::regex(lines))) << text;
}

TEST(LogImpl, EmptyFormatAndQuietDebug) {
  LogCapture capture;
  CLogImpl verbose = MakeLogImpl(true, capture.Logger());
  EXPECT_EQ(verbose.LogError(kEmpty), winerr::kInvalidParameter);
  EXPECT_EQ(verbose.LogInfo(nullptr), winerr::kInvalidParameter);
  EXPECT_EQ(verbose.LogDebug(kEmpty), winerr::kInvalidParameter);

  CLogImpl quiet = MakeLogImpl(false, capture.Logger());
  EXPECT_EQ(quiet.LogDebug("not written"), 0u);
  // LogDebug checks the verbose flag before the format, so here an empty format returns 0, unlike
  // the verbose case above.
  EXPECT_EQ(quiet.LogDebug(kEmpty), 0u) << "returns at once when not verbose";
  EXPECT_FALSE(capture.Contains("not written"));
  EXPECT_EQ(capture.Text().find("Id:"), std::string::npos) << "nothing at all was written";

  CLogImpl detached = MakeLogImpl(true, nullptr);
  // With no logger attached the text is still formatted, then dropped, and the call returns 0.
  EXPECT_EQ(detached.LogError("no logger"), 0u);
}

TEST(LogImpl, TextIsCutAt1023BytesNeverInsideACharacter) {
  EXPECT_EQ(Format("%s", std::string(2000, 'x').c_str()), std::string(1023, 'x'));
  EXPECT_EQ(Format("%s", std::string(1023, 'y').c_str()).size(), 1023u);
  // 1022 ASCII bytes then a two-byte character: it does not fit whole, so it is dropped.
  const std::string split = std::string(1022, 'a') + "\xC3\xA9" + "tail";
  // The cut falls at byte 1023, which is the second byte of the character (a continuation byte),
  // so the cut steps back to 1022 and drops the lead byte as well.
  EXPECT_EQ(Format("%s", split.c_str()), std::string(1022, 'a'));
  const std::string fits = std::string(1021, 'a') + "\xC3\xA9" + "tail";
  // Here the character fills bytes 1021 and 1022, and byte 1023 is 't', not a continuation byte,
  // so the cut stays at 1023.
  EXPECT_EQ(Format("%s", fits.c_str()), std::string(1021, 'a') + "\xC3\xA9");
}
