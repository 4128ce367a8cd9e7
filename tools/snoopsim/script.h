// What snoopsim answers the agent's requests with: the lines of a script file or a
// synthetic stream of open and cleanup records.
//
// Script lines (blank lines and text after '#' are ignored):
//   KIND PROTOCOL LOCAL [REMOTE [PID [SESSION [SID]]]]   one record
//       KIND open | cleanup | number;  PROTOCOL tcp | udp | number;  LOCAL and REMOTE
//       a.b.c.d:port;  SID text like S-1-22-1-1000, or '-' for none (the default)
//   replay begin   the record that begins the driver's replay of what is open (kind 2)
//   replay end     the record that ends it (kind 3)
//   lost N         the record that says the driver lost N events (kind 4)
//   status CODE    a completion with that error status and no record
//   short N        a completion whose record is only N bytes long
//   close          close the channel instead of answering
//   sleep MS       wait MS milliseconds before the next answer
//   batch N        the next N lines, all records, complete one request together (as many
//                  of them as it asks for; the rest go on to the next). Other lines complete
//                  a request each
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/intake/SnoopRecord.h"

namespace snoopsim {

struct Action {
  enum class Type { Record, Status, Short, Close, Sleep };
  Type type = Type::Record;
  SnoopRecord record;  // Record; Short: the record cut to `value` bytes
  uint32_t value = 0;  // Status: the code; Short: the byte count; Sleep: milliseconds
  bool joins_previous = false;  // Record: may share the previous record's completion
};

// Parses a whole script. Each open is given a new file object and a cleanup of the same
// local endpoint and protocol repeats it, as the driver does. False with
// "line N: reason" in *error when a line is malformed.
[[nodiscard]] bool ParseScript(std::string_view text, std::vector<Action>* out, std::string* error);

// The index-th synthetic record: an open and then its cleanup for each endpoint in turn.
[[nodiscard]] SnoopRecord SyntheticRecord(uint64_t index);

// The bytes of one completion for the action: u32 status, then the record bytes. (Records
// that share a completion: driverserver::CompletionPacket.)
[[nodiscard]] std::vector<uint8_t> CompletionPacket(const Action& action);

// One line for --verbose: "open tcp 10.0.0.5:50123 -> 192.0.2.7:443 pid 4242 session 3 S-1-22-1-1000".
[[nodiscard]] std::string Describe(const Action& action);

[[nodiscard]] bool ParseEndpoint(std::string_view text, uint32_t* ip, uint16_t* port);
[[nodiscard]] std::string FormatEndpoint(uint32_t ip, uint16_t port);

}  // namespace snoopsim
