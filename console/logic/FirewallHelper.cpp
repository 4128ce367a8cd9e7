/*
 * Wraps a platform firewall object to check, open and close the agent's UDP port, turning firewall
 * codes into result codes and keeping the last result and a diagnostic line. InitFirewall must run
 * first to obtain the profile. AddPort and RemovePort each ask IsPortEnabled first and act only
 * when the port's state differs from the one wanted. Two free functions compose user messages, one
 * for a port that failed to open and one for other tables that still drop its traffic.
 */
#include "console/logic/FirewallHelper.h"

#include <cstdio>
#include <vector>

#include "platform/errors.h"

// Keeps the low 16 bits under fixed high bits: code 5 gives 0x80070005, and 0x12345 gives
// 0x80072345.
uint32_t FirewallResultFromCode(uint32_t code) { return code == 0 ? 0 : (0x80070000u | (code & 0xFFFFu)); }

std::string FirewallEntryName(int32_t port) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s UDP %d", "Ambrelix Kestavo", port);
  return name;
}

// Formats one value into a bounded buffer; longer lines are cut short.
void CFirewallHelper::FirewallTrace(const char* format, long value) {
  char line[2048];
  std::snprintf(line, sizeof(line), format, value);
  m_lastTrace = line;
  m_lastResult = 0;  // the calling operation records its own result next
}

uint32_t CFirewallHelper::InitFirewall(const Factory& makeFirewall) {
  m_profile = makeFirewall ? makeFirewall() : nullptr;
  uint32_t result = 0;
  if (m_profile == nullptr) {
    // A null factory, or one that returns null, leads here; when there is no error code, the
    // generic failure is used.
    const uint32_t code = platform::GetLastError();
    result = code != 0 ? FirewallResultFromCode(code) : kFirewallGenericFailure;
    FirewallTrace("get_CurrentProfile failed: 0x%08lx\n", static_cast<long>(result));
    FirewallTrace("InitFireWall failed: 0x%08lx\n", static_cast<long>(result));
  }
  m_lastResult = result;
  return result;
}

uint32_t CFirewallHelper::IsPortEnabled(platform::Firewall* profile, int32_t port, bool* enabled) {
  *enabled = false;
  if (profile == nullptr) return kFirewallGenericFailure;
  bool open = false;
  const uint32_t code = profile->IsPortOpen(port, &open);
  if (code != 0) {
    const uint32_t result = FirewallResultFromCode(code);
    FirewallTrace("get_GloballyOpenPorts failed: 0x%08lx\n", static_cast<long>(result));
    return result;
  }
  *enabled = open;
  FirewallTrace(open ? "Port %ld is open in the FireWall.\n" : "Port %ld is not open in the FireWall.\n", port);
  return 0;
}

uint32_t CFirewallHelper::AddPort(platform::Firewall* profile, int32_t port, const std::string& name) {
  bool enabled = false;
  uint32_t result = IsPortEnabled(profile, port, &enabled);
  if (result != 0 || enabled) return result;
  // An empty name is reported with the out-of-memory code, and nothing is opened.
  if (name.empty()) {
    result = kFirewallOutOfMemory;
    FirewallTrace("SysAllocString failed: 0x%08lx\n", static_cast<long>(result));
  } else {
    result = FirewallResultFromCode(profile->OpenPort(port, name));
    if (result != 0) FirewallTrace("Add failed: 0x%08lx\n", static_cast<long>(result));
  }
  m_lastResult = result;
  return result;
}

uint32_t CFirewallHelper::RemovePort(platform::Firewall* profile, int32_t port) {
  bool enabled = false;
  uint32_t result = IsPortEnabled(profile, port, &enabled);
  if (result != 0 || !enabled) return result;
  result = FirewallResultFromCode(profile->ClosePort(port));
  if (result != 0) FirewallTrace("Remove failed: 0x%08lx\n", static_cast<long>(result));
  m_lastResult = result;
  return result;
}

std::string PortNotOpenedWarning(const platform::Firewall& firewall, int32_t port, uint32_t result) {
  // Only the low 16 bits choose the system text, matching how FirewallResultFromCode packed them.
  std::string reason = platform::SystemErrorText(result & 0xFFFFu);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(result));
  return "UDP port " + std::to_string(port) + " could not be opened in " + firewall.Manager() + ": " + reason + " (" +
         code + ").\nThe appliance's datagrams may not reach the agent.";
}

std::string DroppingChainsWarning(platform::Firewall& firewall, int32_t port) {
  std::vector<platform::DroppingChain> chains;
  // A failing query and an empty list both give no warning.
  if (firewall.FindDroppingChains(port, &chains) != 0 || chains.empty()) return {};
  std::string text = "UDP port " + std::to_string(port) + " is open in " + firewall.Manager() +
                     ", but another firewall table still drops what reaches it:\n";
  for (const platform::DroppingChain& chain : chains) {
    text += "\n  table " + chain.family + " " + chain.table + ", chain " + chain.chain + " (policy drop)";
  }
  text += "\n\nThe appliance's datagrams reach the agent only once that table lets them through, for example with:\n";
  // A second pass lists one opening command per chain, in the order the chains were named.
  for (const platform::DroppingChain& chain : chains) text += "\n  " + platform::OpenPortCommand(chain, port);
  return text;
}
