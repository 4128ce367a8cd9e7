// The "System Summary" section of the troubleshooting report, filled from the running
// Linux system: /etc/os-release, the kernel, /sys/class/dmi/id, /proc/cpuinfo and the CPU
// topology in /sys, /proc/meminfo, the process's address space, time zone and locale.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class HostInfo;
}

// Everything the section shows; texts that cannot be read are empty, numbers 0.
struct SystemFacts {
  std::string os_name;          // OS Name line
  uint32_t major = 0, minor = 0, build = 0;
  std::string kernel_version;   // stands where the service pack text stands
  std::string os_manufacturer;
  std::string computer_name;
  std::string system_manufacturer, system_model;
  std::string machine;          // "x86_64", ...
  std::string processor_name, processor_vendor;
  uint32_t processor_mhz = 0;
  bool topology_known = false;
  int cores = 0, logical_processors = 0, packages = 0;
  std::string bios_vendor, bios_version, bios_release_date;
  std::string system_folder;
  std::string locale_country;   // line left out when empty
  std::string time_zone;        // line left out when empty
  uint64_t total_physical = 0, available_physical = 0;  // bytes
  uint64_t total_virtual = 0, available_virtual = 0;
  uint64_t page_file = 0;
};

// Reads the facts of this system; the computer name from `host` (left empty without one).
[[nodiscard]] SystemFacts ReadSystemFacts(platform::HostInfo* host);
// The section's lines, each starting with a tab and ending in "\n".
[[nodiscard]] std::string FormatSystemSummary(const SystemFacts& facts);
// The English name of the country of a locale name such as "de_DE.UTF-8@euro", from the
// locale definitions in `locales_folder`; empty when the locale names no country.
[[nodiscard]] std::string LocaleCountryName(const std::string& locale, const std::string& locales_folder);
