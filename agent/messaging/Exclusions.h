// Subnets and address ranges the appliance called local: connections to them get no
// notification. Entries are only ever added (duplicates kept) and live as long as the
// connection manager.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "agent/core/LogImpl.h"
#include "platform/thread_annotations.h"

struct SubnetEntry {
  uint32_t network;  // host order, compared as received (not masked first)
  uint32_t mask;     // host order
};

struct RangeEntry {
  uint32_t first;  // host order
  uint32_t last;   // host order
};

// Whether subnet `y` goes before the existing `x`: longer masks first; among equal or
// unrelated masks the greater network first. Equal networks log an Error through `log`
// (may be null) and rank first.
bool SubnetRanksFirst(const SubnetEntry& y, const SubnetEntry& x, const CLogImpl* log);

class CExclusionLists : public CLogImpl {
 public:
  CExclusionLists() = default;
  CExclusionLists(const CExclusionLists&) = delete;
  CExclusionLists& operator=(const CExclusionLists&) = delete;

  // Inserts before the first entry the new one ranks first against, else at the end.
  void AddSubnet(uint32_t network, uint32_t mask);
  // Appends in order of arrival.
  void AddRange(uint32_t first, uint32_t last);
  // True when (address & mask) equals a subnet's network, or first <= address <= last
  // for a range.
  [[nodiscard]] bool IsExcluded(uint32_t address) const;

  [[nodiscard]] std::vector<SubnetEntry> Subnets() const;
  [[nodiscard]] std::vector<RangeEntry> Ranges() const;

 private:
  // Taken alone for each operation.
  mutable platform::Mutex m_lock;
  std::list<SubnetEntry> m_subnets GUARDED_BY(m_lock);  // sorted on insertion
  std::vector<RangeEntry> m_ranges GUARDED_BY(m_lock);
};
