/*
 * Serves the driver side of the channel over a Unix SOCK_SEQPACKET socket that Start() creates
 * once RemoveStaleSocket() has cleared the path. Connections pass through two slots:
 * OnListenReadable() puts each accepted one in m_candidate, and OnCandidateReadable() promotes it
 * to m_agent on its first packet, dropping the previous agent. OnAgentReadable() drains the
 * agent's packets, answering bad ones at once and queuing the record count of each good one in
 * m_requests. Complete() and CompleteRecords() pop the oldest entry and send its completion. A
 * failed send or a hang-up goes through DropAgent(), which empties the queue and tells the
 * listener.
 */
#include "tools/driver_server/DriverServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/driver_channel.h"

namespace driverserver {

namespace {
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInsufficientBuffer = 122;
// A request is exactly a u32 code followed by a u32 output size; any other packet length is
// rejected.
constexpr size_t kRequestLength = 8;

// After a read of 0 bytes: the peer closed, as against an empty packet.
bool PeerHungUp(int fd) {
  // A zero timeout only samples the state. POLLHUP and POLLERR are reported even though only
  // POLLRDHUP is asked for.
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Builds the value from single bytes, so host byte order and alignment do not matter: bytes 00 01
// 00 00 give 256.
uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

std::vector<uint8_t> CompletionPacket(uint32_t status, const SnoopRecord* records, size_t count) {
  // A null `records` forces count 0, so the packet is the 4-byte status alone.
  if (records == nullptr) count = 0;
  // Zeroed room for `count` full slots. The resize below trims it to the length the encoder
  // reports, which is what lets the last record end short.
  std::vector<uint8_t> packet(4 + count * kSnoopRecordSlotSize, 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(status >> (8 * i));
  const size_t length = count > 0 ? EncodeSnoopRecords(records, count, packet.data() + 4) : 0;
  packet.resize(4 + length);
  return packet;
}

DriverServer::DriverServer(std::string socket_path, std::string program, bool verbose)
    : m_path(std::move(socket_path)), m_program(std::move(program)), m_verbose(verbose) {}

DriverServer::~DriverServer() {
  // Cleared first, so the DropAgent below does not call back into the owner.
  m_listener = nullptr;  // the owner may be gone already
  DropAgent();
  if (m_candidate >= 0) close(m_candidate);
  if (m_listen >= 0) {
    close(m_listen);
    // Reached only while the listener is open. A failed bind resets m_listen to -1, so the
    // destructor never unlinks a path it did not bind.
    unlink(m_path.c_str());
  }
}

bool DriverServer::Error(const std::string& what) const {
  std::fprintf(stderr, "%s: %s: %s\n", m_program.c_str(), what.c_str(), std::strerror(errno));
  return false;
}

namespace {
bool SocketAddress(const std::string& path, const std::string& program, sockaddr_un* addr) {
  *addr = sockaddr_un{};
  addr->sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which the memcpy copies along with it.
  if (path.size() >= sizeof(addr->sun_path)) {
    std::fprintf(stderr, "%s: socket path too long: %s\n", program.c_str(), path.c_str());
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}
}  // namespace

bool DriverServer::NoOtherDriver() {
  sockaddr_un addr;
  return SocketAddress(m_path, m_program, &addr) && RemoveStaleSocket(&addr);
}

bool DriverServer::Start() {
  sockaddr_un addr;
  if (!SocketAddress(m_path, m_program, &addr) || !RemoveStaleSocket(&addr)) return false;

  m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listen < 0) return Error("socket");
  // Owner-only from the start: the agent runs as root or as this user.
  mode_t old_mask = umask(0177);
  int bound = bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  umask(old_mask);
  if (bound != 0) {
    // Keeps bind's errno across close(), because Error() prints strerror(errno).
    int err = errno;
    close(m_listen);
    m_listen = -1;
    errno = err;
    return Error("bind " + m_path);
  }
  if (listen(m_listen, 4) != 0) return Error("listen");
  if (m_verbose) std::printf("%s: listening on %s\n", m_program.c_str(), m_path.c_str());
  std::fflush(stdout);
  return true;
}

// A socket left by a driver that died may be replaced; a live one or any other kind of
// file is left alone.
bool DriverServer::RemoveStaleSocket(const void* address) {
  struct stat st {};
  // Any lstat failure, such as no file at the path, counts as nothing in the way. lstat does not
  // follow links, so a symlink is reported as not a socket.
  if (lstat(m_path.c_str(), &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    std::fprintf(stderr, "%s: %s exists and is not a socket\n", m_program.c_str(), m_path.c_str());
    return false;
  }
  int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // Only a listening socket accepts the connect, so a refused one marks a stale file. A probe that
  // could not be created also counts as not live.
  bool live = probe >= 0 && connect(probe, static_cast<const sockaddr*>(address), sizeof(sockaddr_un)) == 0;
  if (probe >= 0) close(probe);
  if (live) {
    std::fprintf(stderr, "%s: another driver is serving %s\n", m_program.c_str(), m_path.c_str());
    return false;
  }
  unlink(m_path.c_str());
  return true;
}

void DriverServer::OnListenReadable() {
  int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (m_candidate >= 0) close(m_candidate);  // the newest connection wins
  m_candidate = fd;
}

void DriverServer::OnCandidateReadable() {
  if (m_candidate < 0) return;
  uint8_t probe;
  // MSG_PEEK leaves the packet queued, so the OnAgentReadable() call at the end reads it as the
  // agent's first request.
  ssize_t n = recv(m_candidate, &probe, sizeof(probe), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n < 0 || (n == 0 && PeerHungUp(m_candidate))) {  // it only looked: the agent stays
    close(m_candidate);
    m_candidate = -1;
    return;
  }
  // Its first packet: it is the agent now, served even before the old connection's
  // hang-up has been seen.
  DropAgent();
  m_agent = m_candidate;
  m_candidate = -1;
  if (m_verbose) std::printf("%s: agent connected\n", m_program.c_str());
  if (m_listener) m_listener(true);
  OnAgentReadable();
}

void DriverServer::DropAgent() {
  if (m_agent < 0) return;
  close(m_agent);
  m_agent = -1;
  // Waiting requests belonged to the closed connection, so none carries over to the next agent.
  m_requests.clear();
  if (m_verbose) std::printf("%s: agent disconnected\n", m_program.c_str());
  if (m_listener) m_listener(false);
}

void DriverServer::OnAgentReadable() {
  while (m_agent >= 0) {
    uint8_t request[64];
    // The buffer is larger than a request, so a longer packet still comes back with n != 8 and is
    // rejected rather than taken as valid.
    ssize_t n = recv(m_agent, request, sizeof(request), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 || (n == 0 && PeerHungUp(m_agent))) {
      DropAgent();
      return;
    }
    // Checks run in order: an output of 0 or 100 gets kInsufficientBuffer, 300 gets
    // kInvalidParameter, and 512 queues 2 records. A very large output is capped at
    // kDriverBatchRecords.
    const bool whole = static_cast<size_t>(n) == kRequestLength;
    if (!whole || LittleEndian32(request) != platform::kSnoopRequestCode) {
      (void)Send(CompletionPacket(kInvalidFunction, nullptr));
    } else if (const uint32_t output = LittleEndian32(request + 4); output < kSnoopRecordSlotSize) {
      (void)Send(CompletionPacket(kInsufficientBuffer, nullptr));
    } else if (output % kSnoopRecordSlotSize != 0) {
      (void)Send(CompletionPacket(kInvalidParameter, nullptr));
    } else {
      m_requests.push_back(std::min<size_t>(output / kSnoopRecordSlotSize, platform::kDriverBatchRecords));
    }
  }
}

bool DriverServer::Complete(const std::vector<uint8_t>& packet) {
  // The entry is popped before sending. If the send fails, DropAgent() clears the rest of the
  // queue anyway.
  if (m_requests.empty()) return false;
  m_requests.pop_front();
  return Send(packet);
}

bool DriverServer::CompleteRecords(const std::vector<SnoopRecord>& records) {
  if (m_requests.empty() || records.empty()) return false;
  // RecordsWanted() reads the oldest request before Complete() pops it. An empty `records` returns
  // false and leaves the request waiting.
  return Complete(CompletionPacket(0, records.data(), std::min(records.size(), RecordsWanted())));
}

bool DriverServer::Send(const std::vector<uint8_t>& packet) {
  if (m_agent < 0) return false;
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A seqpacket send is all or
  // nothing, so any other count means the agent is lost.
  if (send(m_agent, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
    DropAgent();
    return false;
  }
  return true;
}

}  // namespace driverserver
