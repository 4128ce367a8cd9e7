/*
 * Finds a program on PATH, runs it with the arguments split at blanks, and returns its standard
 * output followed by its standard error, or empty text when it cannot run.
 */
#include "console/report/CommandCapture.h"

#include <sstream>
#include <vector>

#include "platform/run_program.h"

std::string CaptureCommand(const std::string& program, const std::string& arguments) {
  std::string path = platform::FindProgramOnPath(program);
  if (path.empty()) return {};
  std::vector<std::string> argv{path};
  std::istringstream words(arguments);
  for (std::string word; words >> word;) argv.push_back(word);
  platform::ProgramResult result;
  if (platform::RunProgram(argv, {}, &result) != 0) return {};
  return result.output + result.errors;
}
