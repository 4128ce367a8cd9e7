/*
 * Turns utmsim's command-line words into an Options value, and holds the help text printed for
 * --help or after a bad command line. ParseOptions walks the arguments in pairs and hands each
 * value to a small parser. ParseEndpoint, ParseSubnet and ParseRange build on
 * platform::ParseDottedQuad, while ParseCount and ParseNumber read whole unsigned and finite
 * decimal values. Acknowledges is the pure rule the simulator uses to pick which notifications get
 * an acknowledgement.
 */
#include "tools/utmsim/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/dotted_quad.h"

namespace utmsim {

// Printed to stdout for --help and to stderr after the parse error; the tests check that every
// option name appears in it.
const char* const kHelpText =
    "utmsim: appliance simulator. Receives the agent's datagrams, prints one JSON line per\n"
    "message on standard output and answers as the options say.\n"
    "\n"
    "  --listen IP:PORT          address and port to listen on (required), e.g. 127.0.0.2:4500;\n"
    "                            the agent must use the same port on another address\n"
    "  --agent IP:PORT           where replies, pings and resets go (default: the sender of\n"
    "                            each datagram)\n"
    "  --secret TEXT             shared secret, hexadecimal (default E7D90F68), or its stored\n"
    "                            form ending in '='\n"
    "  --ack all|none|FRACTION   acknowledge every notification (default), none, or a\n"
    "                            fraction such as 0.5 spread evenly\n"
    "  --unknown-session N       answer the first N notifications with \"Unknown SessionID\"\n"
    "                            (the request's elements echoed, so the agent resends)\n"
    "  --exclude-subnet NET/LEN  answer the first notification with \"Destination route is\n"
    "                            Local\" and this subnet (10.1.0.0/16 or 10.1.0.0/255.255.0.0)\n"
    "  --exclude-range A-B       the same with an address range (192.168.1.10-192.168.1.20)\n"
    "  --ping-after N            send one ping after the Nth datagram received\n"
    "  --reset-after N           send one reset request after the Nth datagram received\n"
    "  --source-count N          ask for N source ports when the first notification arrives\n"
    "  --stats-every SECONDS     print a stats line this often (a final one is always printed)\n"
    "  --help                    this text\n"
    "\n"
    "Acknowledgements echo the session id element so the agent marks the session known.\n"
    "Output lines: {\"event\":\"listening\",...} once (with the \"receive_buffer\" granted), then\n"
    "one line per datagram with \"kind\" (notification, logoff, reset, ping-response, other,\n"
    "invalid), \"request_id\" and every element decoded, and {\"event\":\"stats\",...} lines\n"
    "(\"dropped\": datagrams the full receive buffer lost, as told with the last one read).\n"
    "SIGINT or SIGTERM stops it.\n";

namespace {
// Accepts only a whole decimal number from 0 to 4294967295 with nothing after it. A leading '-' is
// refused up front because strtoul would otherwise accept it and wrap the value, so "-1" never
// becomes a huge count.
bool ParseCount(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // errno catches overflow past unsigned long, *end rejects trailing text such as "3x", and the
  // bound matters where unsigned long is 64 bits.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// Reads a finite floating value with no trailing text; infinity and NaN are refused so the
// callers' range checks stay meaningful.
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return false;
  *out = value;
  return true;
}
}  // namespace

bool ParseEndpoint(const std::string& text, Endpoint* out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  uint32_t address = 0, port = 0;
  const std::string ip = text.substr(0, colon);
  if (!platform::ParseDottedQuad(ip, &address) || !ParseCount(text.substr(colon + 1), &port) || port > 0xFFFF) return false;
  out->ip = ip;
  out->port = static_cast<uint16_t>(port);
  return true;
}

// The part after the slash is tried first as a dotted mask, and only then as a prefix length from
// 0 to 32.
bool ParseSubnet(const std::string& text, uint32_t* network, uint32_t* mask) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || !platform::ParseDottedQuad(text.substr(0, slash), network)) return false;
  const std::string tail = text.substr(slash + 1);
  uint32_t bits = 0;
  if (platform::ParseDottedQuad(tail, mask)) return true;
  if (!ParseCount(tail, &bits) || bits > 32) return false;
  *mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
  return true;
}

// Splits at the first dash, and both halves must be dotted quads.
bool ParseRange(const std::string& text, uint32_t* first, uint32_t* last) {
  const size_t dash = text.find('-');
  return dash != std::string::npos && platform::ParseDottedQuad(text.substr(0, dash), first) &&
         platform::ParseDottedQuad(text.substr(dash + 1), last);
}

// The kth notification is acknowledged when floor(k*fraction) steps up from floor((k-1)*fraction),
// so exactly floor(n*fraction) of the first n are acknowledged. With 0.25, k=3 gives 0 against 0
// (no) and k=4 gives 1 against 0 (yes). Below a fraction of 1, k of 0 is never acknowledged.
bool Acknowledges(double fraction, uint64_t k) {
  if (fraction >= 1.0) return true;
  if (fraction <= 0.0 || k == 0) return false;
  return std::floor(static_cast<double>(k) * fraction) > std::floor(static_cast<double>(k - 1) * fraction);
}

// Each option except --help consumes the following argument as its value, and a later repeat of an
// option overwrites the earlier one. --help needs no value and lifts the --listen requirement.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  bool have_listen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    // This is a word at the end with no value after it. Words beginning with "--" are reported as
    // missing a value, anything else as an unknown argument.
    if (i + 1 >= args.size()) {
      *error = name.rfind("--", 0) == 0 ? "missing value for " + name : "unknown argument " + name;
      return std::nullopt;
    }
    const std::string& value = args[++i];
    bool ok = true;
    if (name == "--listen") {
      ok = ParseEndpoint(value, &o.listen);
      // have_listen records success; a failed --listen returns below anyway.
      have_listen = ok;
    } else if (name == "--agent") {
      Endpoint agent;
      ok = ParseEndpoint(value, &agent);
      o.agent = agent;
    } else if (name == "--secret") {
      ok = !value.empty();
      // The secret is kept as typed, in either form, and main decodes it. The non-empty check here
      // is what lets main look at its last character.
      o.secret = value;
    } else if (name == "--ack") {
      if (value == "all") {
        o.ack_fraction = 1.0;
      } else if (value == "none") {
        o.ack_fraction = 0.0;
      } else {
        // Anything other than all or none must read as a number from 0 to 1 inclusive, so "1.5"
        // and "some" are refused.
        ok = ParseNumber(value, &o.ack_fraction) && o.ack_fraction >= 0.0 && o.ack_fraction <= 1.0;
      }
    } else if (name == "--unknown-session") {
      ok = ParseCount(value, &o.unknown_session);
    } else if (name == "--exclude-subnet") {
      std::pair<uint32_t, uint32_t> subnet;
      ok = ParseSubnet(value, &subnet.first, &subnet.second);
      o.exclude_subnet = subnet;
    } else if (name == "--exclude-range") {
      std::pair<uint32_t, uint32_t> range;
      ok = ParseRange(value, &range.first, &range.second);
      o.exclude_range = range;
    } else if (name == "--ping-after") {
      ok = ParseCount(value, &o.ping_after);
    } else if (name == "--reset-after") {
      ok = ParseCount(value, &o.reset_after);
    } else if (name == "--source-count") {
      ok = ParseCount(value, &o.source_count);
    } else if (name == "--stats-every") {
      ok = ParseNumber(value, &o.stats_every) && o.stats_every >= 0;
    } else {
      *error = "unknown option " + name;
      return std::nullopt;
    }
    // A value its parser rejects ends the parse, and the message names both the option and the
    // value.
    if (!ok) {
      *error = "bad value for " + name + ": " + value;
      return std::nullopt;
    }
  }
  // An error here means neither --listen nor --help was given.
  if (!have_listen && !o.help) {
    *error = "--listen IP:PORT is required";
    return std::nullopt;
  }
  return o;
}

}  // namespace utmsim
