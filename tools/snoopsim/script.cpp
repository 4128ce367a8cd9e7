/*
 * Turns snoopsim script text into a list of Actions, builds the synthetic open and cleanup
 * records, and encodes or describes one Action as a completion. ParseScript cuts the text into
 * lines, strips comments, splits each line with Words and dispatches on the first word. Record
 * lines go through ParseRecord and ParseEndpoint, and ParseScript hands out file objects so that a
 * cleanup repeats the value of its open. A "batch" line sets a counter that marks the records
 * after it as joins_previous. CompletionPacket leaves the byte layout to
 * driverserver::CompletionPacket, and FormatEndpoint prints what ParseEndpoint reads.
 */
#include "tools/snoopsim/script.h"

#include <charconv>
#include <map>
#include <tuple>

#include "tools/driver_server/DriverServer.h"

namespace snoopsim {
namespace {

// ParseScript and SyntheticRecord count file objects up from here in steps of kFileObjectStep;
// ShortRecordSource takes the value one step below, so it never equals one they hand out.
constexpr uint64_t kFirstFileObject = 0xFFFF800000001000ull;
constexpr uint64_t kFileObjectStep = 0x30;
constexpr uint32_t kUdp = SNOOP_PROTOCOL_UDP;

// Reads decimal, or hex after a "0x" prefix, and fails unless the whole text is used. "0x" alone
// is read in base 10 and fails at the 'x'. A value too big for T fails with result_out_of_range,
// so "65536" is refused for a uint16_t port.
template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Runs of spaces, tabs and carriage returns act as one separator and yield no empty words;
// treating '\r' as a separator is what lets "sleep 250\r\n" parse.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(" \t\r", pos);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    pos = end;
  }
  return words;
}

// The record every "short" line cuts down.
SnoopRecord ShortRecordSource() {
  SnoopRecord r;
  r.protocol = 1;
  r.local_ip = 0x0A090909;
  r.local_port = 9999;
  r.remote_ip = 0xC0000201;
  r.remote_port = 80;
  r.process_id = 1;
  r.session_id = 1;
  // One step below kFirstFileObject, so this record's file object never collides with a scripted
  // or synthetic one.
  r.file_object = kFirstFileObject - kFileObjectStep;
  (void)SnoopSid::FromText("S-1-22-1-1000", &r.owner_sid);
  return r;
}

bool ParseRecord(const std::vector<std::string_view>& w, SnoopRecord* r, std::string* why) {
  if (w.size() < 3 || w.size() > 7) {
    *why = "expected KIND PROTOCOL LOCAL [REMOTE [PID [SESSION [SID]]]]";
    return false;
  }
  if (w[0] == "open") {
    r->kind = SNOOP_OPEN_ADDRESS;
  } else if (w[0] == "cleanup") {
    r->kind = SNOOP_CLEANUP_ADDRESS;
  } else if (!ParseNumber(w[0], &r->kind)) {
    *why = "unknown kind '" + std::string(w[0]) + "'";
    return false;
  }
  if (w[1] == "tcp") {
    r->protocol = SNOOP_PROTOCOL_TCP;
  } else if (w[1] == "udp") {
    r->protocol = kUdp;
  } else if (!ParseNumber(w[1], &r->protocol)) {
    *why = "unknown protocol '" + std::string(w[1]) + "'";
    return false;
  }
  // REMOTE is parsed only when a fourth word is present.
  if (!ParseEndpoint(w[2], &r->local_ip, &r->local_port) ||
      (w.size() > 3 && !ParseEndpoint(w[3], &r->remote_ip, &r->remote_port))) {
    *why = "bad address, expected a.b.c.d:port";
    return false;
  }
  if ((w.size() > 4 && !ParseNumber(w[4], &r->process_id)) || (w.size() > 5 && !ParseNumber(w[5], &r->session_id))) {
    *why = "bad process or session id";
    return false;
  }
  // A SID of "-" leaves owner_sid as it was, that is, empty.
  if (w.size() > 6 && w[6] != "-" && !SnoopSid::FromText(w[6], &r->owner_sid)) {
    *why = "bad SID '" + std::string(w[6]) + "'";
    return false;
  }
  return true;
}

}  // namespace

bool ParseEndpoint(std::string_view text, uint32_t* ip, uint16_t* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !ParseNumber(text.substr(colon + 1), port)) return false;
  std::string_view rest = text.substr(0, colon);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    size_t dot = rest.find('.');
    // The first three parts must end in a dot and the fourth must not, so "10.0.5" and "1.2.3.4.5"
    // both fail here.
    if ((i < 3) == (dot == std::string_view::npos)) return false;
    uint32_t octet = 0;
    std::string_view part = rest.substr(0, dot);
    if (part.size() > 3 || !ParseNumber(part, &octet) || octet > 255) return false;
    // Octets are shifted in from the left, so the first one ends up as the top byte of the
    // host-order value.
    value = (value << 8) | octet;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  *ip = value;
  return true;
}

std::string FormatEndpoint(uint32_t ip, uint16_t port) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
         "." + std::to_string(ip & 0xFF) + ":" + std::to_string(port);
}

bool ParseScript(std::string_view text, std::vector<Action>* out, std::string* error) {
  std::vector<Action> actions;
  // Maps (protocol, local ip, local port) to the file object of the open that is still unmatched,
  // so a later cleanup of that endpoint can repeat it.
  std::map<std::tuple<uint32_t, uint32_t, uint16_t>, uint64_t> open_endpoints;
  uint64_t next_file_object = kFirstFileObject;
  size_t line_number = 0;
  uint32_t batch_left = 0;  // records still to join the current "batch" line's completion
  // Stays false until the first record after a "batch" line is taken. That record therefore gets
  // joins_previous false and starts a new completion, and the records after it get true.
  bool batch_started = false;
  while (!text.empty()) {
    ++line_number;
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // A '#' anywhere cuts off the rest of the line. A line left blank still counts toward
    // line_number, so errors name the line as it appears in the file.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;

    Action a;
    std::string why;
    bool ok = true;
    if (w[0] == "status" || w[0] == "short" || w[0] == "sleep") {
      a.type = w[0] == "status" ? Action::Type::Status : w[0] == "short" ? Action::Type::Short : Action::Type::Sleep;
      ok = w.size() == 2 && ParseNumber(w[1], &a.value);
      // "short" is limited to kSnoopRecordBufferSize bytes, so "short 257" is refused.
      if (ok && a.type == Action::Type::Short && a.value > kSnoopRecordBufferSize) ok = false;
      if (ok && a.type == Action::Type::Short) a.record = ShortRecordSource();
      if (!ok) why = "expected '" + std::string(w[0]) + " NUMBER'" + (w[0] == "short" ? " of at most 256" : "");
    } else if (w[0] == "replay" || w[0] == "lost") {
      a.type = Action::Type::Record;
      if (w[0] == "replay") {
        ok = w.size() == 2 && (w[1] == "begin" || w[1] == "end");
        // On a malformed "replay" line the kind falls back to the end kind, but ok is false and
        // the action is dropped.
        a.record.kind = ok && w[1] == "begin" ? SNOOP_REPLAY_BEGIN : SNOOP_REPLAY_END;
        if (!ok) why = "expected 'replay begin' or 'replay end'";
      } else {
        a.record.kind = SNOOP_EVENTS_LOST;
        ok = w.size() == 2 && ParseNumber(w[1], &a.record.lost_events);
        if (!ok) why = "expected 'lost NUMBER'";
      }
    } else if (w[0] == "batch") {
      // A new "batch" line replaces whatever count was left from an earlier one and restarts the
      // grouping.
      ok = w.size() == 2 && ParseNumber(w[1], &batch_left) && batch_left > 0 && batch_left <= 64;
      batch_started = false;
      if (!ok) why = "expected 'batch N' with N from 1 to 64";
    } else if (w[0] == "close") {
      a.type = Action::Type::Close;
      ok = w.size() == 1;
      if (!ok) why = "'close' takes nothing";
    } else {
      a.type = Action::Type::Record;
      ok = ParseRecord(w, &a.record, &why);
      if (ok) {
        auto key = std::make_tuple(a.record.protocol, a.record.local_ip, a.record.local_port);
        auto found = open_endpoints.find(key);
        if (a.record.kind == SNOOP_CLEANUP_ADDRESS && found != open_endpoints.end()) {
          a.record.file_object = found->second;
          open_endpoints.erase(found);
        } else {
          a.record.file_object = next_file_object;
          next_file_object += kFileObjectStep;
          if (a.record.kind == SNOOP_OPEN_ADDRESS) open_endpoints[key] = a.record.file_object;
        }
      }
    }
    // Replay and lost lines are Record actions too, so they may join a batch. Status, short, sleep
    // and close lines inside the batch are errors. Blank lines and comment lines were skipped
    // above, so they use up none of the count.
    if (ok && batch_left > 0 && w[0] != "batch") {
      if (a.type != Action::Type::Record) {
        ok = false;
        why = "only records may complete a request together";
      } else {
        a.joins_previous = batch_started;
        batch_started = true;
        --batch_left;
      }
    }
    // Returning before the final move leaves *out exactly as the caller passed it.
    if (!ok) {
      *error = "line " + std::to_string(line_number) + ": " + why;
      return false;
    }
    // The batch line only sets state and adds no action of its own.
    if (w[0] == "batch") continue;
    actions.push_back(a);
  }
  *out = std::move(actions);
  return true;
}

SnoopRecord SyntheticRecord(uint64_t index) {
  const uint64_t endpoint = index / 2;
  SnoopRecord r;
  r.protocol = SNOOP_PROTOCOL_TCP;
  r.kind = index % 2 == 0 ? SNOOP_OPEN_ADDRESS : SNOOP_CLEANUP_ADDRESS;
  r.local_ip = 0x0A000005;  // 10.0.0.5
  r.local_port = static_cast<uint16_t>(20000 + endpoint % 40000);
  r.remote_ip = 0xC0000200 + static_cast<uint32_t>(1 + endpoint % 250);  // 192.0.2.x
  r.remote_port = 443;
  r.process_id = 1000 + endpoint % 5000;
  r.session_id = 1;
  r.file_object = kFirstFileObject + endpoint * kFileObjectStep;
  if (r.kind == SNOOP_OPEN_ADDRESS) (void)SnoopSid::FromText("S-1-22-1-1000", &r.owner_sid);
  return r;
}

std::vector<uint8_t> CompletionPacket(const Action& action) {
  // Only Record and Short actions carry a record; Close and Sleep would produce a bare status of
  // 0.
  const bool has_record = action.type == Action::Type::Record || action.type == Action::Type::Short;
  std::vector<uint8_t> packet = driverserver::CompletionPacket(
      action.type == Action::Type::Status ? action.value : 0, has_record ? &action.record : nullptr);
  // The first 4 bytes are the u32 status, so "short 20" gives 24 bytes whether the encoded record
  // was longer or shorter.
  if (action.type == Action::Type::Short) packet.resize(4 + action.value);  // cut, or padded with zeros
  return packet;
}

// Non-record actions are answered by the switch; Record actions fall through to the record kinds
// below.
std::string Describe(const Action& action) {
  switch (action.type) {
    case Action::Type::Status: return "status " + std::to_string(action.value);
    case Action::Type::Short: return "short record of " + std::to_string(action.value) + " bytes";
    case Action::Type::Close: return "close";
    case Action::Type::Sleep: return "sleep " + std::to_string(action.value) + " ms";
    case Action::Type::Record: break;
  }
  const SnoopRecord& r = action.record;
  if (r.kind == SNOOP_REPLAY_BEGIN) return "replay begin";
  if (r.kind == SNOOP_REPLAY_END) return "replay end";
  if (r.kind == SNOOP_EVENTS_LOST) return "lost " + std::to_string(r.lost_events);
  std::string kind = r.kind == SNOOP_OPEN_ADDRESS      ? "open"
                     : r.kind == SNOOP_CLEANUP_ADDRESS ? "cleanup"
                                                       : "kind " + std::to_string(r.kind);
  // Any record for which IsTcp() is false is labelled udp, including one with a numeric protocol
  // such as 17.
  std::string text = kind + (r.IsTcp() ? " tcp " : " udp ") + FormatEndpoint(r.local_ip, r.local_port) + " -> " +
                     FormatEndpoint(r.remote_ip, r.remote_port) + " pid " + std::to_string(r.process_id) +
                     " session " + std::to_string(r.session_id);
  if (!r.owner_sid.Empty()) text += " " + r.owner_sid.Text();
  return text;
}

}  // namespace snoopsim
