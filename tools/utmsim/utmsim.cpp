// utmsim: stands in for the appliance. Decodes every datagram of the agent with the
// project's parser, prints it as one JSON line and answers as its options say.
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agent/messaging/ProtocolParser.h"
#include "agent/messaging/Wire.h"
#include "config/DesCipher.h"
#include "config/KestavoConfig.h"
#include "config/SecretCodec.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/host.h"
#include "platform/udp_socket.h"
#include "tools/utmsim/Options.h"

namespace {

// The SIGINT and SIGTERM handler sets it and the main loop reads it. volatile sig_atomic_t is the
// type a handler may write and the loop is sure to see change.
volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

constexpr uint32_t kPollMs = 200;               // how often the stop flag is looked at
// Pings, resets and source-count requests take ids upward from here, one each.
constexpr uint32_t kFirstOwnRequestId = 0x10000; // ids of pings and resets we start
// 8 << 20 is 8,388,608 bytes, which is asked of the system; the system may grant less.
constexpr int kReceiveBufferBytes = 8 << 20;     // room for a burst of about 10,000 datagrams

// One JSON object, built key by key.
class JsonLine {
 public:
  JsonLine& Text(const char* key, const std::string& value) {
    Key(key);
    m_text += '"';
    for (unsigned char c : value) {
      if (c == '"' || c == '\\') {
        m_text += '\\';
        m_text += static_cast<char>(c);
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
        m_text += escaped;
      } else {
        m_text += static_cast<char>(c);
      }
    }
    m_text += '"';
    return *this;
  }
  JsonLine& Number(const char* key, double value) {
    Key(key);
    char number[32];
    // %.10g prints integers of up to ten digits exactly, so every 32-bit request id and every port
    // shows as plain digits (4500 as 4500).
    std::snprintf(number, sizeof(number), "%.10g", value);
    m_text += number;
    return *this;
  }
  JsonLine& Bool(const char* key, bool value) {
    Key(key);
    m_text += value ? "true" : "false";
    return *this;
  }
  // Inserts JSON that is already built, such as an address list or a nested object, without
  // escaping.
  JsonLine& Raw(const char* key, const std::string& json) {
    Key(key);
    m_text += json;
    return *this;
  }
  // Flushed by the main loop whenever no datagram is waiting, so a reader never waits
  // for a line while bursts are still cheap to print.
  void Print() { std::fputs((m_text + "}\n").c_str(), stdout); }

 private:
  // m_text holds only "{" until the first key, so every later key is preceded by a comma.
  void Key(const char* key) {
    m_text += m_text.size() > 1 ? ",\"" : "\"";
    m_text += key;
    m_text += "\":";
  }
  // Print adds the closing brace to a copy and leaves this text as it was.
  std::string m_text = "{";
};

std::string IpList(const std::vector<uint32_t>& addresses) {
  std::string json = "[";
  for (size_t i = 0; i < addresses.size(); ++i) {
    json += (i != 0 ? ",\"" : "\"") + platform::IPv4ToText(addresses[i]) + "\"";
  }
  return json + "]";
}

// What the parser keeps no copy of: which name element carried the domain, and the
// ping response's version text.
struct ElementExtras {
  bool server_name = false;
  std::string version;
};

// Decrypts its own copy of the datagram and walks the elements to recover what the parser does not
// keep. The bytes after the init block are copied; when the first byte is non-zero they are
// decrypted in place with CBC, using the leading DesBlock bytes as the IV. Datagrams too short for
// any element, or longer than the receive buffer, give empty extras.
ElementExtras WalkElements(const uint8_t* data, size_t length, const DesKeySchedule& schedule) {
  ElementExtras extras;
  if (length <= wire::kElementsOffset || length > wire::kReceiveBufferSize) return extras;
  std::array<uint8_t, wire::kReceiveBufferSize> work{};
  const size_t available = length - wire::kInitBlockSize;
  std::memcpy(work.data(), data + wire::kInitBlockSize, available);
  if (data[0] != 0) {
    DesBlock iv;
    std::memcpy(iv.data(), data, iv.size());
    DesCbcDecrypt(schedule, iv, work.data(), work.data(), available);
  }
  // The element area ends where the header's 16-bit length says, clamped to the bytes actually
  // received.
  size_t end = wire::kHeaderSize + wire::GetU16(work.data() + 2);
  if (end > available) end = available;
  for (size_t at = wire::kHeaderSize; at + wire::kElementHeaderSize <= end;) {
    const uint16_t type = wire::GetU16(work.data() + at);
    const uint16_t size = wire::GetU16(work.data() + at + 2);
    const size_t value = at + wire::kElementHeaderSize;
    // An element whose value would run past the end stops the walk; the elements before it still
    // count.
    if (value + size > end) break;
    if (type == TLV_SERVER_NAME) extras.server_name = true;
    // Whichever of the server and domain name elements comes last decides the output key.
    if (type == TLV_DOMAIN_NAME) extras.server_name = false;
    if (type == TLV_PING) extras.version.assign(reinterpret_cast<const char*>(work.data() + value), size);
    at = value + size;
  }
  return extras;
}

// Checked in priority order. A datagram carrying both a ping and a session id counts as
// ping-response, and one with neither user name nor session id counts as other.
const char* KindOf(const CKestavoProtocolParser& p) {
  if (p.IsSeen(TLV_RESET)) return "reset";
  if (p.IsSeen(TLV_PING)) return "ping-response";
  if (p.IsSeen(TLV_LOGGED_OUT)) return "logoff";
  if (p.IsSeen(TLV_USER_NAME) || p.IsSeen(TLV_SESSION_ID)) return "notification";
  return "other";
}

class Simulator {
 public:
  explicit Simulator(const utmsim::Options& options) : m_options(options) {}

  // Binds and prints the listening line, then loops until a stop signal. Every datagram read is
  // handed to HandleDatagram, and stats lines are printed on schedule; the final stats line comes
  // after the loop.
  int Run() {
    uint32_t error = m_socket.Bind(m_options.listen.ip, m_options.listen.port);
    if (error != winerr::kSuccess) {
      std::fprintf(stderr, "utmsim: cannot listen on %s:%u (error %u)\n", m_options.listen.ip.c_str(),
                   m_options.listen.port, error);
      return 1;
    }
    // The granted size goes in the listening line, or 0 when it could not be set. A drop counter
    // the system refuses is only reported on stderr.
    const uint32_t granted = EnlargeReceiveBuffer();
    if (m_socket.EnableDropCount() != winerr::kSuccess) {
      std::fprintf(stderr, "utmsim: the system will not count the datagrams it drops (error %u)\n",
                   platform::GetLastError());
    }
    JsonLine()
        .Text("event", "listening")
        .Text("address", m_options.listen.ip)
        .Number("port", m_socket.LocalPort())
        .Number("receive_buffer", granted)
        .Print();
    m_started = Clock::now();
    auto next_stats = m_started + StatsInterval();
    std::vector<uint8_t> buffer(wire::kReceiveBufferSize * 2);
    while (g_stop == 0) {
      // Checked once per pass, so while the socket is idle a stats line can be late by up to
      // kPollMs.
      if (m_options.stats_every > 0 && Clock::now() >= next_stats) {
        PrintStats();
        next_stats += StatsInterval();
      }
      // A zero-timeout wait first tells whether a datagram is already queued. Only when none is
      // does output get flushed and the loop wait up to kPollMs; after an empty wait it goes round
      // to recheck the stop flag and the stats time.
      if (platform::WaitAny({&m_socket}, 0) != 0) {
        std::fflush(stdout);
        if (platform::WaitAny({&m_socket}, kPollMs) != 0) continue;
      }
      size_t size = 0;
      std::string from_ip;
      uint16_t from_port = 0;
      error = m_socket.ReceiveFrom(buffer.data(), buffer.size(), &size, &from_ip, &from_port);
      // A failed receive prints and counts an invalid line but never reaches AfterDatagram, so it
      // counts toward neither "datagrams" nor the ping and reset triggers.
      if (error != winerr::kSuccess) {
        JsonLine().Text("kind", "invalid").Text("from", from_ip).Number("error", error).Print();
        ++m_counts["invalid"];
        continue;
      }
      HandleDatagram(buffer.data(), size, from_ip, from_port);
    }
    PrintStats();
    std::fflush(stdout);
    return 0;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // With no --stats-every the interval falls back to one second, which the loop then never uses
  // because it checks stats_every first.
  std::chrono::steady_clock::duration StatsInterval() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        m_options.stats_every > 0 ? m_options.stats_every : 1.0));
  }

  // Bursts of notifications outrun printing them; a larger queue keeps them from being
  // dropped before they are read. Best effort: without administrator rights the system
  // caps the size. Returns the bytes granted (0 when unknown).
  uint32_t EnlargeReceiveBuffer() {
    uint32_t granted = 0;
    if (m_socket.SetReceiveBufferSize(kReceiveBufferBytes, &granted) != winerr::kSuccess) return 0;
    if (granted < kReceiveBufferBytes) {
      std::fprintf(stderr, "utmsim: receive buffer of %u bytes (asked for %d)\n", granted, kReceiveBufferBytes);
    }
    return granted;
  }

  // Records the sender, picks the reply address (--agent, else this sender), prints one line for
  // the datagram and answers notifications and logoffs. Datagrams the parser rejects are printed
  // as invalid but still counted by AfterDatagram.
  void HandleDatagram(const uint8_t* data, size_t size, const std::string& from_ip, uint16_t from_port) {
    m_lastSender = {from_ip, from_port};
    const utmsim::Endpoint to = m_options.agent ? *m_options.agent : m_lastSender;
    CKestavoProtocolParser p;
    const std::string from = from_ip + ":" + std::to_string(from_port);
    if (p.Parse(data, size, "") != winerr::kSuccess) {
      ++m_counts["invalid"];
      JsonLine().Text("kind", "invalid").Text("from", from).Number("length", static_cast<double>(size)).Print();
      AfterDatagram(to);
      return;
    }
    const char* kind = KindOf(p);
    ++m_counts[kind];
    // The extras are decoded with the same wire key schedule the parser took from the
    // configuration.
    const ElementExtras extras = WalkElements(data, size, p.m_Config.m_WireSchedule);
    JsonLine line;
    // "encrypted" follows the first byte, the same test WalkElements makes before decrypting.
    line.Text("kind", kind).Text("from", from).Number("request_id", p.m_RequestId).Bool("encrypted", data[0] != 0);
    if (p.IsSeen(TLV_USER_NAME)) line.Text("user", p.m_UserName);
    if (p.IsSeen(TLV_DOMAIN_NAME) || p.IsSeen(TLV_SERVER_NAME)) line.Text(extras.server_name ? "server" : "domain", p.m_DomainName);
    if (p.HasValue(TLV_PROT_OP)) {
      line.Text("protocol", wire::ProtocolName(p.m_Protocol)).Text("op", wire::OperationName(p.m_Op));
    }
    if (p.HasValue(TLV_PORT)) line.Number("port", p.m_Port);
    // The list appears when the count element was seen, even if it held no addresses, and is then
    // printed as [].
    if (p.IsSeen(TLV_NUM_IPS) || !p.m_IPList.empty()) line.Raw("ips", IpList(p.m_IPList));
    if (p.HasValue(TLV_DEST_IP)) line.Text("dest_ip", platform::IPv4ToText(p.m_DestIP));
    if (p.HasValue(TLV_DEST_PORT)) line.Number("dest_port", p.m_DestPort);
    if (p.HasValue(TLV_SESSION_ID)) {
      line.Number("session_id", p.m_SessionId).Text("connection_type", p.m_NonUser ? "non-user" : "user");
    }
    if (p.IsSeen(TLV_LOGGED_OUT)) line.Bool("logged_out", true);
    if (p.IsSeen(TLV_PING)) line.Text("version", extras.version);

    const std::string kind_text = kind;
    if (kind_text == "notification" || kind_text == "logoff") {
      ++m_notifications;
      // The source-count request goes out before the answer, and only at the first notification or
      // logoff.
      if (m_notifications == 1 && m_options.source_count != 0) SendSourceCount(to);
      line.Text("answer", Answer(p, to));
    }
    line.Print();
    AfterDatagram(to);
  }

  // Answers one notification; returns what was done.
  std::string Answer(const CKestavoProtocolParser& p, const utmsim::Endpoint& to) {
    uint8_t buffer[wire::kSmallMessageBufferSize];
    CDatagramWriter out(buffer, sizeof(buffer));
    out.WriteInitBlock(false, nullptr);
    out.WriteHeader(MSG_RESPONSE, p.m_RequestId);
    std::string answer;
    if (m_unknownSent < m_options.unknown_session) {
      ++m_unknownSent;
      out.WriteU8(TLV_ERROR_INDICATION, TLV_ERR_UNKNOWN_SESSION_ID);
      // The request's elements go back so the agent can rebuild it.
      if (p.HasValue(TLV_PROT_OP)) out.WriteU8(TLV_PROT_OP, static_cast<uint8_t>(p.m_Op << 4 | p.m_Protocol));
      if (p.HasValue(TLV_PORT)) out.WriteU16(TLV_PORT, p.m_Port);
      for (uint32_t ip : p.m_IPList) out.WriteU32(TLV_IP, ip);
      if (p.HasValue(TLV_DEST_IP)) out.WriteU32(TLV_DEST_IP, p.m_DestIP);
      if (p.HasValue(TLV_DEST_PORT)) out.WriteU16(TLV_DEST_PORT, p.m_DestPort);
      answer = "unknown-session";
    } else if (!m_exclusionsSent && (m_options.exclude_subnet || m_options.exclude_range)) {
      m_exclusionsSent = true;
      out.WriteU8(TLV_ERROR_INDICATION, TLV_ERR_DEST_ROUTE_LOCAL);
      if (m_options.exclude_subnet) WritePair(out, TLV_SUBNET, *m_options.exclude_subnet);
      if (m_options.exclude_range) WritePair(out, TLV_IP_RANGE, *m_options.exclude_range);
      answer = "route-local";
    } else if (utmsim::Acknowledges(m_options.ack_fraction, ++m_ackCandidates)) {
      answer = "ack";
    } else {
      // Nothing is sent when the fraction skips this notification.
      return "none";
    }
    // Any reply that is sent echoes the session element when the request carried one.
    if (p.HasValue(TLV_SESSION_ID)) out.WriteSessionId(p.m_NonUser, p.m_SessionId);
    out.FinishLength();
    SendTo(buffer, out.Size(), to);
    return answer;
  }

  // Packs the pair into one 8-byte element as two 32-bit values: network then mask, or first then
  // last.
  static void WritePair(CDatagramWriter& out, uint16_t type, const std::pair<uint32_t, uint32_t>& pair) {
    uint8_t value[8];
    wire::PutU32(value, pair.first);
    wire::PutU32(value + 4, pair.second);
    out.WriteBytes(type, value, sizeof(value));
  }

  // Counts every datagram handled, parsed or not. The ping and reset each fire once, on the exact
  // count, and when both counts match the same datagram the ping goes first.
  void AfterDatagram(const utmsim::Endpoint& to) {
    ++m_received;
    if (m_options.ping_after != 0 && m_received == m_options.ping_after) SendRequest(TLV_PING, "ping", to);
    if (m_options.reset_after != 0 && m_received == m_options.reset_after) SendRequest(TLV_RESET, "reset", to);
  }

  // Ids come from one counter, shared with SendSourceCount, that starts at kFirstOwnRequestId.
  void SendRequest(uint16_t element, const char* what, const utmsim::Endpoint& to) {
    uint8_t buffer[wire::kSmallMessageBufferSize];
    CDatagramWriter out(buffer, sizeof(buffer));
    out.WriteInitBlock(false, nullptr);
    const uint32_t id = m_nextRequestId++;
    out.WriteHeader(MSG_REQUEST, id);
    out.WriteEmpty(element);
    out.FinishLength();
    SendTo(buffer, out.Size(), to);
    JsonLine().Text("event", "sent").Text("kind", what).Number("request_id", id).Print();
  }

  void SendSourceCount(const utmsim::Endpoint& to) {
    uint8_t buffer[wire::kSmallMessageBufferSize];
    CDatagramWriter out(buffer, sizeof(buffer));
    out.WriteInitBlock(false, nullptr);
    const uint32_t id = m_nextRequestId++;
    out.WriteHeader(MSG_REQUEST, id);
    out.WriteU32(TLV_SOURCE_COUNT, m_options.source_count);
    out.FinishLength();
    SendTo(buffer, out.Size(), to);
    JsonLine().Text("event", "sent").Text("kind", "source-count").Number("request_id", id).Number("count", m_options.source_count).Print();
  }

  void SendTo(const uint8_t* data, size_t size, const utmsim::Endpoint& to) {
    const uint32_t error = m_socket.SendTo(data, size, to.ip, to.port);
    if (error != winerr::kSuccess) {
      std::fprintf(stderr, "utmsim: sending to %s:%u failed (error %u)\n", to.ip.c_str(), to.port, error);
    }
  }

  // Each kind's rate is its count divided by the seconds since Run started, to one decimal.
  // std::map prints the kinds in alphabetical order, and "dropped" is whatever the socket's drop
  // counter last reported.
  void PrintStats() {
    const double elapsed = std::chrono::duration<double>(Clock::now() - m_started).count();
    std::string received = "{", rates = "{";
    for (const auto& [kind, count] : m_counts) {
      char rate[32];
      std::snprintf(rate, sizeof(rate), "%.1f", elapsed > 0 ? static_cast<double>(count) / elapsed : 0.0);
      received += (received.size() > 1 ? ",\"" : "\"") + kind + "\":" + std::to_string(count);
      rates += (rates.size() > 1 ? ",\"" : "\"") + kind + "\":" + rate;
    }
    JsonLine()
        .Text("event", "stats")
        .Number("elapsed_s", elapsed)
        .Number("datagrams", static_cast<double>(m_received))
        .Number("dropped", static_cast<double>(m_socket.DroppedDatagrams()))
        .Raw("received", received + "}")
        .Raw("per_second", rates + "}")
        .Print();
  }

  // Held by reference, so the options given to the constructor must outlive the simulator; main
  // keeps them until Run returns.
  const utmsim::Options& m_options;
  platform::UdpSocket m_socket;
  utmsim::Endpoint m_lastSender;
  Clock::time_point m_started;
  std::map<std::string, uint64_t> m_counts;  // datagrams per kind
  // Counts the datagrams handled; the --ping-after and --reset-after triggers compare against this
  // count.
  uint64_t m_received = 0;
  // Counts notifications and logoffs; the first one triggers the source-count request.
  uint64_t m_notifications = 0;
  // Counts the notifications that reached the acknowledgement step; this is the k passed to
  // Acknowledges.
  uint64_t m_ackCandidates = 0;
  uint32_t m_unknownSent = 0;
  bool m_exclusionsSent = false;
  uint32_t m_nextRequestId = kFirstOwnRequestId;
};

}  // namespace

// Exits with 2 for a bad command line and 0 after --help; otherwise it returns Run's status, which
// is 1 when the address cannot be bound.
int main(int argc, char** argv) {
  std::string error;
  const std::optional<utmsim::Options> options =
      utmsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "utmsim: %s\n\n%s", error.c_str(), utmsim::kHelpText);
    return 2;
  }
  if (options->help) {
    std::fputs(utmsim::kHelpText, stdout);
    return 0;
  }

  // The parser takes its key from the current configuration, as the agent's does.
  CKestavoConfigBase& config = CurrentConfig();
  // ParseOptions refuses an empty secret and the default is non-empty, so back() always has a
  // character. Text ending in '=' is decoded first.
  config.m_SecKey = options->secret.back() == '=' ? DecodeSecret(options->secret) : options->secret;
  config.DeriveWireKey();

  // The zero-filled flags leave SA_RESTART unset. The handler only sets g_stop, which the loop
  // notices on its next pass.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Simulator simulator(*options);
  return simulator.Run();
}
