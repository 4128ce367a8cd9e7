/*
 * Talks to a driver over a Unix sequenced-packet socket. Open connects and accepts only a peer
 * owned by root or this effective user, IssueRead sends one 8-byte request, and ReadCompletion
 * takes one reply without blocking. At most one request is outstanding: a second IssueRead before
 * its reply returns busy. The channel is its own Waitable, so a caller can poll the socket and
 * call ReadCompletion once it is readable. A lost peer closes the socket, after which calls fail
 * until Open succeeds again.
 */
#include "platform/driver_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// A lost peer reads as a broken pipe, whichever way the socket reports it.
uint32_t ChannelErrnoToWin32(int err) {
  if (err == ECONNRESET || err == EPIPE || err == ENOTCONN) return winerr::kBrokenPipe;
  return ErrnoToWin32(err);
}

class SocketDriverChannel final : public DriverChannel, public Waitable {
 public:
  explicit SocketDriverChannel(std::string path) : m_path(std::move(path)) {}
  ~SocketDriverChannel() override { Cancel(); }

  uint32_t Open() override {
    // Reopening first drops any earlier connection and its outstanding request.
    Cancel();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero; an empty or too-long path is reported
    // as no driver.
    if (m_path.empty() || m_path.size() >= sizeof(addr.sun_path)) return Fail(winerr::kFileNotFound);
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);

    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return Fail(ErrnoToWin32(errno));
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      // ECONNREFUSED: a socket file with nobody listening is a driver that is not there.
      return Fail(ErrnoToWin32(errno));
    }
    // Records decide what the agent reports, so only a driver run by root or by this
    // process's own user is accepted.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != 0 && peer.uid != geteuid())) {
      return Fail(winerr::kAccessDenied);
    }
    // The descriptor is kept only after the peer check passes; a rejected socket closes when fd
    // leaves scope.
    m_fd = std::move(fd);
    return winerr::kSuccess;
  }

  uint32_t IssueRead(uint32_t records) override {
    if (!m_fd) return Fail(winerr::kInvalidHandle);
    if (m_pending) return Fail(winerr::kBusy);
    // The record count is clamped to 1..kDriverBatchRecords before sizing, so 0 asks for one slot.
    const size_t output = std::clamp<uint32_t>(records, 1, kDriverBatchRecords) * kDriverRecordSlotSize;
    uint8_t request[8];
    // The request is two little-endian 32-bit words: the request code, then the output size in
    // bytes.
    for (int i = 0; i < 4; ++i) {
      request[i] = static_cast<uint8_t>(kSnoopRequestCode >> (8 * i));
      request[4 + i] = static_cast<uint8_t>(output >> (8 * i));
    }
    ssize_t n;
    do {
      n = send(m_fd.Get(), request, sizeof(request), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(request))) {
      uint32_t code = n < 0 ? ChannelErrnoToWin32(errno) : winerr::kBrokenPipe;
      // Only a lost peer closes the channel; other send errors leave it open for another try.
      if (code == winerr::kBrokenPipe) Cancel();
      return Fail(code);
    }
    m_pending = true;
    // This size bounds the reply that ReadCompletion will accept.
    m_requested = output;
    return winerr::kSuccess;
  }

  Waitable* CompletionEvent() override { return this; }

  uint32_t ReadCompletion(uint32_t* status, uint8_t* buffer, size_t* length) override {
    if (!m_fd) return Fail(winerr::kInvalidHandle);
    // Room for the 4-byte status plus the largest output; a longer packet shows up as MSG_TRUNC.
    uint8_t packet[4 + kDriverMaxOutputSize];
    iovec iov{packet, sizeof(packet)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
      n = recvmsg(m_fd.Get(), &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // No reply yet: the request stays pending and the caller waits on CompletionEvent again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(winerr::kIoPending);
      uint32_t code = ChannelErrnoToWin32(errno);
      if (code == winerr::kBrokenPipe) Cancel();
      return Fail(code);
    }
    if (n == 0) {  // the driver closed the channel
      Cancel();
      return Fail(winerr::kBrokenPipe);
    }
    // Any packet received ends the outstanding request, even one refused just below.
    m_pending = false;
    // n - 4 is evaluated only once n is at least 4, so it cannot wrap around.
    if (n < 4 || (msg.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) - 4 > m_requested) {
      return Fail(winerr::kInvalidData);
    }
    *status = static_cast<uint32_t>(packet[0]) | (static_cast<uint32_t>(packet[1]) << 8) |
              (static_cast<uint32_t>(packet[2]) << 16) | (static_cast<uint32_t>(packet[3]) << 24);
    *length = static_cast<size_t>(n) - 4;
    // The caller's buffer must hold at least the bytes requested by IssueRead.
    std::memcpy(buffer, packet + 4, *length);
    return winerr::kSuccess;
  }

  void Cancel() override {
    m_fd.Reset();
    m_pending = false;
  }

  bool IsOpen() const override { return m_fd.Valid(); }

  // A closed channel polls as -1, which poll() skips: it never signals.
  WaitHandle PollHandle() const override { return m_fd.AsWaitHandle(); }

 private:
  std::string m_path;
  UniqueFd m_fd;
  bool m_pending = false;
  size_t m_requested = 0;  // record bytes the outstanding request asked for
};

}  // namespace

std::unique_ptr<DriverChannel> CreateDriverChannel() {
  return CreateDriverChannel(RuntimeDirectory() + "/" + kDriverSocketName);
}

std::unique_ptr<DriverChannel> CreateDriverChannel(const std::string& socket_path) {
  return std::make_unique<SocketDriverChannel>(socket_path);
}

}  // namespace platform
