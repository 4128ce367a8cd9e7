/*
 * Parses the agent's command line by keeping the whole argument list first and then offering each
 * argument to the agent's verbs before the framework's parser. The querynow and reset verbs also
 * set the framework's command to Nothing.
 */
#include "agent/service/QVMCmdLineInfo.h"

#include "platform/text_case.h"

namespace {
bool SameWordIgnoringCase(const char* a, const char* b) { return platform::EqualsIgnoringCase(a, b); }
}  // namespace

CQVMCmdLineInfo::CQVMCmdLineInfo(CAgentVerbs& verbs) : m_Verbs(verbs) {}
CQVMCmdLineInfo::~CQVMCmdLineInfo() = default;

void CQVMCmdLineInfo::ParseCommandLine(int argc, const char* const* argv) {
  // With argc 0 both bounds are argv, so the list is empty; otherwise it runs from argv[1] to
  // argv[argc-1], so argc 3 keeps two.
  m_Arguments.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  // This must come after the copy, because the base parser calls ParseParam and reset reads
  // m_Arguments.
  CNTServiceCommandLineInfo::ParseCommandLine(argc, argv);
}

void CQVMCmdLineInfo::ParseParam(const char* param, bool isSwitch, bool isLast) {
  if (isSwitch && param != nullptr) {
    if (SameWordIgnoringCase(param, "querynow")) {
      Verbs().QueryNow();
      m_nShellCommand = Nothing;
      return;
    }
    if (SameWordIgnoringCase(param, "reset")) {
      Verbs().Reset(m_Arguments, m_sRegistryKey);
      m_nShellCommand = Nothing;
      return;
    }
    // These three leave the framework's command as the other arguments make it.
    if (SameWordIgnoringCase(param, "insagent")) {
      Verbs().InstallAgent();
      return;
    }
    if (SameWordIgnoringCase(param, "uninsagent")) {
      Verbs().UninstallAgent();
      return;
    }
    if (SameWordIgnoringCase(param, "restart")) {
      Verbs().RestartService();
      return;
    }
  }
  CNTServiceCommandLineInfo::ParseParam(param, isSwitch, isLast);
}
