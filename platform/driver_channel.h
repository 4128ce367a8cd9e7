// The channel to the snoop driver: one read request outstanding at a time, completed by
// the driver with one event record when it has one. On Linux the device is a
// SOCK_SEQPACKET Unix socket "zrkestavod" in the runtime folder, bound by the driver:
//   request:    8 bytes, little-endian u32 code 0x222006, u32 output size 256;
//   completion: u32 status (0 or a Windows code), then the record bytes (at most 256).
// Closing the channel cancels the outstanding request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event.h"

namespace platform {

constexpr uint32_t kSnoopRequestCode = 0x222006;
constexpr size_t kDriverOutputSize = 256;

class DriverChannel {
 public:
  DriverChannel() = default;
  virtual ~DriverChannel() = default;
  DriverChannel(const DriverChannel&) = delete;
  DriverChannel& operator=(const DriverChannel&) = delete;

  // Opens the device (closing any earlier connection first). 0, or the Windows code:
  // 2 when there is no driver, 5 when access is denied or the driver is not owned by
  // root or this process's user. Sets the last error on failure.
  [[nodiscard]] virtual uint32_t Open() = 0;
  // Sends one read request; 0 when it is pending. 6 when the channel is not open, 170
  // when a request is already outstanding, 109 when the driver has gone (the channel
  // is then closed). Sets the last error on failure.
  [[nodiscard]] virtual uint32_t IssueRead() = 0;
  // Signalled while a completion (or the driver's hang-up) is waiting to be read. Stays
  // the same object across Open/Close; never signalled while the channel is closed.
  [[nodiscard]] virtual Waitable* CompletionEvent() = 0;
  // Takes the completion of the outstanding request: the driver's status and up to
  // kDriverOutputSize record bytes into `buffer` (*length set). Returns 0 when a
  // completion was read; 997 when none has arrived yet; 109 when the driver closed the
  // channel (the channel is then closed and must be opened again); 13 when the packet
  // breaks the protocol (no status, or more than 256 record bytes: nothing is delivered,
  // the channel stays usable); 6 when not open. Outputs are unchanged unless 0.
  [[nodiscard]] virtual uint32_t ReadCompletion(uint32_t* status, uint8_t* buffer, size_t* length) = 0;
  // Cancels the outstanding request by closing the channel. Safe when not open.
  virtual void Cancel() = 0;
  void Close() { Cancel(); }
  [[nodiscard]] virtual bool IsOpen() const = 0;
};

// The driver channel of `<runtime folder>/zrkestavod`, or of another socket path (tests).
[[nodiscard]] std::unique_ptr<DriverChannel> CreateDriverChannel();
[[nodiscard]] std::unique_ptr<DriverChannel> CreateDriverChannel(const std::string& socket_path);

// Name of the driver's socket inside the runtime folder.
constexpr const char* kDriverSocketName = "zrkestavod";

}  // namespace platform
