// Options the console serves without a window (over SSH, with no X server): recognised
// in the first argument before the sheet's argument rule, and before any toolkit starts.
// A new option is one more row in the table of HeadlessOptions.cpp.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "console/report/HeadlessReport.h"

struct HeadlessOption {
  const char* name;      // the first argument, as typed ("--stats")
  const char* operand;   // what follows it in the help ("FILE"), or ""
  const char* summary;   // one line of help
  // Runs the option with the arguments after it and the facilities main() made;
  // returns the exit status.
  int (*run)(const std::vector<std::string>& operands, const HeadlessFacilities& system, std::ostream& out,
             std::ostream& err);
};

[[nodiscard]] std::span<const HeadlessOption> HeadlessOptions();
// The option named by the first argument ("-h" names "--help"), or null (the console then
// opens its sheet).
[[nodiscard]] const HeadlessOption* FindHeadlessOption(const std::string& firstArgument);
// Runs argv[1] when it names an option; false when it does not (nothing run).
[[nodiscard]] bool RunHeadlessOption(int argc, char** argv, const HeadlessFacilities& system, std::ostream& out,
                                     std::ostream& err, int* status);

// True when a desktop can be reached: $DISPLAY or $WAYLAND_DISPLAY is set and not empty.
// Checked before the toolkit starts, which would abort without one.
[[nodiscard]] bool DisplayAvailable();
// The one line printed when the console needs a display and has none: it names the
// options served without one.
[[nodiscard]] std::string NoDisplayLine();
// The exit status then.
constexpr int kNoDisplayStatus = 2;
// True for a first argument that looks like an option ("-x", "--xyz") the console does not
// know and that selects no pages either; such an argument is named on standard error and
// otherwise ignored.
[[nodiscard]] bool IsUnknownSwitch(const std::string& firstArgument);

// "--stats": asks the agent for a fresh state file and prints the nine counters.
int RunStatsOption(const std::vector<std::string>& operands, const HeadlessFacilities& system, std::ostream& out,
                   std::ostream& err);
// "--help": the options and the sheet's argument rule.
int RunHelpOption(const std::vector<std::string>& operands, const HeadlessFacilities& system, std::ostream& out,
                  std::ostream& err);
