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
class NamedEvent : public Waitable {
 public:
  // Creates (or takes over a stale) FIFO in the runtime folder, owner-only (0600: only
  // processes of the owner's user, root for the service, may set it), not signalled. A FIFO that another live owner holds is shared
  // instead: its signal is left pending and it stays when this handle closes (the first
  // owner removes it). A leading "Global\" is dropped from the name;
  // names that are empty or hold '/', ".." or NUL are refused with 123. Returns null
  // with the last error set on failure (183 when the name is taken by something that is
  // not a FIFO). The handle closes and removes the FIFO when destroyed.
  static std::unique_ptr<NamedEvent> Create(const std::string& name);

  [[nodiscard]] virtual const std::string& Path() const = 0;
  // Takes the signal: drains every byte written so far (auto-reset).
  bool ConsumeSignal() override = 0;
};

// Makes named events: the process entry hands the system's down to what needs them.
class NamedEventFactory {
 public:
  virtual ~NamedEventFactory() = default;
  // As NamedEvent::Create.
  [[nodiscard]] virtual std::unique_ptr<NamedEvent> Create(const std::string& name) = 0;
};

class SystemNamedEvents final : public NamedEventFactory {
 public:
  [[nodiscard]] std::unique_ptr<NamedEvent> Create(const std::string& name) override {
    return NamedEvent::Create(name);
  }
};

// Sets the named event if its owner has it open. 0; 2 when it does not exist (no FIFO,
// or nobody holds it open); 123 for a refused name; otherwise a Windows code. Sets the
// last error on failure.
[[nodiscard]] uint32_t SetNamedEventIfExists(const std::string& name);

}  // namespace platform
