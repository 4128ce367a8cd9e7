/*
 * Keeps a fixed table of options served without a window and hands the first command-line argument
 * to the matching row's run function, with the remaining arguments as its operands. The same table
 * feeds the help listing and the no-display line, so a row added to kOptions shows up in lookup,
 * help and that line alike. DisplayAvailable reads the environment for a desktop. IsUnknownSwitch
 * flags a dash argument that is neither a row of the table nor a page selection.
 */
#include "console/logic/HeadlessOptions.h"

#include <array>
#include <cstdlib>

#include "console/logic/CommandLine.h"
#include "console/logic/ConsoleHelpers.h"
#include "console/logic/StatsLogic.h"
#include "console/report/HeadlessReport.h"

namespace {
// Row order is the order that both the help listing and NoDisplayLine print the options in.
constexpr std::array kOptions = {
    HeadlessOption{"--stats", "", "ask the agent for its counters and print them as the Stats page shows them",
                   RunStatsOption},
    HeadlessOption{"--report", "FILE", "write the troubleshooting report into FILE", RunReportOption},
    HeadlessOption{"--crash-report", "FILE",
                   "pack the waiting crash dump with a fresh report into the zip FILE "
                   "(exit status 0: written, 1: no crash dump, 2: failed)",
                   RunCrashReportOption},
    HeadlessOption{"--help", "", "print this help (also -h)", RunHelpOption},
};
}  // namespace

std::span<const HeadlessOption> HeadlessOptions() { return kOptions; }

const HeadlessOption* FindHeadlessOption(const std::string& firstArgument) {
  // "-h" is turned into "--help" before the search, so it needs no row of its own; other spellings
  // such as "-help" find nothing.
  const std::string name = firstArgument == "-h" ? "--help" : firstArgument;
  for (const HeadlessOption& option : HeadlessOptions()) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

bool DisplayAvailable() {
  // A variable that is set but empty counts as absent, so "DISPLAY=" with no Wayland variable
  // gives false.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::string NoDisplayLine() {
  std::string names;
  for (const HeadlessOption& option : HeadlessOptions()) {
    // "--help" is left out and each other option carries its operand, giving "--stats, --report
    // FILE, --crash-report FILE".
    if (std::string(option.name) == "--help") continue;
    if (!names.empty()) names += ", ";
    names += option.name;
    if (option.operand[0] != '\0') names += std::string(" ") + option.operand;
  }
  return "ZRKestavoTSR: no display (DISPLAY and WAYLAND_DISPLAY are not set); without one it serves " + names +
         " (--help says more)";
}

bool IsUnknownSwitch(const std::string& firstArgument) {
  // Two characters at least, so a lone "-" is never a switch; an argument that selects pages
  // (anything but SheetPages::All) is not unknown either.
  return firstArgument.size() > 1 && firstArgument[0] == '-' && FindHeadlessOption(firstArgument) == nullptr &&
         PagesForFirstArgument(firstArgument) == SheetPages::All;
}

bool RunHeadlessOption(int argc, char** argv, const HeadlessFacilities& system, std::ostream& out, std::ostream& err,
                       int* status) {
  // Needs argv[1] to look up; the operands are argv[2] onward and are empty when argc is 2.
  if (argc < 2) return false;
  const HeadlessOption* option = FindHeadlessOption(argv[1]);
  if (option == nullptr) return false;
  const std::vector<std::string> operands(argv + 2, argv + argc);
  *status = option->run(operands, system, out, err);
  return true;
}

int RunStatsOption(const std::vector<std::string>& operands, const HeadlessFacilities&, std::ostream& out,
                   std::ostream& err) {
  if (!operands.empty()) {
    err << "--stats takes no operand: " << operands.front() << "\n";
    return 2;
  }
  // The texts come in kStatsRows order, so texts[i] belongs beside row i's label.
  const std::array<std::string, 9> texts = StatsTexts(RequestAndReadStats(GetModuleDirectory()));
  for (size_t i = 0; i < kStatsRows.size(); ++i) out << kStatsRows[i].label << " " << texts[i] << "\n";
  return 0;
}

int RunHelpOption(const std::vector<std::string>&, const HeadlessFacilities&, std::ostream& out, std::ostream&) {
  out << "Usage: ZRKestavoTSR [ARGUMENT | OPTION]\n"
         "Opens the console of the Ambrelix Kestavo agent (needs a display).\n"
         "An ARGUMENT holding \"tsr\" (any case, anywhere) leaves out the Settings page;\n"
         "one holding \"about\" leaves out the Stats page.\n\n"
         "Without a display:\n";
  for (const HeadlessOption& option : HeadlessOptions()) {
    std::string name = option.name;
    if (option.operand[0] != '\0') name += std::string(" ") + option.operand;
    // Pads each name to column 20, and a name of 20 characters or more gets a single blank;
    // "--crash-report FILE" is 19 characters and so gets one blank.
    out << "  " << name << std::string(name.size() < 20 ? 20 - name.size() : 1, ' ') << option.summary << "\n";
  }
  return 0;
}
