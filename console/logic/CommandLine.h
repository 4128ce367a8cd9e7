// Which pages the sheet shows, chosen by the first command-line argument.
#pragma once

#include <string>

enum class SheetPages {
  All,              // Settings, Stats, Reports, About
  WithoutSettings,  // the argument holds "TSR": Stats, Reports, About
  WithoutStats,     // the argument holds "ABOUT": Settings, Reports, About
};

// Looks for "TSR", then "ABOUT", anywhere in the argument, in any letter case. Only the
// first argument counts; pass the empty text when there is none.
[[nodiscard]] SheetPages PagesForFirstArgument(const std::string& argument);
