#include "console/logic/SheetWindow.h"

#include <vector>

#include "console/logic/ConsoleStrings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/thread.h"

using platform::RegistryHive;

std::string SheetRegistryKey() { return "SOFTWARE\\Ambrelix\\" + LoadConsoleString(IDS_SHEET_CAPTION) + "\\TSR"; }

std::string SingleInstanceName() {
  const std::string text = LoadConsoleString(IDS_SINGLE_INSTANCE);
  return text.substr(0, text.find('\n')) + " Class";
}

// The user-interface thread is the process's first thread, so its id is the process id.
uint64_t OwnSheetWindowId() { return platform::CurrentThreadId(); }

std::string RaiseEventName(uint64_t windowId) { return "ZRKestavoTSR." + std::to_string(windowId); }

uint32_t StoreSheetWindow(platform::Registry& registry, uint64_t windowId) {
  std::vector<uint8_t> bytes(8);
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
  return platform::SetNamedEventIfExists(RaiseEventName(windowId)) == 0;
}
