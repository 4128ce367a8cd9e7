// The driver's end of the driver channel, shared by the snoop driver (zrkestavod) and its
// stand-in (snoopsim): binds `<runtime folder>/zrkestavod` as an owner-only SOCK_SEQPACKET
// socket, accepts the agent, keeps its read requests in order and sends one completion per
// request (the layout in platform/driver_channel.h):
//   request:    8 bytes, little-endian u32 code 0x222006, u32 output size, a non-zero
//               multiple of the 256-byte record slot: how many records it takes;
//   completion: u32 status, then the records, each in its own slot, the last one short.
// The device is exclusive: a new connection becomes the agent, replacing the one before,
// when it sends its first packet, so a connection that only looks whether a driver serves
// (a second driver starting) leaves the agent alone. A malformed request (also an empty
// packet, or an output size that is 0 or no multiple of 256) is answered at once with an
// error status and does not wait.
// Single-threaded: the owner polls ListenFd(), AgentFd() and CandidateFd() (-1 when there
// is none, which poll() skips) and calls the matching On...Readable().
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "agent/intake/SnoopRecord.h"

namespace driverserver {

// The bytes of a completion: the status, then the `count` records when there are any
// (none for a null `records`), each in its slot.
[[nodiscard]] std::vector<uint8_t> CompletionPacket(uint32_t status, const SnoopRecord* records, size_t count = 1);

class DriverServer {
 public:
  // `program` prefixes the error and --verbose lines ("snoopsim", "zrkestavod").
  DriverServer(std::string socket_path, std::string program, bool verbose);
  ~DriverServer();
  DriverServer(const DriverServer&) = delete;
  DriverServer& operator=(const DriverServer&) = delete;

  // Binds and listens. A stale socket of a driver that died is replaced; a live one, or a
  // file of another kind, is an error. False after printing one line to standard error.
  [[nodiscard]] bool Start();
  // Start()'s first check alone, for a driver that must not touch anything else while
  // another one serves: true when no live driver serves the path (a stale socket is removed).
  [[nodiscard]] bool NoOtherDriver();

  [[nodiscard]] int ListenFd() const { return m_listen; }
  [[nodiscard]] int AgentFd() const { return m_agent; }  // -1 while no agent is connected
  [[nodiscard]] int CandidateFd() const { return m_candidate; }  // a connection that sent nothing yet
  [[nodiscard]] bool HasAgent() const { return m_agent >= 0; }
  // Told when a connection becomes the agent (true) and when the agent goes (false).
  void SetAgentListener(std::function<void(bool connected)> listener) { m_listener = std::move(listener); }
  // Requests that wait for a completion.
  [[nodiscard]] uint64_t Pending() const { return m_requests.size(); }
  // Records the oldest waiting request takes (0 when none waits): what it asked for, at
  // most the agent's own largest batch (platform::kDriverBatchRecords).
  [[nodiscard]] size_t RecordsWanted() const { return m_requests.empty() ? 0 : m_requests.front(); }

  void OnListenReadable();
  void OnCandidateReadable();
  void OnAgentReadable();

  // Completes the oldest waiting request. False (and the agent dropped) when it is gone.
  bool Complete(const std::vector<uint8_t>& packet);
  // Completes it with status 0 and `records` (1 to RecordsWanted() of them; more are cut).
  bool CompleteRecords(const std::vector<SnoopRecord>& records);
  // Closes the agent's connection, which cancels its request.
  void DropAgent();

 private:
  bool RemoveStaleSocket(const void* address);
  bool Send(const std::vector<uint8_t>& packet);
  bool Error(const std::string& what) const;

  std::string m_path;
  std::string m_program;
  bool m_verbose;
  int m_listen = -1;
  int m_agent = -1;
  int m_candidate = -1;
  std::deque<size_t> m_requests;  // records each waiting request takes, oldest first
  std::function<void(bool)> m_listener;
};

}  // namespace driverserver
