// The service framework's command line: its switches and parameters. A program adds verbs
// of its own by deriving and overriding ParseParam, handling its words first and passing
// every other argument to this class.
#pragma once

#include <cstdint>
#include <string>

class CNTServiceCommandLineInfo {
 public:
  enum ShellCommand {
    RunAsService,  // no switch: the service manager started us
    InstallService,
    UninstallService,
    StartTheService,
    StopTheService,
    PauseService,
    ContinueService,
    DebugService,  // run the service body in this console process
    ShowServiceHelp,
    Nothing,       // a verb already did everything
  };

  CNTServiceCommandLineInfo() = default;
  virtual ~CNTServiceCommandLineInfo() = default;
  CNTServiceCommandLineInfo(const CNTServiceCommandLineInfo&) = default;
  CNTServiceCommandLineInfo& operator=(const CNTServiceCommandLineInfo&) = default;

  // One argument: for a switch without its leading '-' or '/'. Switch words compare
  // without regard to case; unknown switches and plain words are ignored.
  virtual void ParseParam(const char* param, bool isSwitch, bool isLast);
  // Hands argv[1..argc-1] to ParseParam: a leading '-' or '/' marks a switch.
  void ParseCommandLine(int argc, const char* const* argv);

  ShellCommand m_nShellCommand = RunAsService;
  bool m_bSilent = false;       // failures are not shown
  bool m_bAutoStart = false;    // install with automatic start
  uint32_t m_dwTimeout = 30000; // T: milliseconds to wait for a state change
  std::string m_sServiceCommandLine;   // SCL: arguments added to the installed command line
  std::string m_sServiceName;          // SN:
  std::string m_sServiceDisplayName;   // SDN:
  std::string m_sServiceDescription;   // SD:
  std::string m_sUserName;             // U:
  std::string m_sPassword;             // P: (kept in memory only, never stored)
};
