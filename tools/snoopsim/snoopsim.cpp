// snoopsim: a stand-in for the snoop driver. Binds the driver channel socket, accepts the
// agent and answers each of its read requests with one completion, from a script or from
// a synthetic stream of open and cleanup records. Synthetic records fill each request with
// as many as it asks for; a script's records share a completion only after a "batch" line.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/driver_channel.h"
#include "platform/paths.h"
#include "tools/driver_server/DriverServer.h"
#include "tools/snoopsim/script.h"

namespace {

using Clock = std::chrono::steady_clock;
using snoopsim::Action;

constexpr const char* kUsage =
    "Usage: snoopsim [options]\n"
    "Stands in for the snoop driver: binds <runtime folder>/zrkestavod and answers each read\n"
    "request of the agent with one completion. The agent may disconnect and connect again.\n"
    "A request asks for up to N records (its output size is N x 256 bytes); synthetic\n"
    "records fill it with as many as are due, script records only after a 'batch' line.\n"
    "\n"
    "  --runtime-dir DIR   runtime folder (default: $KESTAVO_RUNTIME_DIR, else /run/kestavo)\n"
    "  --script FILE       answer with the lines of FILE (format below)\n"
    "  --rate N|max        synthetic records, N per second or as fast as requested (default max)\n"
    "  --count N           stop the synthetic records after N completions (default: no limit)\n"
    "  --fail-status CODE  synthetic records: complete request K (--fail-at) with error CODE\n"
    "  --fail-at K         the request that --fail-status fails, counted from 1 (default 1);\n"
    "                      with several records per completion, the K-th record's place\n"
    "  --batch N           synthetic records: at most N per completion (default: as many\n"
    "                      as the request asks for; 1 answers as a driver of one record)\n"
    "  --exit-when-done    exit when the script or --count is used up (default: keep the\n"
    "                      channel open and answer nothing more, as a driver without events)\n"
    "  --verbose           print one line per completion\n"
    "  --help              print this text\n"
    "\n"
    "Script lines ('#' starts a comment):\n"
    "  KIND PROTOCOL LOCAL [REMOTE [PID [SESSION [SID]]]]\n"
    "        KIND open|cleanup|N, PROTOCOL tcp|udp|N, addresses a.b.c.d:port,\n"
    "        SID like S-1-22-1-1000 or '-' for none. Example:\n"
    "        open tcp 10.0.0.5:50123 192.0.2.7:443 4242 3 S-1-22-1-1000\n"
    "  replay begin  the record that begins a replay of what is open (kind 2)\n"
    "  replay end    the record that ends it: the agent closes what the replay left out\n"
    "  lost N        the record that says the driver lost N events (kind 4)\n"
    "  status CODE   complete with error status CODE and no record\n"
    "  short N       complete with a record of only N bytes\n"
    "  close         close the channel instead of answering\n"
    "  sleep MS      wait MS milliseconds before the next answer\n"
    "  batch N       the next N lines (records only) complete one request together, as\n"
    "                many as it asks for; the rest go on to the next request\n"
    "\n"
    "On SIGINT or SIGTERM it removes the socket and prints\n"
    "\"snoopsim: served N completions (M records) in S s (R records per second)\".\n";

// Source and Simulator keep references to one Options object, so it must outlive both; main keeps
// it on its stack for the whole run.
struct Options {
  std::string runtime_dir;
  std::string script_path;
  uint64_t rate = 0;  // 0: as fast as requested
  uint64_t count = 0;  // 0: no limit
  uint32_t fail_status = 0;
  // A 1-based action number: the synthetic action for which m_next + 1 equals this value becomes a
  // Status.
  uint64_t fail_at = 1;
  uint64_t batch = 0;  // synthetic records per completion at most; 0: as many as asked for
  bool exit_when_done = false;
  bool verbose = false;
};

// Base 0 accepts decimal, 0x hex and leading-zero octal. strtoull would quietly wrap "-1" to the
// largest value, hence the explicit '-' test. errno catches overflow, and the end check refuses
// trailing text such as "10x".
bool ParseUnsigned(const char* text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  *out = value;
  return true;
}

// Returns 2, the exit code main uses for every argument or script error.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "snoopsim: %s\n(see snoopsim --help)\n", message.c_str());
  return 2;
}

// The source of answers: the script's actions in order, or synthetic records.
class Source {
 public:
  // Whether the source is scripted depends on a script path having been given, not on the script's
  // size, so an empty script is Done from the start.
  Source(const Options& options, std::vector<Action> script)
      : m_options(options), m_script(std::move(script)), m_scripted(!options.script_path.empty()) {}

  // With a script, Done once every action has been taken. Synthetic records are Done after count
  // actions, and a count of 0 never ends.
  bool Done() const {
    return m_scripted ? m_next >= m_script.size() : (m_options.count != 0 && m_next >= m_options.count);
  }
  // Earliest time the next action may run (the rate or a script sleep).
  Clock::time_point NotBefore() const { return m_not_before; }

  // The next record when it may share the completion of the one before it: a script's
  // record after a "batch" line, a synthetic record that is due and not to fail.
  bool NextJoining(Clock::time_point now, Action* out) {
    if (m_scripted) {
      // A scripted action marked joins_previous always belongs to the completion being built, and
      // one without the mark ends it. This holds even when the cap is reached first: the leftover
      // joining records open the next completion.
      if (m_next >= m_script.size() || !m_script[m_next].joins_previous) return false;
      *out = m_script[m_next++];
      return true;
    }
    // Stops just before the action that is to fail, so that status never rides inside a batch of
    // records. With --fail-at 3 and a batch starting at m_next 0, indexes 0 and 1 are taken, the
    // batch stops at m_next 2, and the next Next call returns the status alone.
    if (m_options.fail_status != 0 && m_next + 1 == m_options.fail_at) return false;
    return Next(now, out);
  }

  // The next action; sleeps are taken here and only move NotBefore().
  bool Next(Clock::time_point now, Action* out) {
    // The loop repeats only after a sleep action. The wait the sleep sets then makes the next pass
    // return false, except for "sleep 0".
    for (;;) {
      if (Done() || now < m_not_before) return false;
      if (!m_scripted) {
        if (m_options.rate != 0) {
          // A zero time point means the rate clock has not started, so it starts at the first
          // synthetic action that is asked for, not at launch.
          if (m_start == Clock::time_point{}) m_start = now;
          // Action m_next is due m_next/rate seconds after m_start; with --rate 4, action 5 is due
          // 1.25 s in.
          auto due = m_start + std::chrono::nanoseconds(1'000'000'000ull * m_next / m_options.rate);
          if (now < due) {
            // Recording the due time lets Run poll with a timeout until then instead of blocking.
            m_not_before = due;
            return false;
          }
        }
        // The status uses index fail_at - 1, which is then skipped, so SyntheticRecord is not
        // called for that index.
        if (m_options.fail_status != 0 && m_next + 1 == m_options.fail_at) {
          out->type = Action::Type::Status;
          out->value = m_options.fail_status;
        } else {
          out->type = Action::Type::Record;
          out->record = snoopsim::SyntheticRecord(m_next);
        }
        ++m_next;
        return true;
      }
      // Sleep actions are used up here and never handed to the caller.
      const Action& a = m_script[m_next++];
      if (a.type == Action::Type::Sleep) {
        m_not_before = now + std::chrono::milliseconds(a.value);
        continue;
      }
      *out = a;
      return true;
    }
  }

 private:
  const Options& m_options;
  std::vector<Action> m_script;
  bool m_scripted;
  // Index of the next script action; for synthetic records, the number of actions given out so far
  // and the next SyntheticRecord index.
  size_t m_next = 0;
  Clock::time_point m_start{};
  Clock::time_point m_not_before{};
};

class Simulator {
 public:
  Simulator(const Options& options, std::string socket_path, Source* source)
      : m_options(options), m_server(std::move(socket_path), "snoopsim", options.verbose), m_source(source) {}
  ~Simulator() {
    if (m_signals >= 0) close(m_signals);
  }

  // SIGINT and SIGTERM must be blocked before signalfd is created. Otherwise their default action
  // would end the process and the signals would never show up on the descriptor that Run polls.
  // This happens before the server starts, so no signal can arrive unblocked in between.
  bool Start() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    m_signals = signalfd(-1, &mask, SFD_CLOEXEC);
    if (m_signals < 0) {
      std::fprintf(stderr, "snoopsim: signalfd: %s\n", std::strerror(errno));
      return false;
    }
    return m_server.Start();
  }

  // Serves until a signal, or until the source is used up with --exit-when-done.
  int Run() {
    for (;;) {
      Clock::time_point now = Clock::now();
      int timeout_ms = -1;
      while (m_server.HasAgent() && m_server.Pending() > 0) {
        Action action;
        if (!m_source->Next(now, &action)) {
          // Once the source is Done, the timeout stays -1: the channel stays open and nothing more
          // is answered.
          if (!m_source->Done()) {
            // Rounded up so poll does not wake just before the deadline and spin: a wait of 1.2 ms
            // becomes 2. A deadline already past gives 0.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_source->NotBefore() - now).count();
            timeout_ms = static_cast<int>(wait < 0 ? 0 : wait);
          }
          break;
        }
        // Status, short and close actions each complete a request on their own and never start a
        // batch.
        if (action.type != Action::Type::Record) {
          Answer(action, now);
          continue;
        }
        std::vector<Action> batch{action};
        // The batch is capped by the records the pending request asks for (RecordsWanted), and
        // also by --batch when that is given.
        const size_t most = m_options.batch != 0 ? std::min<size_t>(m_options.batch, m_server.RecordsWanted())
                                                 : m_server.RecordsWanted();
        while (batch.size() < most && m_source->NextJoining(now, &action)) batch.push_back(action);
        AnswerRecords(batch, now);
      }
      // This check comes after serving, so the last answers go out before an --exit-when-done
      // exit.
      if (m_source->Done() && m_options.exit_when_done) return 0;

      // The order of the entries fixes the indexes tested below. poll ignores entries whose
      // descriptor is negative, so descriptors the server does not have at the moment are simply
      // skipped.
      pollfd fds[4] = {{m_signals, POLLIN, 0},
                       {m_server.ListenFd(), POLLIN, 0},
                       {m_server.AgentFd(), POLLIN, 0},
                       {m_server.CandidateFd(), POLLIN, 0}};
      int n = poll(fds, 4, timeout_ms);
      if (n < 0 && errno != EINTR) {
        std::fprintf(stderr, "snoopsim: poll: %s\n", std::strerror(errno));
        return 1;
      }
      // On a timeout or EINTR the loop starts over and asks the source again.
      if (n <= 0) continue;
      // A readable signalfd means SIGINT or SIGTERM arrived. Returning leads main to print the
      // stats.
      if (fds[0].revents != 0) return 0;
      if (fds[2].revents != 0) m_server.OnAgentReadable();
      if (fds[3].revents != 0) m_server.OnCandidateReadable();
      // The statistics window starts at the first request seen pending after the agent's data has
      // been read.
      if (m_first_request == Clock::time_point{} && m_server.Pending() > 0) m_first_request = Clock::now();
      if (fds[1].revents != 0) m_server.OnListenReadable();
    }
  }

  // Measures from the first request to the last completion, and reports 0 s when nothing was
  // served. For example, 1000 records over 0.5 s print as 2000 records per second.
  void PrintStats() const {
    double seconds = m_served > 0 ? std::chrono::duration<double>(m_last_completion - m_first_request).count() : 0.0;
    double rate = seconds > 0 ? static_cast<double>(m_records) / seconds : 0.0;
    std::printf("snoopsim: served %llu completions (%llu records) in %.3f s (%.0f records per second)\n",
                static_cast<unsigned long long>(m_served), static_cast<unsigned long long>(m_records), seconds,
                rate);
    std::fflush(stdout);
  }

 private:
  // Close drops the agent and counts nothing. A completion that Complete refuses is not counted
  // either.
  void Answer(const Action& action, Clock::time_point now) {
    if (action.type == Action::Type::Close) {
      if (m_options.verbose) std::printf("snoopsim: closing the channel\n");
      m_server.DropAgent();
      return;
    }
    std::vector<uint8_t> packet = snoopsim::CompletionPacket(action);
    if (!m_server.Complete(packet)) return;
    ++m_served;
    // A short completion counts as a record even though its bytes are cut.
    if (action.type == Action::Type::Record || action.type == Action::Type::Short) ++m_records;
    m_last_completion = now;
    if (m_options.verbose) {
      // packet.size() - 4 leaves out the u32 status, so the byte count is that of the record
      // alone.
      std::printf("completion %llu: %zu bytes, %s\n", static_cast<unsigned long long>(m_served), packet.size() - 4,
                  snoopsim::Describe(action).c_str());
      std::fflush(stdout);
    }
  }

  // Records that complete one request together.
  void AnswerRecords(const std::vector<Action>& batch, Clock::time_point now) {
    // A single record goes through Answer so that verbose output keeps its one-line description.
    if (batch.size() == 1) {
      Answer(batch.front(), now);
      return;
    }
    std::vector<SnoopRecord> records;
    for (const Action& a : batch) records.push_back(a.record);
    // Records that share a completion always carry status 0.
    const std::vector<uint8_t> packet = driverserver::CompletionPacket(0, records.data(), records.size());
    if (!m_server.Complete(packet)) return;
    ++m_served;
    m_records += records.size();
    m_last_completion = now;
    if (m_options.verbose) {
      std::printf("completion %llu: %zu bytes, %zu records\n", static_cast<unsigned long long>(m_served),
                  packet.size() - 4, records.size());
      for (const Action& a : batch) std::printf("  %s\n", snoopsim::Describe(a).c_str());
      std::fflush(stdout);
    }
  }

  const Options& m_options;
  driverserver::DriverServer m_server;
  // Not owned: main's Source must outlive the Simulator.
  Source* m_source;
  // Stays -1 until Start succeeds, so the destructor closes only a descriptor that was opened.
  int m_signals = -1;
  uint64_t m_served = 0;
  uint64_t m_records = 0;
  // A zero time point marks that no request has been seen yet.
  Clock::time_point m_first_request{};
  Clock::time_point m_last_completion{};
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it. When none is left it
    // returns false, and the option falls through to the unknown-or-incomplete error.
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--exit-when-done") {
      options.exit_when_done = true;
    } else if (arg == "--runtime-dir" && value(&v)) {
      options.runtime_dir = v;
    } else if (arg == "--script" && value(&v)) {
      options.script_path = v;
    } else if (arg == "--rate" && value(&v)) {
      // "max" leaves rate at 0, which means as fast as requested.
      if (std::string(v) != "max" && (!ParseUnsigned(v, &options.rate) || options.rate == 0)) {
        return UsageError("--rate takes a positive number or 'max'");
      }
    } else if (arg == "--count" && value(&v)) {
      if (!ParseUnsigned(v, &options.count)) return UsageError("--count takes a number");
    } else if (arg == "--fail-status" && value(&v)) {
      if (!ParseUnsigned(v, &number) || number == 0 || number > 0xFFFFFFFFu) {
        return UsageError("--fail-status takes a non-zero 32-bit code");
      }
      options.fail_status = static_cast<uint32_t>(number);
    } else if (arg == "--batch" && value(&v)) {
      if (!ParseUnsigned(v, &options.batch) || options.batch == 0) return UsageError("--batch takes a positive number");
    } else if (arg == "--fail-at" && value(&v)) {
      if (!ParseUnsigned(v, &options.fail_at) || options.fail_at == 0) return UsageError("--fail-at counts from 1");
    } else {
      return UsageError("unknown or incomplete option '" + arg + "'");
    }
  }
  // Script mode and the synthetic options exclude each other; --exit-when-done, --verbose and
  // --runtime-dir apply to both.
  if (!options.script_path.empty() &&
      (options.rate != 0 || options.count != 0 || options.fail_status != 0 || options.batch != 0)) {
    return UsageError(
        "--rate, --count, --fail-status and --batch are for synthetic records; scripts use 'sleep', 'status' and "
        "'batch'");
  }

  std::vector<snoopsim::Action> script;
  if (!options.script_path.empty()) {
    std::string text, error;
    // Any non-zero return from ReadWholeFile is treated as failure to read.
    if (platform::ReadWholeFile(options.script_path, &text) != 0) {
      std::fprintf(stderr, "snoopsim: cannot read %s\n", options.script_path.c_str());
      return 2;
    }
    if (!snoopsim::ParseScript(text, &script, &error)) {
      std::fprintf(stderr, "snoopsim: %s: %s\n", options.script_path.c_str(), error.c_str());
      return 2;
    }
  }

  std::string runtime_dir = options.runtime_dir.empty() ? platform::RuntimeDirectory() : options.runtime_dir;
  if (platform::EnsureDirectory(runtime_dir, 0755) != 0) {
    std::fprintf(stderr, "snoopsim: cannot create %s: %s\n", runtime_dir.c_str(), std::strerror(errno));
    return 1;
  }
  // The Source and the Options stay in main's frame for the whole run, since the Simulator refers
  // to both.
  Source source(options, std::move(script));
  Simulator simulator(options, runtime_dir + "/" + platform::kDriverSocketName, &source);
  if (!simulator.Start()) return 1;
  int rc = simulator.Run();
  // Stats are printed however Run returns, after a poll error too.
  simulator.PrintStats();
  return rc;
}
