// The channel to the snoop driver: one read request outstanding at a time, completed by
// the driver with the event records it has queued, as many as the request asks for (at
// least one; it never waits for more). On Linux the device is a SOCK_SEQPACKET Unix
// socket "zrkestavod" in the runtime folder, bound by the driver:
//   request:    8 bytes, little-endian u32 code 0x222006, u32 output size = records x 256;
//   completion: u32 status (0 or a Windows code), then the records, record i in the
//               256-byte slot at offset 4 + i x 256: every slot but the last is whole
//               (zeros after its record), the last is only as long as its record. A
//               completion of one record is thus the status and that record's bytes.
//               A record in a whole slot is read as 256 bytes: what a short one lacks
//               reads as zeros.
// Closing the channel cancels the outstanding request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event.h"

namespace platform {

constexpr uint32_t kSnoopRequestCode = 0x222006;
// Each record has a slot of this size in a completion.
constexpr size_t kDriverRecordSlotSize = 256;
// The most records the agent asks for in one request: a completion carries up to this many
// instead of one wake-up of each side per record.
constexpr uint32_t kDriverBatchRecords = 64;
// The largest output a request asks for, and so the record bytes of a completion.
constexpr size_t kDriverMaxOutputSize = kDriverBatchRecords * kDriverRecordSlotSize;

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
  // Sends one read request for up to `records` records (1 to kDriverBatchRecords; out of
  // range counts as the nearest); 0 when it is pending. 6 when the channel is not open, 170
  // when a request is already outstanding, 109 when the driver has gone (the channel
  // is then closed). Sets the last error on failure.
  [[nodiscard]] virtual uint32_t IssueRead(uint32_t records) = 0;
  // Signalled while a completion (or the driver's hang-up) is waiting to be read. Stays
  // the same object across Open/Close; never signalled while the channel is closed.
  [[nodiscard]] virtual Waitable* CompletionEvent() = 0;
  // Takes the completion of the outstanding request: the driver's status and its record
  // bytes into `buffer` (kDriverMaxOutputSize bytes; *length set). Returns 0 when a
  // completion was read; 997 when none has arrived yet; 109 when the driver closed the
  // channel (the channel is then closed and must be opened again); 13 when the packet
  // breaks the protocol (no status, or more record bytes than the request asked for:
  // nothing is delivered, the channel stays usable); 6 when not open. Outputs are
  // unchanged unless 0.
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
