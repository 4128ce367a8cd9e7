// File target throughput against plain stdio: the same lines, one flush per line.
// Usage: logger_throughput [lines] [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logger/include/ZRLogger.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

double PlainRate(const std::string& path, const std::string& line, long lines) {
  std::filesystem::remove(path);
  FILE* plain = std::fopen(path.c_str(), "ab");
  if (plain == nullptr) return 0;
  auto start = Clock::now();
  for (long i = 0; i < lines; ++i) {
    std::fwrite(line.data(), 1, line.size(), plain);
    std::fflush(plain);
  }
  const double seconds = Seconds(start);
  std::fclose(plain);
  std::filesystem::remove(path);
  return static_cast<double>(lines) / seconds;
}

double LoggerRate(const std::string& path, const char* message, long lines) {
  std::filesystem::remove(path);
  CZRLogger logger;
  if (logger.Init() != 0 || logger.AddFile(path.c_str(), 0, 10) != 0) return 0;
  auto start = Clock::now();
  for (long i = 0; i < lines; ++i) logger.Log(6, "%s", message);
  const double seconds = Seconds(start);
  logger.Cleanup();
  std::filesystem::remove(path);
  return static_cast<double>(lines) / seconds;
}

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
  const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
  const std::string log_path = (folder / "bench_logger.log").string();
  const std::string plain_path = (folder / "bench_plain.log").string();
  const char* message = "Id:0042\t1234\tSent open notification for 10.0.0.5:50123 -> 192.0.2.7:443 session 3";
  // The baseline writes what the logger writes per line (stamp, prefix, message, CR LF).
  const std::string line = std::string("03/05/21:09:07:03\tInformational\t") + message + "\r\n";

  // Alternating rounds, best of each, so that disk write-back and other load on the
  // machine fall on both sides alike.
  constexpr int kRounds = 5;
  double plain_rate = 0;
  double logger_rate = 0;
  for (int round = 0; round < kRounds; ++round) {
    plain_rate = std::max(plain_rate, PlainRate(plain_path, line, lines));
    logger_rate = std::max(logger_rate, LoggerRate(log_path, message, lines));
  }
  if (plain_rate == 0 || logger_rate == 0) return 1;
  std::printf("lines per round: %ld, rounds: %d (best of each)\n", lines, kRounds);
  std::printf("fwrite+fflush: %.0f lines/s\n", plain_rate);
  std::printf("ZRLogger file target: %.0f lines/s\n", logger_rate);
  std::printf("ratio: %.1f%% (goal: at least 80%%)\n", 100.0 * logger_rate / plain_rate);
  return 0;
}
