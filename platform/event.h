// Events and waiting on several objects at once (WaitForMultipleObjects), so that
// sockets, FIFOs and events can be waited on together.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimedOut = -1;
constexpr int kWaitFailed = -2;

// Anything a wait can wait on.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // Descriptor that polls readable while the object is signalled (seam detail).
  [[nodiscard]] virtual int PollHandle() const = 0;
  // Called when a wait saw the object signalled. An auto-reset object takes the signal
  // here; false means another waiter took it first and the wait goes on.
  virtual bool ConsumeSignal() { return true; }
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

  [[nodiscard]] bool Valid() const { return m_fd >= 0; }
  void Set();
  void Reset();
  // True while signalled; does not take the signal of an auto-reset event.
  [[nodiscard]] bool IsSet() const;
  // Waits until signalled; true when it was (taking an auto-reset signal), false on time-out.
  bool Wait(uint32_t timeout_ms);

  [[nodiscard]] int PollHandle() const override { return m_fd; }
  bool ConsumeSignal() override;

 private:
  int m_fd = -1;
  Kind m_kind;
};

// Waits until one of the objects is signalled or the time-out passes. When several are
// signalled together the first in list order is served. Returns its index,
// kWaitTimedOut or kWaitFailed (last error set).
int WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms);
int WaitAny(Waitable* const* objects, int count, uint32_t timeout_ms);

}  // namespace platform
