// The agent's command line: the service framework's switches plus the agent's verbs
// "querynow", "reset", "insagent", "uninsagent" and "restart", which run while the
// command line is parsed.
#pragma once

#include <string>
#include <vector>

#include "agent/service/Verbs.h"
#include "agent/service/ntservice/NTServiceCommandLineInfo.h"

class CQVMSvc;

class CQVMCmdLineInfo : public CNTServiceCommandLineInfo {
 public:
  // The verbs run through `verbs` (not owned; outlives this object).
  explicit CQVMCmdLineInfo(CAgentVerbs& verbs);
  ~CQVMCmdLineInfo() override;
  CQVMCmdLineInfo(const CQVMCmdLineInfo&) = delete;
  CQVMCmdLineInfo& operator=(const CQVMCmdLineInfo&) = delete;

  // Keeps the arguments for the reset verb, which reads all of them, then parses each.
  void ParseCommandLine(int argc, const char* const* argv);
  // The agent's verbs first (a switch word in any case); every other argument goes to
  // the framework's parser.
  void ParseParam(const char* param, bool isSwitch, bool isLast) override;

  std::string m_sRegistryKey = kAgentRegistryKey;  // where "reset" writes its values
  CQVMSvc* m_pService = nullptr;                   // set by the process entry; not used

 private:
  CAgentVerbs& Verbs() { return m_Verbs; }

  std::vector<std::string> m_Arguments;  // all arguments after the program name
  CAgentVerbs& m_Verbs;
};
