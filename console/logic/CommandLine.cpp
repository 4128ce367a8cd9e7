/*
 * Maps the first command-line argument, upper-cased, to the set of sheet pages.
 */
#include "console/logic/CommandLine.h"

#include <algorithm>
#include <cctype>

SheetPages PagesForFirstArgument(const std::string& argument) {
  std::string upper = argument;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // TSR is checked first: "about_tsr" also gives WithoutSettings.
  if (upper.find("TSR") != std::string::npos) return SheetPages::WithoutSettings;
  if (upper.find("ABOUT") != std::string::npos) return SheetPages::WithoutStats;
  return SheetPages::All;
}
