// Names compared without regard to case: Unicode simple case folding over UTF-8.
#include "platform/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::EqualsIgnoringCase;
using platform::FoldCase;

TEST(TextCase, SimpleFoldingOfEachScriptThatMatters) {
  struct Case {
    const char* name;
    char32_t from;
    char32_t to;
  };
  const Case cases[] = {
      {"ASCII", U'A', U'a'},
      {"Latin-1 Supplement", U'Ü', U'ü'},
      {"Latin-1 thorn", U'Þ', U'þ'},
      {"micro sign", U'µ', U'μ'},
      {"Latin Extended-A", U'Ł', U'ł'},
      {"long s", U'ſ', U's'},
      {"Latin Extended-B", U'Ǆ', U'ǆ'},
      {"Latin Extended-B title case", U'ǅ', U'ǆ'},
      {"Greek", U'Σ', U'σ'},
      {"Greek final sigma", U'ς', U'σ'},
      {"Cyrillic", U'Ж', U'ж'},
      {"Cyrillic Io", U'Ё', U'ё'},
      {"Armenian", U'Ա', U'ա'},
      {"Georgian", U'Ⴀ', U'ⴀ'},
      {"Latin Extended Additional", U'Ẁ', U'ẁ'},
      {"capital sharp s (status S)", U'ẞ', U'ß'},
      {"Greek with ypogegrammeni (status S)", U'ᾈ', U'ᾀ'},
      {"Kelvin sign", U'K', U'k'},
      {"Roman numeral", U'Ⅻ', U'ⅻ'},
      {"full-width", U'Ｚ', U'ｚ'},
      {"Deseret", U'𐐀', U'𐐨'},
      {"Cherokee folds to upper case", U'ꭰ', U'Ꭰ'},
  };
  // Title-case letters, final sigma, long s and the Kelvin sign all fold to the ordinary
  // lower-case form. Cherokee instead folds to its upper-case letters.
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.from), c.to) << c.name;

  // Left as they are: lower case, no case, Turkic-only and one-to-many mappings.
  for (char32_t same : {U'a', U'ü', U'1', U'中', U'ß', U'İ', U'ŉ', char32_t{0x10FFFF}}) {
    // The code point is printed as a number, so a failing case is named exactly.
    EXPECT_EQ(FoldCase(same), same) << static_cast<uint32_t>(same);
  }
}

TEST(TextCase, TextsCompareAndFoldOverUtf8) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Simple folding maps each code point to exactly one, so the sharp s never matches SS and
  // full-width letters never match ASCII. Final and medial sigma both fold to the same sigma, so
  // the two spellings match.
  const Case cases[] = {
      {"MÜLLER", "müller", true},
      {"Müller", "MUELLER", false},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", true},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ", true},
      {"ИВАНОВ", "иванов", true},
      {"ＡＤＭＩＮ", "ａｄｍｉｎ", true},
      {"ＡＤＭＩＮ", "admin", false},
      {"Straße", "STRASSE", false},  // simple folding keeps lengths
      {"corp\\alice", "CORP\\ALICE", true},
      {"alice", "alice ", false},
      {"", "", true},
      {"\xC3", "\xC3", true},          // a cut-off character matches only itself
      {"\xC3", "\xE3", false},
      {"\xC0\xAF", "/", false},        // an overlong form is no character
      {"\xFF" "A", "\xFF" "a", true},  // bytes around a bad one still fold
  };
  for (const Case& c : cases) {
    // Each pair is checked in both orders, because the comparison must not depend on which side is
    // which.
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }

  // The string form folds each character and writes it back as UTF-8.
  EXPECT_EQ(FoldCase(std::string_view("MÜLLER@CORP.EXAMPLE")), "müller@corp.example");
  // Both the accented and the plain capitals fold, and the final sigma becomes an ordinary sigma.
  EXPECT_EQ(FoldCase(std::string_view("ΣΊΣΥΦΟΣ")), "σίσυφοσ");
  EXPECT_EQ(FoldCase(std::string_view("a\xFF" "B\xE2\x82")), "a\xFF" "b\xE2\x82") << "bad bytes are kept";
}

}  // namespace
