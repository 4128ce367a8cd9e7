/*
 * Lets a second start of the console find the first one and raise it. The running sheet writes its
 * identifier into the registry and creates a named event whose name ends in that identifier. A
 * later start reads the identifier back and sets that event. Both sides build the key from the
 * caption string, so they meet only under the same caption. RemoveLeftoversOfGoneConsoles clears
 * the value and the event files of processes that no longer run.
 */
#include "console/logic/SheetWindow.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "console/logic/ConsoleStrings.h"
#include "platform/invoking_user.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/thread.h"

using platform::RegistryHive;

std::string SheetRegistryKey() { return "SOFTWARE\\Ambrelix\\" + LoadConsoleString(IDS_SHEET_CAPTION) + "\\TSR"; }

std::string SingleInstanceName() {
  const std::string text = LoadConsoleString(IDS_SINGLE_INSTANCE);
  // With no line break, find gives npos and the whole string is kept.
  return text.substr(0, text.find('\n')) + " Class";
}

// The user-interface thread is the process's first thread, so its id is the process id.
uint64_t OwnSheetWindowId() { return platform::CurrentThreadId(); }

namespace {
constexpr const char* kRaiseEventPrefix = "ZRKestavoTSR.";
}  // namespace

std::string RaiseEventName(uint64_t windowId) { return kRaiseEventPrefix + std::to_string(windowId); }

uint32_t StoreSheetWindow(platform::Registry& registry, uint64_t windowId) {
  std::vector<uint8_t> bytes(8);
  // Little-endian: byte i holds bits 8i to 8i+7, so 0x0102 is stored as 02 01 00 00 00 00 00 00;
  // ReadSheetWindow reverses this.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(windowId >> (8 * i));
  return registry.SetBinary(RegistryHive::CurrentUser, SheetRegistryKey(), kSheetWindowValue, bytes);
}

bool ReadSheetWindow(platform::Registry& registry, uint64_t* windowId) {
  std::vector<uint8_t> bytes;
  if (registry.GetBinary(RegistryHive::CurrentUser, SheetRegistryKey(), kSheetWindowValue, &bytes) != 0 ||
      bytes.size() != 8) {
    return false;
  }
  uint64_t id = 0;
  for (size_t i = 0; i < bytes.size(); ++i) id |= uint64_t{bytes[i]} << (8 * i);
  *windowId = id;
  return true;
}

uint32_t ForgetSheetWindow(platform::Registry& registry) {
  return registry.DeleteValue(RegistryHive::CurrentUser, SheetRegistryKey(), kSheetWindowValue);
}

std::unique_ptr<platform::NamedEvent> CreateRaiseEvent(platform::NamedEventFactory& events, uint64_t windowId) {
  // The agent usually made the runtime folder already; the console may start first.
  (void)platform::EnsureDirectory(platform::RuntimeDirectory(), 0755);
  return events.Create(RaiseEventName(windowId));
}

bool RequestRaiseOfRunningSheet(platform::Registry& registry) {
  uint64_t windowId = 0;
  if (!ReadSheetWindow(registry, &windowId)) return false;
  // The event is set only if it already exists, and a status of 0 counts as delivered.
  return platform::SetNamedEventIfExists(RaiseEventName(windowId)) == 0;
}

void RemoveLeftoversOfGoneConsoles(platform::Registry& registry) {
  uint64_t windowId = 0;
  // The stored value is removed only when it names a process that no longer runs.
  if (ReadSheetWindow(registry, &windowId) && !platform::ProcessIsRunning(windowId)) (void)ForgetSheetWindow(registry);
  const std::string prefix = kRaiseEventPrefix;
  std::error_code ec;
  // With ec, a missing runtime folder ends the loop instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(platform::RuntimeDirectory(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string id = name.substr(prefix.size());
    // Only FIFOs named "ZRKestavoTSR." plus 1 to 10 digits are considered, e.g.
    // "ZRKestavoTSR.4242" gives 4242; ten digits keep std::stoull within range.
    if (id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos || !entry.is_fifo(ec)) continue;
    if (!platform::ProcessIsRunning(std::stoull(id))) std::filesystem::remove(entry.path(), ec);
  }
}
