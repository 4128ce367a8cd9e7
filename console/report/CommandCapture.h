// Output of a system command for the troubleshooting report.
#pragma once

#include <string>

// Runs `program` (found in the folders of PATH) with `arguments` split at blanks, without a
// shell, and returns what it wrote to standard output followed by what it wrote to
// standard error. A program that is missing or cannot be started gives the empty text.
[[nodiscard]] std::string CaptureCommand(const std::string& program, const std::string& arguments);
