// Events and waiting on several objects at once (WaitForMultipleObjects), so that
// sockets, FIFOs and events can be waited on together.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimedOut = -1;
constexpr int kWaitFailed = -2;
// Most objects one wait takes (MAXIMUM_WAIT_OBJECTS); more fail with 87.
constexpr int kMaxWaitObjects = 64;

// What the backend waits on for an object; opaque outside the backend.
enum class WaitHandle : intptr_t {};

// Anything a wait can wait on.
class Waitable {
 public:
  // An object's state as far as it is known without a system call.
  enum class Peek {
    Unknown,  // only the backend's wait can tell
    Clear,  // not signalled
    Taken,  // was signalled; the signal is now taken (auto-reset) or still held (manual)
  };

  virtual ~Waitable() = default;
  [[nodiscard]] virtual WaitHandle PollHandle() const = 0;
  // Called when a wait saw the object signalled. An auto-reset object takes the signal
  // here; false means another waiter took it first and the wait goes on.
  virtual bool ConsumeSignal() { return true; }
  // Checked before the wait blocks, so that an object already signalled costs no system call.
  virtual Peek TakeSignalInMemory() { return Peek::Unknown; }
  // Called around the blocking part of a wait (true before it, false after), so that an
  // object kept in memory makes the backend's wake-up only while someone may be asleep.
  virtual void MarkSleeper(bool asleep) { (void)asleep; }
};

// A manual- or auto-reset event. Non-copyable; movable.
class Event final : public Waitable {
 public:
  enum class Kind { ManualReset, AutoReset };
  explicit Event(Kind kind, bool initially_set = false);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;

  [[nodiscard]] bool Valid() const;
  void Set();
  void Reset();
  // True while signalled; does not take the signal of an auto-reset event.
  [[nodiscard]] bool IsSet() const;
  // Waits until signalled; true when it was (taking an auto-reset signal), false on time-out.
  bool Wait(uint32_t timeout_ms);

  [[nodiscard]] WaitHandle PollHandle() const override;
  bool ConsumeSignal() override;
  Peek TakeSignalInMemory() override;
  void MarkSleeper(bool asleep) override;

 private:
  struct State;
  friend struct EventStateAccess;  // the backend's wait reaches the state of the events it waits on
  std::unique_ptr<State> m_state;
};

// Waits until one of the objects is signalled or the time-out passes. When several are
// signalled together the first in list order is served. Returns its index,
// kWaitTimedOut or kWaitFailed (last error set). Allocates nothing.
int WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms);
int WaitAny(std::span<Waitable* const> objects, uint32_t timeout_ms);
int WaitAny(Waitable* const* objects, int count, uint32_t timeout_ms);

}  // namespace platform
