// Command line of utmsim, the appliance simulator used by tests, the demo and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace utmsim {

struct Endpoint {
  std::string ip;
  uint16_t port = 0;
};

struct Options {
  Endpoint listen;                 // --listen IP:PORT (required)
  std::optional<Endpoint> agent;   // --agent IP:PORT; default: the sender of each datagram
  std::string secret = "E7D90F68"; // --secret: hexadecimal key text, or the stored form ending in '='
  double ack_fraction = 1.0;       // --ack all|none|FRACTION
  uint32_t unknown_session = 0;    // --unknown-session N: first N notifications answered "Unknown SessionID"
  std::optional<std::pair<uint32_t, uint32_t>> exclude_subnet;  // network, mask (host order)
  std::optional<std::pair<uint32_t, uint32_t>> exclude_range;   // first, last (host order)
  uint32_t ping_after = 0;         // --ping-after N: ping once after the Nth datagram (0: never)
  uint32_t reset_after = 0;        // --reset-after N: reset once after the Nth datagram (0: never)
  uint32_t source_count = 0;       // --source-count N: sent at the first notification (0: never)
  double stats_every = 0;          // --stats-every SECONDS (0: only the final line)
  bool help = false;
};

// Parses argv[1..]; on error returns nothing and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

// "10.1.0.0/16" or "10.1.0.0/255.255.0.0"; "192.168.1.10-192.168.1.20".
bool ParseSubnet(const std::string& text, uint32_t* network, uint32_t* mask);
bool ParseRange(const std::string& text, uint32_t* first, uint32_t* last);
bool ParseEndpoint(const std::string& text, Endpoint* out);

// Whether the kth notification (1-based) is acknowledged under `fraction` (0..1): spread
// evenly, so 0.5 acknowledges every second one.
bool Acknowledges(double fraction, uint64_t k);

extern const char* const kHelpText;

}  // namespace utmsim
