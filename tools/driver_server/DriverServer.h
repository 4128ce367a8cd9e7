// The driver's end of the driver channel, shared by the snoop driver (zrkestavod) and its
// stand-in (snoopsim): binds `<runtime folder>/zrkestavod` as an owner-only SOCK_SEQPACKET
// socket, accepts the agent (the newest connection wins, as the device is exclusive),
// counts its read requests and sends one completion per request:
//   request:    8 bytes, little-endian u32 code 0x222006, u32 output size (at least 256);
//   completion: u32 status, then the record bytes.
// A malformed request is answered at once with an error status and does not wait.
// Single-threaded: the owner polls ListenFd() and AgentFd() and calls OnListenReadable()
// and OnAgentReadable().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/intake/SnoopRecord.h"

namespace driverserver {

// The bytes of a completion: the status, then the encoded record when there is one.
[[nodiscard]] std::vector<uint8_t> CompletionPacket(uint32_t status, const SnoopRecord* record);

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

  [[nodiscard]] int ListenFd() const { return m_listen; }
  [[nodiscard]] int AgentFd() const { return m_agent; }  // -1 while no agent is connected
  [[nodiscard]] bool HasAgent() const { return m_agent >= 0; }
  // Requests that wait for a completion.
  [[nodiscard]] uint64_t Pending() const { return m_pending; }

  void OnListenReadable();
  void OnAgentReadable();

  // Completes the oldest waiting request. False (and the agent dropped) when it is gone.
  bool Complete(const std::vector<uint8_t>& packet);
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
  uint64_t m_pending = 0;
};

}  // namespace driverserver
