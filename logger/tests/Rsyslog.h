// A private rsyslogd for the tests: started on its own configuration, writing every
// message it receives as its raw text, one per line, to a file; stopped by its pid.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "logger/tests/TestSupport.h"
#include "platform/udp_socket.h"

namespace logger_test {

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeUdpPort() {
  platform::UdpSocket probe;
  if (probe.Bind("127.0.0.1", 0) != 0) return 0;
  return probe.LocalPort();
}

class Rsyslog {
 public:
  // `inputs`: the input() lines; each uses ruleset "raw".
  Rsyslog(const TempFolder& folder, const std::string& modules, const std::string& inputs)
      : m_output(folder.File("received.txt")), m_pidFile(folder.File("rsyslogd.pid")) {
    const std::string conf = folder.File("rsyslog.conf");
    std::ofstream(conf) << "global(workDirectory=\"" << folder.Path().string() << "\")\n"
                        << modules << inputs
                        << "template(name=\"rawline\" type=\"string\" string=\"%rawmsg%\\n\")\n"
                        << "ruleset(name=\"raw\") { action(type=\"omfile\" file=\"" << m_output
                        << "\" template=\"rawline\") }\n";
    std::string command = std::string(kRsyslogd) + " -n -f '" + conf + "' -i '" + m_pidFile + "' > '" +
                          folder.File("rsyslogd.out") + "' 2>&1 &";
    m_started = std::system(command.c_str()) == 0 && WaitFor([this] { return !ReadFile(m_pidFile).empty(); });
  }

  ~Rsyslog() {
    std::string pid = ReadFile(m_pidFile);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    if (pid.empty()) return;
    if (std::system(("kill " + pid).c_str()) != 0) return;
    WaitFor([&] { return std::system(("kill -0 " + pid + " 2>/dev/null").c_str()) != 0; });
  }

  [[nodiscard]] bool Started() const { return m_started; }
  [[nodiscard]] std::string Received() const { return ReadFile(m_output); }

  template <typename Condition>
  static bool WaitFor(Condition condition, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

 private:
  std::string m_output;
  std::string m_pidFile;
  bool m_started = false;
};

}  // namespace logger_test
