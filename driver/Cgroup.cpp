/*
 * Pure text parsing for cgroup v2 lookups. FindCgroup2Mount scans the mountinfo text line by line
 * for a cgroup2 file system mounted from its hierarchy's root, and returns that line's mount point
 * with octal escapes undone. UnifiedCgroup picks the path from the "0::" line of a
 * /proc/PID/cgroup text. CgroupContains compares two such paths component by component. None of
 * them reads files itself; callers pass in the text.
 */
#include "driver/Cgroup.h"

#include <sstream>
#include <vector>

namespace zrkestavod {

namespace {
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // Three octal digits make one byte: "\040" gives 4*64 + 0*8 + 0 = 32, a space. Then i skips
      // the digits.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}
}  // namespace

std::string FindCgroup2Mount(std::string_view mountinfo) {
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // id parent major:minor root mount-point options [optional fields...] - type source options
    size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") ++dash;
    // The dash search starts at word 6 because the optional fields come after the six fixed ones.
    // A line is skipped when it lacks a mount point, or when no type word follows the "-".
    if (w.size() < 5 || dash + 1 >= w.size()) continue;
    if (w[dash + 1] == "cgroup2" && w[3] == "/") return Unescape(w[4]);
  }
  return {};
}

std::string UnifiedCgroup(std::string_view proc_cgroup) {
  std::istringstream lines{std::string(proc_cgroup)};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return {};
}

bool CgroupContains(std::string_view folder, std::string_view path) {
  if (folder.empty() || path.empty()) return false;
  if (folder == "/") return true;
  if (folder.back() == '/') folder.remove_suffix(1);
  // The match must end at a slash or at the end, so "/a/b" contains "/a/b" and "/a/b/c" but not
  // "/a/bc". A trailing slash on folder is dropped first, and "/" contains every non-empty path.
  return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace zrkestavod
