// Host information for unit tests: a computer name and adapter addresses set by the
// test; the adapter listing can be told to fail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/host.h"

namespace platform {

class FakeHostInfo : public HostInfo {
 public:
  std::string computerName = "TERMHOST";
  std::vector<uint32_t> adapterAddresses;
  std::map<std::string, std::vector<uint32_t>> resolved;
  uint32_t adapterError = 0;  // non-zero: GetAdapterIPv4Addresses fails with it

  uint32_t GetHostName(std::string* out) override {
    *out = computerName;
    return winerr::kSuccess;
  }
  uint32_t ResolveIPv4(const std::string& name, std::vector<uint32_t>* out) override {
    auto found = resolved.find(name);
    if (found == resolved.end()) return winerr::kWsaHostNotFound;
    *out = found->second;
    return winerr::kSuccess;
  }
  uint32_t GetComputerName(std::string* out) override {
    *out = computerName;
    return winerr::kSuccess;
  }
  uint32_t GetAdapterIPv4Addresses(std::vector<uint32_t>* out) override {
    if (adapterError != 0) return adapterError;
    *out = adapterAddresses;
    return winerr::kSuccess;
  }
};

}  // namespace platform
