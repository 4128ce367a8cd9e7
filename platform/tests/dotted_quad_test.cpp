// Dotted-quad addresses, read both ways: with leading zeros taken (the agent and its
// tools) and rejected (the console and the logger, as inet_pton did before).
#include "platform/dotted_quad.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::LeadingZeros;

// Packs four octets with the first one highest, so Ip(127, 0, 0, 2) is 0x7F000002; a parse must
// produce the same order.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(DottedQuad, RecognisedAndConvertedWithAndWithoutLeadingZeros) {
  struct Case {
    std::string text;
    bool dotted;
    bool parsed;          // leading zeros allowed
    bool parsed_strict;   // leading zeros rejected
    uint32_t address;
  };
  // Leading-zero rows count as dotted quads in both modes, but only the Allowed mode converts
  // them, and as decimal. Octets above 255 still count as dotted yet fail both parses. Four digits
  // in an octet, a missing or extra part, or any byte before or after (even an embedded NUL) fail
  // all three checks.
  const Case cases[] = {
      {"127.0.0.2", true, true, true, Ip(127, 0, 0, 2)},
      {"0.0.0.0", true, true, true, 0},
      {"255.255.255.255", true, true, true, 0xFFFFFFFF},
      {"010.1.1.1", true, true, false, Ip(10, 1, 1, 1)},  // decimal, not octal
      {"1.2.3.025", true, true, false, Ip(1, 2, 3, 25)},
      {"1.02.3.4", true, true, false, Ip(1, 2, 3, 4)},
      {"00.0.0.0", true, true, false, 0},
      {"1.2.3.00", true, true, false, Ip(1, 2, 3, 0)},
      {"256.1.1.1", true, false, false, 0},
      {"1.2.3.256", true, false, false, 0},
      {"1.2.3", false, false, false, 0},
      {"1.2.3.4.5", false, false, false, 0},
      {".1.2.3", false, false, false, 0},
      {"1.2.3.", false, false, false, 0},
      {"1..2.3", false, false, false, 0},
      {"1.2.3.1234", false, false, false, 0},
      {"1.2.3.0255", false, false, false, 0},
      {"1.2.3.4 ", false, false, false, 0},
      {" 1.2.3.4", false, false, false, 0},
      {"1.2.3.4x", false, false, false, 0},
      {"1.2.3.4\n", false, false, false, 0},
      {std::string("1.2.3.4\0", 8), false, false, false, 0},
      {"+1.2.3.4", false, false, false, 0},
      {"0x1.2.3.4", false, false, false, 0},
      {"utm.example", false, false, false, 0},
      {"", false, false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsDottedQuad(c.text), c.dotted) << c.text;
    for (LeadingZeros mode : {LeadingZeros::Allowed, LeadingZeros::Rejected}) {
      // Picks this row's expected result for the mode being tried.
      const bool expected = mode == LeadingZeros::Allowed ? c.parsed : c.parsed_strict;
      // Starts from a sentinel so the next check can tell that a failed parse left the output
      // untouched.
      uint32_t address = 0xDEADBEEF;
      EXPECT_EQ(platform::ParseDottedQuad(c.text, &address, mode), expected) << c.text;
      // On success the address must match exactly; on failure the sentinel must still be there.
      EXPECT_EQ(address, expected ? c.address : 0xDEADBEEF) << c.text;
    }
  }
}

}  // namespace
