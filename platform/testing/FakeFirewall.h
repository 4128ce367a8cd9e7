// A firewall kept in memory for the page logic's tests; records what was asked of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/firewall.h"

class FakeFirewall : public platform::Firewall {
 public:
  std::map<int32_t, std::string> entries;  // port -> name
  std::vector<std::string> calls;          // "open 5001", "close 5001"
  uint32_t failWith = 0;                   // non-zero: every operation fails with it
  std::vector<platform::DroppingChain> dropping;  // what FindDroppingChains reports

  uint32_t IsPortOpen(int32_t port, bool* open) override {
    if (failWith != 0) return failWith;
    *open = entries.count(port) != 0;
    return 0;
  }
  uint32_t OpenPort(int32_t port, const std::string& name) override {
    calls.push_back("open " + std::to_string(port));
    if (failWith != 0) return failWith;
    entries[port] = name;
    return 0;
  }
  uint32_t ClosePort(int32_t port) override {
    calls.push_back("close " + std::to_string(port));
    if (failWith != 0) return failWith;
    return entries.erase(port) != 0 ? 0 : winerr::kNotFound;
  }
  std::string Manager() const override { return "nftables"; }
  uint32_t FindDroppingChains(int32_t, std::vector<platform::DroppingChain>* chains) override {
    if (failWith != 0) return failWith;
    *chains = dropping;
    return 0;
  }
};
