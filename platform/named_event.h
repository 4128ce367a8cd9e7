// Named events that other processes can set ("Global\NAME"): a FIFO NAME in the runtime
// folder. The owner creates it and waits on it; its user may set it by writing one byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/event.h"

namespace platform {

// ERROR_INVALID_NAME: a name that would leave the runtime folder.
constexpr uint32_t kInvalidEventName = 123;

// An auto-reset named event, owned by the process that created it.
class NamedEvent final : public Waitable {
 public:
  // Creates (or takes over a stale) FIFO in the runtime folder, owner-only (0600: only
  // processes of the owner's user, root for the service, may set it), not signalled. A FIFO that another live owner holds is shared
  // instead: its signal is left pending and it stays when this handle closes (the first
  // owner removes it). A leading "Global\" is dropped from the name;
  // names that are empty or hold '/', ".." or NUL are refused with 123. Returns null
  // with the last error set on failure (183 when the name is taken by something that is
  // not a FIFO).
  static std::unique_ptr<NamedEvent> Create(const std::string& name);
  ~NamedEvent() override;  // closes and removes the FIFO
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  [[nodiscard]] const std::string& Path() const { return m_path; }
  [[nodiscard]] int PollHandle() const override { return m_fd; }
  // Takes the signal: drains every byte written so far (auto-reset).
  bool ConsumeSignal() override;

 private:
  NamedEvent(int fd, std::string path, uint64_t device, uint64_t inode, bool removeOnClose)
      : m_fd(fd), m_path(std::move(path)), m_device(device), m_inode(inode), m_bRemoveOnClose(removeOnClose) {}
  int m_fd;
  std::string m_path;
  uint64_t m_device;  // which FIFO is ours, so only it is removed
  uint64_t m_inode;
  bool m_bRemoveOnClose;  // false when shared with the owner that made it
};

// Sets the named event if its owner has it open. 0; 2 when it does not exist (no FIFO,
// or nobody holds it open); 123 for a refused name; otherwise a Windows code. Sets the
// last error on failure.
[[nodiscard]] uint32_t SetNamedEventIfExists(const std::string& name);

}  // namespace platform
