/*
 * Turns SIGINT, SIGTERM and SIGHUP into callbacks on a listener thread through a pipe.
 * ListenForStopSignals opens the pipe and publishes its write end in g_write_fd, which allows one
 * listener per process. The constructor starts the thread and installs the handlers, saving the
 * old ones. The destructor restores those handlers, clears the descriptor, writes a zero byte to
 * end the thread, and joins it.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// The handler only writes the signal number into a pipe (write is async-signal-safe);
// the listener thread reads it and calls back. Works whichever thread gets the signal.
std::atomic<int> g_write_fd{-1};

void OnSignal(int signo) {
  // A write inside the handler may change errno under the interrupted code, so errno is saved and
  // restored.
  int saved = errno;
  int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // The signal numbers used here are non-zero, and zero is kept as the quit byte.
    unsigned char byte = static_cast<unsigned char>(signo);
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

struct Catch {
  StopSignal bit;
  int signo;
};
// m_old is indexed in the same order as this table.
constexpr Catch kCatches[] = {{kStopInterrupt, SIGINT}, {kStopTerminate, SIGTERM}, {kStopHangUp, SIGHUP}};

class PipeStopSignals final : public StopSignals {
 public:
  PipeStopSignals(uint32_t which, std::function<void(StopSignal)> on_stop, Pipe pipe)
      : m_which(which), m_pipe(std::move(pipe)) {
    // Bytes written before the listener starts reading wait in the pipe.
    m_thread = std::thread([this, cb = std::move(on_stop)] { Listen(cb); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const Catch& c : kCatches) {
      // &c - kCatches is the entry's index in kCatches.
      if ((m_which & c.bit) != 0) sigaction(c.signo, &action, &m_old[&c - kCatches]);
    }
  }

  ~PipeStopSignals() override {
    for (const Catch& c : kCatches) {
      if ((m_which & c.bit) != 0) sigaction(c.signo, &m_old[&c - kCatches], nullptr);
    }
    // Handlers are restored first, so a late signal no longer reaches this pipe.
    g_write_fd.store(-1);
    unsigned char quit = 0;
    (void)!write(m_pipe.write.Get(), &quit, 1);
    m_thread.join();
  }

 private:
  void Listen(const std::function<void(StopSignal)>& on_stop) {
    for (;;) {
      unsigned char byte = 0;
      ssize_t n = read(m_pipe.read.Get(), &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      // A zero byte is the destructor's quit request. End of file or an error also ends the
      // thread.
      if (n <= 0 || byte == 0) return;
      for (const Catch& c : kCatches) {
        if (c.signo == byte) on_stop(c.bit);
      }
    }
  }

  uint32_t m_which;
  Pipe m_pipe;
  struct sigaction m_old[3] {};
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<StopSignals> ListenForStopSignals(uint32_t which, std::function<void(StopSignal)> on_stop) {
  Pipe pipe;
  if (OpenPipe(&pipe) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  // Never block the handler: a full pipe already holds enough stop requests.
  fcntl(pipe.write.Get(), F_SETFL, O_NONBLOCK);
  int expected = -1;
  // A second listener fails with already-exists while one is active.
  if (!g_write_fd.compare_exchange_strong(expected, pipe.write.Get())) {
    SetLastError(winerr::kAlreadyExists);
    return nullptr;
  }
  return std::make_unique<PipeStopSignals>(which, std::move(on_stop), std::move(pipe));
}

uint32_t SendStopSignalToSelf(StopSignal which) {
  for (const Catch& c : kCatches) {
    if (c.bit == which) return kill(getpid(), c.signo) == 0 ? winerr::kSuccess : SetLastErrorFromErrno();
  }
  // A bit not in the table gives invalid parameter.
  return winerr::kInvalidParameter;
}

}  // namespace platform
