/*
 * Turns argv into a CNTServiceCommandLineInfo. ParseCommandLine strips a leading '-' or '/' and
 * hands each argument to ParseParam, which tries whole verb words ignoring ASCII case, then the
 * auto and silent flags, then the prefixed parameters, keeping each value exactly as typed. Later
 * arguments overwrite earlier ones, so the last verb decides the command.
 */
#include "agent/service/ntservice/NTServiceCommandLineInfo.h"

#include <cstdlib>

namespace {

// Folds only ASCII A-Z. It is true only when both strings end at the same point, so "installx"
// does not match "install".
bool SameWord(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// True when `param` starts with `prefix` (any case); `*value` gets the rest.
bool Parameter(const char* param, const char* prefix, std::string* value) {
  // Only the parameter is folded, so each prefix must be given in lower case. A parameter shorter
  // than the prefix stops at its terminator and never reads past it.
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    char x = param[i];
    if (x == '\0') return false;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != prefix[i]) return false;
  }
  *value = param + i;
  return true;
}

}  // namespace

void CNTServiceCommandLineInfo::ParseParam(const char* param, bool isSwitch, bool /*isLast*/) {
  if (!isSwitch || param == nullptr) return;
  struct Word {
    const char* text;
    ShellCommand command;
  };
  static constexpr Word kWords[] = {
      {"install", InstallService}, {"remove", UninstallService}, {"uninstall", UninstallService},
      {"start", StartTheService},  {"stop", StopTheService},     {"pause", PauseService},
      {"continue", ContinueService}, {"debug", DebugService},    {"app", DebugService},
      {"application", DebugService}, {"console", DebugService}, {"help", ShowServiceHelp},
      {"?", ShowServiceHelp},
  };
  // The first match sets the command and ends this argument. A later verb replaces it, e.g.
  // "-install -start" gives StartTheService.
  for (const Word& w : kWords) {
    if (SameWord(param, w.text)) {
      m_nShellCommand = w.command;
      return;
    }
  }
  // auto also selects install. A later verb changes the command but leaves m_bAutoStart set.
  if (SameWord(param, "auto")) {
    m_nShellCommand = InstallService;
    m_bAutoStart = true;
    return;
  }
  if (SameWord(param, "silent")) {
    m_bSilent = true;
    return;
  }
  std::string value;
  if (Parameter(param, "t:", &value)) {
    // strtoul stops at the first non-digit and gives 0 when there is no digit, e.g. "t:5000ms"
    // gives 5000 and "t:x" gives 0.
    m_dwTimeout = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  } else if (Parameter(param, "scl:", &value)) {
    m_sServiceCommandLine = value;
  } else if (Parameter(param, "sn:", &value)) {
    m_sServiceName = value;
  } else if (Parameter(param, "sdn:", &value)) {
    m_sServiceDisplayName = value;
  } else if (Parameter(param, "sd:", &value)) {
    m_sServiceDescription = value;
  } else if (Parameter(param, "u:", &value)) {
    m_sUserName = value;
  } else if (Parameter(param, "p:", &value)) {
    m_sPassword = value;
  }
}

void CNTServiceCommandLineInfo::ParseCommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool isSwitch = arg[0] == '-' || arg[0] == '/';
    ParseParam(isSwitch ? arg + 1 : arg, isSwitch, i == argc - 1);
  }
}
