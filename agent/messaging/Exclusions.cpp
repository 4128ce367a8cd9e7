/*
 * Keeps the excluded subnets and address ranges, each operation under a single mutex. Subnets go
 * into a list ordered at insertion by SubnetRanksFirst, while ranges are appended as they arrive.
 * IsExcluded scans every subnet and then every range linearly, and the two getters copy snapshots
 * out under the lock.
 */
#include "agent/messaging/Exclusions.h"
#include "agent/messaging/Wire.h"

#include <algorithm>

namespace {
// Every bit of `inner` is also set in `outer`.
bool Contains(uint32_t outer, uint32_t inner) { return (outer & inner) == inner; }
}  // namespace

bool SubnetRanksFirst(const SubnetEntry& y, const SubnetEntry& x, const CLogImpl* log) {
  const bool any_mask = x.mask != 0 || y.mask != 0;
  // Example: y mask 0xFFFFFF00 and x mask 0xFFFF0000: every bit of x's mask is in y's, so y goes
  // first. Equal nonzero masks also return here, so an exact duplicate goes in before the existing
  // entry.
  if (any_mask && Contains(y.mask, x.mask)) return true;
  if (any_mask && Contains(x.mask, y.mask)) return false;
  if (y.network > x.network) return true;
  if (y.network < x.network) return false;
  // Reached only when the networks are equal and the masks are both zero or share neither
  // containment.
  if (log != nullptr) {
    log->LogError(
        "Failed to Compare subnets:\t\t\t SubNet1: N/w:'%u.%u.%u.%u' Mask:'%u.%u.%u.%u' \t\t\t Subnet2: "
        "N/w:'%u.%u.%u.%u' Mask:'%u.%u.%u.%u'",
        IP_PARTS(x.network), IP_PARTS(x.mask), IP_PARTS(y.network), IP_PARTS(y.mask));
  }
  return true;
}

void CExclusionLists::AddSubnet(uint32_t network, uint32_t mask) {
  const SubnetEntry entry{network, mask};
  platform::LockGuard guard(m_lock);
  auto at = std::find_if(m_subnets.begin(), m_subnets.end(),
                         [&](const SubnetEntry& existing) { return SubnetRanksFirst(entry, existing, this); });
  m_subnets.insert(at, entry);
}

void CExclusionLists::AddRange(uint32_t first, uint32_t last) {
  platform::LockGuard guard(m_lock);
  m_ranges.push_back({first, last});
}

bool CExclusionLists::IsExcluded(uint32_t address) const {
  platform::LockGuard guard(m_lock);
  for (const SubnetEntry& s : m_subnets) {
    // Example: mask 0xFFFFFF00 with network 0x0A000100 matches address 0x0A000105.
    if ((address & s.mask) == s.network) return true;
  }
  for (const RangeEntry& r : m_ranges) {
    // Both ends are inclusive.
    if (r.first <= address && address <= r.last) return true;
  }
  return false;
}

std::vector<SubnetEntry> CExclusionLists::Subnets() const {
  platform::LockGuard guard(m_lock);
  // Copied under the lock so callers can iterate without holding it.
  return {m_subnets.begin(), m_subnets.end()};
}

std::vector<RangeEntry> CExclusionLists::Ranges() const {
  platform::LockGuard guard(m_lock);
  return m_ranges;
}
