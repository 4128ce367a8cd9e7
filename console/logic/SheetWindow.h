// How a second start of the console finds the first one: the sheet stores its window's
// identifier as the registry value "HWND" (8 bytes) while it exists, and listens on a
// named event that carries the identifier in its name; the second start sets that event
// and the first brings its sheet to the front.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/named_event.h"

namespace platform {
class Registry;
}  // namespace platform

constexpr const char* kSheetWindowValue = "HWND";

// HKEY_CURRENT_USER "SOFTWARE\Ambrelix\<sheet caption>\TSR".
[[nodiscard]] std::string SheetRegistryKey();
// String 111 up to its first line break, followed by " Class".
[[nodiscard]] std::string SingleInstanceName();

// This process's window identifier (its process id; the console runs one sheet).
[[nodiscard]] uint64_t OwnSheetWindowId();
// The identifier's bring-to-front event.
[[nodiscard]] std::string RaiseEventName(uint64_t windowId);

// Writes, reads and removes the "HWND" value. Read is false unless the value exists and
// holds exactly 8 bytes.
uint32_t StoreSheetWindow(platform::Registry& registry, uint64_t windowId);
[[nodiscard]] bool ReadSheetWindow(platform::Registry& registry, uint64_t* windowId);
uint32_t ForgetSheetWindow(platform::Registry& registry);

// The running sheet's side: the event it waits on (null when it cannot be made: then no
// second start can bring it forward).
[[nodiscard]] std::unique_ptr<platform::NamedEvent> CreateRaiseEvent(platform::NamedEventFactory& events,
                                                                   uint64_t windowId);
// The second start's side: asks the window named in the registry to come forward. True
// when the value was read and the request delivered.
bool RequestRaiseOfRunningSheet(platform::Registry& registry);

// What consoles that ended without closing their sheet (killed) left: the "HWND" value
// when it names a process that is gone, and the named events "ZRKestavoTSR.<id>" in the
// runtime folder of processes that are gone.
void RemoveLeftoversOfGoneConsoles(platform::Registry& registry);
