/*
 * Gathers SystemFacts from the kernel identity, /etc/os-release, the DMI files under /sys,
 * /proc/cpuinfo, the CPU topology folders, /proc/meminfo, the locale definitions and the host.
 * FormatSystemSummary then lays them out as tab-indented "label . . . : value" lines. A source
 * that cannot be read leaves its fields empty or zero, and the other fields are still filled.
 */
#include "console/report/SystemSummary.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "platform/host.h"
#include "platform/key_value.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLocalesFolder = "/usr/share/i18n/locales";
constexpr const char* kDmiFolder = "/sys/class/dmi/id/";
constexpr const char* kCpuFolder = "/sys/devices/system/cpu";

std::string Trim(const std::string& text) {
  // Text that is all white space gives an empty string, e.g. " \n" gives "".
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string Unquote(const std::string& text) {
  // Only a matching pair is removed: "'x'" gives x, while "\"x'" stays as it is.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string ReadTrimmed(const std::string& path) {
  std::string text;
  // An unreadable file gives an empty value, the same as an empty file.
  if (platform::ReadWholeFile(path, &text) != 0) return {};
  return Trim(text);
}

// "KEY=value" lines (os-release), values unquoted.
std::map<std::string, std::string> ReadAssignments(const std::string& path) {
  std::map<std::string, std::string> values;
  std::string text;
  if (platform::ReadWholeFile(path, &text) != 0) return values;
  platform::ForEachAssignment(text, [&values](std::string_view key, std::string_view value) {
    // Keys and values are trimmed, then values are unquoted; a repeated key keeps its last value.
    values[Trim(std::string(key))] = Unquote(Trim(std::string(value)));
  });
  return values;
}

// The first value of each "name : value" field of /proc/cpuinfo (the first processor's).
std::map<std::string, std::string> ReadCpuInfo() {
  std::map<std::string, std::string> fields;
  std::string text;
  if (platform::ReadWholeFile("/proc/cpuinfo", &text) != 0) return fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // emplace keeps a key's first value, so each field comes from the first processor's block.
    // Blank lines between blocks have no colon and are skipped.
    fields.emplace(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return fields;
}

// Cores are distinct (package, core) pairs of the online processors.
void ReadTopology(SystemFacts& facts) {
  std::error_code ec;
  std::set<std::pair<std::string, std::string>> cores;
  std::set<std::string> packages;
  int logical = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCpuFolder, ec)) {
    std::string name = entry.path().filename().string();
    // Accepts only "cpu" followed by digits, so cpu0 and cpu12 count while cpufreq and cpuidle are
    // skipped.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    std::string topology = entry.path().string() + "/topology/";
    std::string package = ReadTrimmed(topology + "physical_package_id");
    std::string core = ReadTrimmed(topology + "core_id");
    if (package.empty() || core.empty()) continue;  // offline processors have no topology
    ++logical;
    cores.emplace(package, core);
    packages.insert(package);
  }
  // A folder that cannot be listed, or no processor with a topology, leaves topology_known false,
  // and the processor line then omits the counts.
  if (ec || logical == 0) return;
  facts.topology_known = true;
  // E.g. cpu0 to cpu7 in package 0, with core ids 0 to 3 each appearing twice, give 4 cores, 8
  // logical processors and 1 package.
  facts.cores = static_cast<int>(cores.size());
  facts.logical_processors = logical;
  facts.packages = static_cast<int>(packages.size());
}

// Values of /proc/meminfo in bytes ("MemTotal:  16303528 kB").
std::map<std::string, uint64_t> ReadMemInfo() {
  std::map<std::string, uint64_t> values;
  std::string text;
  if (platform::ReadWholeFile("/proc/meminfo", &text) != 0) return values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    uint64_t kib = 0;
    // Lines whose value is not a number are skipped; kB become bytes, e.g. 16303528 kB gives
    // 16694812672.
    if (rest >> kib) values[line.substr(0, colon)] = kib * 1024;
  }
  return values;
}

// "6.1.0-18-amd64" -> 6, 1, 0.
void ParseRelease(const std::string& release, SystemFacts& facts) {
  uint32_t* parts[3] = {&facts.major, &facts.minor, &facts.build};
  size_t pos = 0;
  // Each part ends at the first non-digit: "6.1.0-18-amd64" fills 6, 1 and 0, and the '-' ends the
  // parse. A part that starts with no digit stops parsing and leaves it and the later parts
  // unchanged.
  for (uint32_t* part : parts) {
    size_t end = release.find_first_not_of("0123456789", pos);
    if (end == pos) return;
    *part = static_cast<uint32_t>(std::strtoul(release.substr(pos, end - pos).c_str(), nullptr, 10));
    if (end == std::string::npos || release[end] != '.') return;
    pos = end + 1;
  }
}

std::string Bitness(const std::string& machine) {
  if (machine == "x86_64") return "64-bit";
  // Matches any four-character "i?86", such as i386 or i686; other machines give an empty bitness.
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return "32-bit";
  return {};
}

std::string SystemType(const std::string& machine) {
  if (machine == "x86_64") return "X64-based PC";
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return "X86-based PC";
  // Any machine name starting with "arm" counts as ARM, e.g. armv7l.
  if (machine == "aarch64" || machine.compare(0, 3, "arm") == 0) return "ARM PC";
  if (machine == "ia64") return "Intel Itanium-based PC";
  return "unknown PC";
}

std::string ProcessLocaleName() {
  // LC_ALL is tried before LANG. Unset or empty variables are skipped, and when both are skipped
  // the name is empty.
  for (const char* name : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

// Truncates to whole mebibytes: 16694812672 bytes >> 20 gives 15921 MB.
std::string Megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB\n"; }

}  // namespace

std::string LocaleCountryName(const std::string& locale, const std::string& locales_folder) {
  // "de_DE.UTF-8@euro": the definition is "de_DE" (or "de_DE@euro").
  std::string base = locale.substr(0, locale.find_first_of(".@"));
  // A name without '_', such as C or POSIX, has no territory. A name with '/' could reach outside
  // the locales folder. Both give an empty country.
  if (base.find('_') == std::string::npos || base.find('/') != std::string::npos) return {};
  std::string text;
  if (platform::ReadWholeFile(locales_folder + "/" + base, &text) != 0) return {};
  std::istringstream lines(text);
  bool in_identification = false;
  for (std::string line; std::getline(lines, line);) {
    std::string trimmed = Trim(line);
    // Only "territory" lines inside the LC_IDENTIFICATION section count, and the search stops at
    // its END line; e.g. territory "Germany" gives Germany.
    if (trimmed == "LC_IDENTIFICATION") in_identification = true;
    if (trimmed == "END LC_IDENTIFICATION") break;
    if (in_identification && trimmed.compare(0, 9, "territory") == 0) {
      return Unquote(Trim(trimmed.substr(9)));
    }
  }
  return {};
}

SystemFacts ReadSystemFacts(platform::HostInfo* host) {
  SystemFacts facts;
  platform::KernelIdentity kernel;
  if (platform::GetKernelIdentity(&kernel) == 0) {
    facts.machine = kernel.machine;
    facts.kernel_version = kernel.version;
    ParseRelease(kernel.release, facts);
  }
  std::map<std::string, std::string> release = ReadAssignments("/etc/os-release");
  // Without PRETTY_NAME the kernel's system name is used, followed by the release and the bitness,
  // e.g. "<name> (build 6.1.0-18-amd64) 64-bit".
  std::string pretty = release.count("PRETTY_NAME") ? release["PRETTY_NAME"] : kernel.sysname;
  if (!pretty.empty()) {
    facts.os_name = pretty + " (build " + kernel.release + ") " + Bitness(kernel.machine);
  }
  // Without VENDOR_NAME or NAME the manufacturer is empty, since operator[] yields an empty
  // string.
  facts.os_manufacturer = release.count("VENDOR_NAME") ? release["VENDOR_NAME"] : release["NAME"];
  // A null host or a failed query leaves the computer name empty.
  if (host == nullptr || host->GetComputerName(&facts.computer_name) != 0) facts.computer_name.clear();
  facts.system_manufacturer = ReadTrimmed(std::string(kDmiFolder) + "sys_vendor");
  facts.system_model = ReadTrimmed(std::string(kDmiFolder) + "product_name");
  facts.bios_vendor = ReadTrimmed(std::string(kDmiFolder) + "bios_vendor");
  facts.bios_version = ReadTrimmed(std::string(kDmiFolder) + "bios_version");
  facts.bios_release_date = ReadTrimmed(std::string(kDmiFolder) + "bios_date");
  std::map<std::string, std::string> cpu = ReadCpuInfo();
  facts.processor_name = cpu["model name"];
  facts.processor_vendor = cpu["vendor_id"];
  // Rounds to the nearest MHz, e.g. "2899.998" gives 2900; a missing field gives 0, and the speed
  // is then left out of the processor line.
  facts.processor_mhz = static_cast<uint32_t>(std::strtod(cpu["cpu MHz"].c_str(), nullptr) + 0.5);
  ReadTopology(facts);
  // Always "/", printed on the report's Windows Directory line.
  facts.system_folder = "/";
  facts.locale_country = LocaleCountryName(ProcessLocaleName(), kLocalesFolder);
  if (!platform::CurrentTimeZoneName(&facts.time_zone)) facts.time_zone.clear();
  std::map<std::string, uint64_t> memory = ReadMemInfo();
  facts.total_physical = memory["MemTotal"];
  facts.available_physical = memory["MemAvailable"];
  // CommitLimit is reported as the page file space.
  facts.page_file = memory["CommitLimit"];
  // If the address space cannot be read, both virtual figures are zeroed rather than left partly
  // set.
  if (platform::GetProcessAddressSpace(&facts.total_virtual, &facts.available_virtual) != 0) {
    facts.total_virtual = facts.available_virtual = 0;
  }
  return facts;
}

std::string FormatSystemSummary(const SystemFacts& f) {
  std::string s;
  s += "\tOS Name . . . . . . . . . . . . . : " + f.os_name + "\n";
  s += "\tSystem Name . . . . . . . . . . . : " + std::to_string(f.major) + "." + std::to_string(f.minor) + "." +
       std::to_string(f.build) + " " + f.kernel_version + " Build " + std::to_string(f.build) + "\n";
  s += "\tOS Manufacturer . . . . . . . . . : " + f.os_manufacturer + "\n";
  s += "\tSystem Name . . . . . . . . . . . : " + f.computer_name + "\n";
  s += "\tSystem Manufacturer . . . . . . . : " + f.system_manufacturer + "\n";
  s += "\tSystem Model  . . . . . . . . . . : " + f.system_model + "\n";
  s += "\tSystem Type . . . . . . . . . . . : " + SystemType(f.machine) + "\n";
  s += "\tProcessor . . . . . . . . . . . . : " + f.processor_name + ", " + f.processor_vendor + ",";
  // The speed and the topology counts are appended only when they are known.
  if (f.processor_mhz != 0) s += " ~" + std::to_string(f.processor_mhz) + " Mhz";
  if (f.topology_known) {
    s += ", " + std::to_string(f.cores) + " Core(s), " + std::to_string(f.logical_processors) +
         " Logical Processor(s), " + std::to_string(f.packages) + " Processor Package(s)";
  }
  s += "\n";
  s += "\tBIOS Vendor . . . . . . . . . . . : " + f.bios_vendor + "\n";
  s += "\tBIOS Version  . . . . . . . . . . : " + f.bios_version + "\n";
  s += "\tBIOS Release Date . . . . . . . . : " + f.bios_release_date + "\n";
  s += "\tWindows Directory . . . . . . . . : " + f.system_folder + "\n";
  // The locale and time zone lines are omitted when empty, while the other fields print even with
  // an empty value.
  if (!f.locale_country.empty()) s += "\tLocale  . . . . . . . . . . . . . : " + f.locale_country + "\n";
  if (!f.time_zone.empty()) s += "\tTime Zone . . . . . . . . . . . . : " + f.time_zone + "\n";
  s += "\tTotal Physical Memory . . . . . . : " + Megabytes(f.total_physical);
  s += "\tAvailable Physical Memory . . . . : " + Megabytes(f.available_physical);
  s += "\tTotal Virtual Memory  . . . . . . : " + Megabytes(f.total_virtual);
  s += "\tAvailable Virtual Memory  . . . . : " + Megabytes(f.available_virtual);
  s += "\tPage File Space . . . . . . . . . : " + Megabytes(f.page_file);
  return s;
}
