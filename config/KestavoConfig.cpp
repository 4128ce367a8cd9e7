#include "config/KestavoConfig.h"

#include <cassert>
#include <climits>
#include <cstdint>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "config/SecretStorageSettings.h"
#include "config/Utf8.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

constexpr unsigned kConfigFileMode = 0600;  // the file holds the shared secret
constexpr char kRoot[] = "KestavoConfig";

// The host information given to the last LoadCurrentConfig; none before the first.
platform::HostInfo*& LoadedHost() {
  static platform::HostInfo* host = nullptr;
  return host;
}

// Stateless: reads and replaces the files on disk.
platform::FileStore& DiskFiles() {
  static platform::DiskFileStore files;
  return files;
}

SecretStorage& ProcessSecretStorage() {
  static SecretStorage storage;
  return storage;
}

// The current configuration is a store on the default file holding the defaults.
class CurrentConfigRecord final : public CKestavoConfigBase {
 public:
  uint32_t Load() override {
    KestavoConfigXML store;
    store.Load();
    store.CopyTo(*this);
    return 0;
  }
  uint32_t Save() override {
    KestavoConfigXML store;
    return store.Save();
  }
};

CurrentConfigRecord& ProcessConfig() {
  static CurrentConfigRecord config;
  return config;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The element's text: all text below it, without surrounding white space; empty when
// the element is missing.
std::string NodeText(const pugi::xml_node& node) {
  std::string text;
  // Walked without recursion: a hostile file may nest elements very deeply.
  pugi::xml_node n = node.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    n = n == node ? pugi::xml_node() : n.next_sibling();
  }
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Signed decimal after optional blanks and sign, stopping at the first other character;
// out-of-range values saturate to the 32-bit limits, no digits give 0.
int32_t ToInt32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;  // saturated; keep consuming digits
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Files the parser read as UTF-16/32 (byte-order mark or zero bytes) or as ISO-8859-1
// (named in the declaration) were converted by it; a file it read as UTF-8 must be
// valid UTF-8 without zero bytes, as a conforming XML reader demands.
bool EncodingAcceptable(const std::string& data, pugi::xml_encoding encoding) {
  return encoding != pugi::encoding_utf8 || (data.find('\0') == std::string::npos && IsValidUtf8(data));
}

struct StringWriter final : pugi::xml_writer {
  std::string data;
  void write(const void* bytes, size_t size) override { data.append(static_cast<const char*>(bytes), size); }
};

}  // namespace

void CKestavoConfigBase::CopyFieldsFrom(const CKestavoConfigBase& other) {
  if (&other == this) return;
  m_bVerbose = other.m_bVerbose;
  m_bDmpKestavoPackets = other.m_bDmpKestavoPackets;
  m_bDmpUTMPackets = other.m_bDmpUTMPackets;
  m_QueueLimit = other.m_QueueLimit;
  m_Port = other.m_Port;
  m_IP = other.m_IP;
  m_BindIP = other.m_BindIP;
  m_SecKey = other.m_SecKey;
  m_Timeout = other.m_Timeout;
  m_Retries = other.m_Retries;
  m_MaxLogFileSize = other.m_MaxLogFileSize;
  m_MaxLogUTMFileSize = other.m_MaxLogUTMFileSize;
  m_WireKey = other.m_WireKey;
  m_WireSchedule = other.m_WireSchedule;
}

void CKestavoConfigBase::DeriveWireKey() {
  m_WireKey = HexPairKey(m_SecKey);
  DesMakeSchedule(m_WireKey, &m_WireSchedule);
}

KestavoConfigXML::KestavoConfigXML() : KestavoConfigXML(DefaultConfigPath()) {}

KestavoConfigXML::KestavoConfigXML(std::string path)
    : KestavoConfigXML(std::move(path), ProcessSecretStorage(), LoadedHost(), DiskFiles()) {}

KestavoConfigXML::KestavoConfigXML(std::string path, SecretStorage storage, platform::HostInfo& host)
    : KestavoConfigXML(std::move(path), std::move(storage), &host, DiskFiles()) {}

KestavoConfigXML::KestavoConfigXML(std::string path, SecretStorage storage, platform::HostInfo& host,
                                   platform::FileStore& files)
    : KestavoConfigXML(std::move(path), std::move(storage), &host, files) {}

KestavoConfigXML::KestavoConfigXML(std::string path, SecretStorage storage, platform::HostInfo* host,
                                   platform::FileStore& files)
    : m_Path(std::move(path)), m_Storage(std::move(storage)), m_Host(host), m_Files(&files) {
  CopyFieldsFrom(ProcessConfig());
}

void KestavoConfigXML::CopyTo(CKestavoConfigBase& target) const { target.CopyFieldsFrom(*this); }

uint32_t KestavoConfigXML::Load() {
  // A store made with the path only before any LoadCurrentConfig has no host information
  // for an empty BIND_IP: a caller's mistake, refused whatever the file holds.
  assert(m_Host != nullptr && "LoadCurrentConfig first, or give the store a host");
  if (m_Host == nullptr) return winerr::kNotReady;
  std::string data;
  if (m_Files->Read(m_Path, &data) != 0) return 0;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!parsed || !EncodingAcceptable(data, parsed.encoding)) return 0;
  // A well-formed document has exactly one root element.
  size_t roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) roots += n.type() == pugi::node_element;
  if (roots != 1) return 0;

  pugi::xml_node root = doc.child(kRoot);
  auto text = [&](const char* name) { return NodeText(root.child(name)); };
  const std::string port = text("PORT"), ip = text("IP"), retries = text("RETRIES"), verbose = text("VERBOSE"),
                    dump_agent = text("DmpKestavoPackets"), dump_utm = text("DmpUTMPackets"),
                    bind_text = text("BIND_IP"), secret = text("SEC_KEY"), timeout = text("TIMEOUT"),
                    max_log = text("MaxLogFileSize"), max_utm_log = text("MaxLogUTMFileSize");
  // A character reference to a surrogate gives bytes that are not UTF-8: a conforming
  // reader rejects such a document, and keeping the text would make the next save unreadable.
  for (const std::string* t : {&port, &ip, &retries, &verbose, &dump_agent, &dump_utm, &bind_text, &secret,
                               &timeout, &max_log, &max_utm_log}) {
    if (!IsValidUtf8(*t)) return 0;
  }

  m_Port = ToInt32(port);
  m_IP = ip;
  m_Retries = ToInt32(retries);
  m_bVerbose = ToInt32(verbose) != 0;
  m_bDmpKestavoPackets = ToInt32(dump_agent) != 0;
  m_bDmpUTMPackets = ToInt32(dump_utm) != 0;

  std::string bind = bind_text;
  if (bind.empty()) {
    std::string chosen;
    if (GetLocalIPAddress(*m_Host, chosen) == 0) bind = chosen;
  }
  m_BindIP = bind;

  if (!secret.empty()) {
    // A typed-in plain secret is taken as it stands; the next Save stores it encrypted.
    m_SecKey = secret.back() == '=' ? DecodeSecret(secret, m_Storage) : secret;
  }

  m_Timeout = ToInt32(timeout);
  m_MaxLogFileSize = ToInt32(max_log);
  m_MaxLogUTMFileSize = ToInt32(max_utm_log);
  DeriveWireKey();
  return 0;
}

uint32_t KestavoConfigXML::Save() {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child(kRoot);
  auto element = [&](const char* name, const std::string& value) {
    root.append_child(pugi::node_pcdata).set_value("\n\t");
    root.append_child(name).text().set(value.c_str());
  };
  element("IP", m_IP);
  element("PORT", std::to_string(m_Port));
  element("BIND_IP", m_BindIP);
  element("SEC_KEY", EncodeSecret(m_SecKey, m_Storage));
  element("TIMEOUT", std::to_string(m_Timeout));
  element("RETRIES", std::to_string(m_Retries));
  element("VERBOSE", m_bVerbose ? "1" : "0");
  element("MaxLogFileSize", std::to_string(m_MaxLogFileSize));
  element("MaxLogUTMFileSize", std::to_string(m_MaxLogUTMFileSize));
  root.append_child(pugi::node_pcdata).set_value("\n");

  StringWriter writer;
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // Written to a temporary file and renamed over the old one: a failed save keeps it.
  m_lastSaveError = m_Files->Replace(m_Path, writer.data, kConfigFileMode);
  return 0;
}

std::string DefaultConfigPath() { return platform::ModuleDirectory() + "KestavoConfig.xml"; }

CKestavoConfigBase& CurrentConfig() { return ProcessConfig(); }

const SecretStorage& CurrentSecretStorage() { return ProcessSecretStorage(); }

void LoadCurrentConfig(const std::string& path, const SecretStorage& storage, platform::HostInfo& host) {
  LoadedHost() = &host;
  ProcessSecretStorage() = storage;
  CurrentConfigRecord& current = ProcessConfig();
  current.CopyFieldsFrom(CurrentConfigRecord{});
  KestavoConfigXML store(path.empty() ? DefaultConfigPath() : path, storage, host);
  store.Load();
  store.CopyTo(current);
}

void LoadCurrentConfig(platform::Registry& registry, platform::HostInfo& host, const std::string& path) {
  LoadCurrentConfig(path, ReadSecretStorage(registry), host);
}

int32_t GetLocalIPAddress(platform::HostInfo& host, std::string& out) {
  std::string name;
  if (uint32_t rc = host.GetHostName(&name); rc != 0) return static_cast<int32_t>(rc);
  std::vector<uint32_t> addresses;
  if (uint32_t rc = host.ResolveIPv4(name, &addresses); rc != 0) return static_cast<int32_t>(rc);
  // Ordered as texts, not as numbers: 10.1.1.1 comes before 9.1.1.1.
  std::set<std::string> texts;
  for (uint32_t address : addresses) texts.insert(platform::IPv4ToText(address));
  texts.erase("0.0.0.0");
  texts.erase("127.0.0.1");
  if (texts.empty()) return -1;
  out = *texts.begin();
  return 0;
}
