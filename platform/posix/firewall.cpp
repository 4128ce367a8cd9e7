/*
 * Opens and closes inbound UDP ports through whichever firewall the host runs: firewalld when
 * firewall-cmd answers its state query, else ufw when its status says active, else nftables
 * directly through libnftables. The nftables path keeps its rules in one table and chain of its
 * own. It finds them again by listing that chain with handles, and after every change it rewrites
 * the whole table as a JSON batch into the rules file so the table can be loaded at boot. The
 * manager path runs the manager's own commands instead. Both paths can list other tables' input
 * base chains whose drop policy would still block the port, and OpenPortCommand formats an nft
 * command that would let the port through each one.
 */
#include "platform/firewall.h"

#include <nftables/libnftables.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/run_program.h"

namespace platform {
namespace {

using nlohmann::json;

constexpr const char* kFamily = "inet";
constexpr const char* kTable = "kestavo";
constexpr const char* kChain = "input";
constexpr const char* kDefaultRulesPath = "/etc/kestavo/firewall.json";

// libnftables reports failures as text only; the kernel's reason is part of it.
uint32_t ErrorFromText(const std::string& text) {
  // Matching is by substring of the kernel's message, so any text without these phrases becomes
  // kGenFailure.
  if (text.find("Operation not permitted") != std::string::npos) return winerr::kAccessDenied;
  if (text.find("No such file or directory") != std::string::npos) return winerr::kFileNotFound;
  return winerr::kGenFailure;
}

// Records the code as the thread's last error and returns it unchanged, so callers can write
// `return Fail(x);`.
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

bool ValidPort(int32_t port) { return port >= 1 && port <= 65535; }

json TableObject() { return {{"family", kFamily}, {"name", kTable}}; }
json ChainObject() { return {{"family", kFamily}, {"table", kTable}, {"name", kChain}}; }
// The chain's policy is accept at priority 0, so packets its rules don't match pass on unchanged;
// the chain only adds exceptions and never blocks anything.
json BaseChainObject() {
  json chain = ChainObject();
  chain.update({{"type", "filter"}, {"hook", "input"}, {"prio", 0}, {"policy", "accept"}});
  return chain;
}

// An accepting rule for UDP to `port`, its comment the entry's name.
json PortRule(int32_t port, const std::string& name) {
  // Matches "udp dport == port", the same shape RulePort looks for, so rules made here are found
  // again when the chain is listed.
  json match = {{"op", "=="}, {"left", {{"payload", {{"protocol", "udp"}, {"field", "dport"}}}}}, {"right", port}};
  return {{"family", kFamily},     {"table", kTable}, {"chain", kChain},
          {"comment", name},       {"expr", json::array({{{"match", match}}, {{"accept", nullptr}}})}};
}

// The destination port a rule matches ("udp dport P"), or -1 for any other rule.
int32_t RulePort(const json& rule) {
  // Returns the port from the first statement that compares the UDP destination port for equality
  // with an integer. Rules matching ranges, sets or other protocols give -1.
  const auto expr = rule.find("expr");
  if (expr == rule.end() || !expr->is_array()) return -1;
  for (const json& statement : *expr) {
    const auto match = statement.find("match");
    if (match == statement.end() || !match->is_object()) continue;
    const json left = match->value("left", json());
    const json payload = left.is_object() ? left.value("payload", json()) : json();
    const json right = match->value("right", json());
    if (payload.is_object() && payload.value("protocol", "") == "udp" && payload.value("field", "") == "dport" &&
        match->value("op", "") == "==" && right.is_number_integer()) {
      return right.get<int32_t>();
    }
  }
  return -1;
}

// True when any statement of the rule is an accept, wherever it appears in the expression list.
bool RuleAccepts(const json& rule) {
  const auto expr = rule.find("expr");
  if (expr == rule.end() || !expr->is_array()) return false;
  for (const json& statement : *expr) {
    if (statement.is_object() && statement.contains("accept")) return true;
  }
  return false;
}

// One libnftables context: JSON commands in, JSON listings out.
class NftSession {
 public:
  // When context creation fails, m_ctx stays null: Ready reports false and Run fails with
  // kNotEnoughMemory.
  NftSession() : m_ctx(nft_ctx_new(NFT_CTX_DEFAULT)) {
    if (m_ctx == nullptr) return;
    // Handles are needed in listings because ClosePort deletes rules by handle.
    nft_ctx_output_set_flags(m_ctx, NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_HANDLE);
    // Buffering both streams lets Run read back what a command printed instead of having it go to
    // stdout and stderr.
    nft_ctx_buffer_output(m_ctx);
    nft_ctx_buffer_error(m_ctx);
  }
  ~NftSession() {
    if (m_ctx != nullptr) nft_ctx_free(m_ctx);
  }
  NftSession(const NftSession&) = delete;
  NftSession& operator=(const NftSession&) = delete;

  [[nodiscard]] bool Ready() const { return m_ctx != nullptr; }

  // Runs one batch of JSON commands; `output` receives what they print.
  uint32_t Run(const json& commands, std::string* output) {
    if (m_ctx == nullptr) return Fail(winerr::kNotEnoughMemory);
    // Wraps the commands as {"nftables": [...]}, the top-level shape libnftables expects for JSON
    // input.
    const std::string text = json{{"nftables", commands}}.dump();
    const int rc = nft_run_cmd_from_buffer(m_ctx, text.c_str());
    const std::string errors = nft_ctx_get_error_buffer(m_ctx);
    const std::string printed = nft_ctx_get_output_buffer(m_ctx);
    // On failure `output` is left untouched and the error text decides the code.
    if (rc != 0) return Fail(ErrorFromText(errors));
    if (output != nullptr) *output = printed;
    return 0;
  }

  // The listing's items ("table", "chain", "rule" objects); 2 when the listed object is missing.
  uint32_t List(const json& what, json* items) {
    std::string listed;
    const uint32_t rc = Run(json::array({{{"list", what}}}), &listed);
    if (rc != 0) return rc;
    // Parsed without exceptions, so malformed output becomes a discarded value and then
    // kInvalidData rather than a throw.
    const json parsed = json::parse(listed, nullptr, false);
    if (!parsed.is_object() || !parsed["nftables"].is_array()) return Fail(winerr::kInvalidData);
    *items = parsed["nftables"];
    return 0;
  }

  // Base chains on the input hook with policy drop in tables `skip` does not name, without
  // a rule of their own accepting UDP to `port`.
  uint32_t DroppingChains(int32_t port, const std::function<bool(const std::string&, const std::string&)>& skip,
                          std::vector<DroppingChain>* chains) {
    json items;
    const uint32_t rc = List({{"ruleset", nullptr}}, &items);
    if (rc != 0) return rc;
    // Every chain is checked against every listed rule, so the cost grows with the square of the
    // ruleset size.
    for (const json& item : items) {
      const json chain = item.value("chain", json());
      // Only base chains hooked on input with a drop policy can block the port; regular chains
      // have no hook and are skipped.
      if (!chain.is_object() || chain.value("hook", "") != "input" || chain.value("policy", "") != "drop") continue;
      DroppingChain found{chain.value("family", ""), chain.value("table", ""), chain.value("name", "")};
      if (skip(found.family, found.table)) continue;
      bool accepts = false;
      for (const json& other : items) {
        const json rule = other.value("rule", json());
        // Only a rule in that same chain counts. An accept reached through a jump to another chain
        // does not, which is why callers skip the tables whose jumps they trust.
        if (rule.is_object() && rule.value("family", "") == found.family && rule.value("table", "") == found.table &&
            rule.value("chain", "") == found.chain && RulePort(rule) == port && RuleAccepts(rule)) {
          accepts = true;
        }
      }
      if (!accepts) chains->push_back(found);
    }
    return 0;
  }

 private:
  nft_ctx* m_ctx;
};

// nftables alone: the table "inet kestavo", kept in the rules file for the next boot.
class NftFirewall final : public Firewall {
 public:
  // Reads the ruleset the first time, so a caller without the right learns it at once.
  uint32_t Probe() {
    // Listing our chain fails at once without the right to read the ruleset, so construction can
    // reject this firewall early.
    if (!m_nft.Ready()) return Fail(winerr::kNotEnoughMemory);
    std::vector<Rule> rules;
    return OurRules(&rules);
  }

  uint32_t IsPortOpen(int32_t port, bool* open) override {
    std::vector<Rule> rules;
    const uint32_t rc = OurRules(&rules);
    if (rc != 0) return rc;
    bool found = false;
    // A port counts as open when any of our rules matches it, whatever its comment.
    for (const Rule& rule : rules) found = found || rule.port == port;
    *open = found;
    return 0;
  }

  uint32_t OpenPort(int32_t port, const std::string& name) override {
    // Nothing checks for an existing rule, so opening the same port twice adds two rules;
    // ClosePort removes every rule for the port.
    if (!ValidPort(port)) return Fail(winerr::kInvalidParameter);
    // "add" of an existing table or chain changes nothing, so both are made on demand.
    const json commands = json::array({{{"add", {{"table", TableObject()}}}},
                                       {{"add", {{"chain", BaseChainObject()}}}},
                                       {{"add", {{"rule", PortRule(port, name)}}}}});
    const uint32_t rc = m_nft.Run(commands, nullptr);
    // The live rule stays in place even when saving it to the rules file fails; the save error is
    // what gets returned.
    return rc != 0 ? rc : KeepForBoot();
  }

  uint32_t ClosePort(int32_t port) override {
    std::vector<Rule> rules;
    uint32_t rc = OurRules(&rules);
    if (rc != 0) return rc;
    json commands = json::array();
    for (const Rule& rule : rules) {
      if (rule.port != port) continue;
      // Deletion is by handle, so only the exact rules listed a moment earlier are removed.
      json handle = {{"family", kFamily}, {"table", kTable}, {"chain", kChain}, {"handle", rule.handle}};
      commands.push_back({{"delete", {{"rule", handle}}}});
    }
    // kNotFound when the port has no rule, including when our table does not exist yet.
    if (commands.empty()) return Fail(winerr::kNotFound);
    rc = m_nft.Run(commands, nullptr);
    return rc != 0 ? rc : KeepForBoot();
  }

  std::string Manager() const override { return "nftables"; }

  uint32_t FindDroppingChains(int32_t port, std::vector<DroppingChain>* chains) override {
    // Our own table is skipped: its rules are ours, and its chain never drops.
    return m_nft.DroppingChains(
        port, [](const std::string& family, const std::string& table) { return family == kFamily && table == kTable; },
        chains);
  }

 private:
  struct Rule {
    uint64_t handle = 0;
    int32_t port = -1;
    std::string comment;
  };

  // Our port rules; none when our table or chain is missing.
  uint32_t OurRules(std::vector<Rule>* rules) {
    json items;
    const uint32_t rc = m_nft.List({{"chain", ChainObject()}}, &items);
    // A missing table or chain surfaces as "No such file or directory", which ErrorFromText maps
    // to kFileNotFound; that case means no rules rather than an error.
    if (rc == winerr::kFileNotFound) return 0;
    if (rc != 0) return rc;
    for (const json& item : items) {
      const json rule = item.value("rule", json());
      // Rules without an unsigned handle, or without a UDP port match, are ignored because they
      // cannot be deleted or tied to a port.
      if (!rule.is_object() || !rule["handle"].is_number_unsigned()) continue;
      const int32_t port = RulePort(rule);
      if (port < 0) continue;
      const json comment = rule.value("comment", json());
      rules->push_back({rule["handle"].get<uint64_t>(), port, comment.is_string() ? comment.get<std::string>() : ""});
    }
    return 0;
  }

  // Writes the table as it now stands into the rules file: one batch that makes the table
  // afresh (add, delete, add: loading it twice leaves one copy), its chain and its rules.
  uint32_t KeepForBoot() {
    std::vector<Rule> rules;
    uint32_t rc = OurRules(&rules);
    if (rc != 0) return rc;
    // Loading the file adds the table, deletes it and adds it again, so any copy already in the
    // kernel is replaced rather than duplicated. Rules are then re-added with their comments, but
    // their handles are not kept.
    json commands = json::array({{{"add", {{"table", TableObject()}}}},
                                 {{"delete", {{"table", TableObject()}}}},
                                 {{"add", {{"table", TableObject()}}}},
                                 {{"add", {{"chain", BaseChainObject()}}}}});
    for (const Rule& rule : rules) commands.push_back({{"add", {{"rule", PortRule(rule.port, rule.comment)}}}});
    const std::string path = FirewallRulesPath();
    const size_t slash = path.find_last_of('/');
    // A path whose only slash is the first character lives in the root, which needs no creating.
    if (slash != std::string::npos && slash > 0) {
      rc = EnsureDirectory(path.substr(0, slash), 0755);
      if (rc != 0) return Fail(rc);
    }
    // Written with tab indentation and mode 0600, replacing the previous file in one step.
    rc = WriteFileAtomically(path, json{{"nftables", commands}}.dump(1, '\t') + "\n", 0600);
    return rc != 0 ? Fail(rc) : 0;
  }

  NftSession m_nft;
};

// firewalld or ufw: their own commands keep the port, across reloads and reboots.
class ManagedFirewall final : public Firewall {
 public:
  enum class Kind { Firewalld, Ufw };
  ManagedFirewall(Kind kind, std::string program) : m_kind(kind), m_program(std::move(program)) {}

  uint32_t IsPortOpen(int32_t port, bool* open) override {
    if (!ValidPort(port)) return Fail(winerr::kInvalidParameter);
    ProgramResult result;
    if (m_kind == Kind::Firewalld) {
      // Asks about the permanent configuration: exit 0 means the port is listed, 1 means it isn't,
      // and anything else is a failure.
      const uint32_t rc = RunProgram({m_program, "--permanent", "--query-port=" + PortText(port)}, {}, &result);
      if (rc != 0) return Fail(rc);
      if (result.exit_code != 0 && result.exit_code != 1) return Fail(winerr::kGenFailure);
      *open = result.exit_code == 0;
      return 0;
    }
    // Lists only rules that were added by command; the exact text of our rule is what the loop
    // looks for.
    const uint32_t rc = RunProgram({m_program, "show", "added"}, {}, &result);
    if (rc != 0) return Fail(rc);
    if (result.exit_code != 0) return Fail(winerr::kGenFailure);
    // Only the rule this class adds counts: "ufw allow P/udp".
    const std::string ours = "ufw allow " + PortText(port);
    bool found = false;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      // For port 5000 only the exact line "ufw allow 5000/udp" matches; rules that add an
      // interface or direction do not.
      found = found || line == ours;
    }
    *open = found;
    return 0;
  }

  // The rule name is ignored because neither manager's command here takes one.
  uint32_t OpenPort(int32_t port, const std::string&) override {
    if (!ValidPort(port)) return Fail(winerr::kInvalidParameter);
    // The change goes to the permanent configuration, then a reload makes it active now as well.
    if (m_kind == Kind::Firewalld) return RunAndReload({m_program, "--permanent", "--add-port=" + PortText(port)});
    return RunChecked({m_program, "allow", PortText(port)});
  }

  uint32_t ClosePort(int32_t port) override {
    // Checks first so a port that isn't open gives kNotFound instead of whatever the manager's
    // delete would report.
    bool open = false;
    const uint32_t rc = IsPortOpen(port, &open);
    if (rc != 0) return rc;
    if (!open) return Fail(winerr::kNotFound);
    if (m_kind == Kind::Firewalld) return RunAndReload({m_program, "--permanent", "--remove-port=" + PortText(port)});
    // --force answers ufw's confirmation prompt so the command runs without input.
    return RunChecked({m_program, "--force", "delete", "allow", PortText(port)});
  }

  std::string Manager() const override { return m_kind == Kind::Firewalld ? "firewalld" : "ufw"; }

  uint32_t FindDroppingChains(int32_t port, std::vector<DroppingChain>* chains) override {
    // Without an nftables context no other chains can be listed, so none is reported and the call
    // succeeds.
    if (!m_nft.Ready()) return 0;
    const Kind kind = m_kind;
    // The manager's own tables let the port through by its own rules (jumps to its chains).
    return m_nft.DroppingChains(
        port,
        [kind](const std::string& family, const std::string& table) {
          if (family == kFamily && table == kTable) return true;
          if (kind == Kind::Firewalld) return table == "firewalld";
          // For ufw, its ip and ip6 filter tables are skipped as well as our own table.
          return (family == "ip" || family == "ip6") && table == "filter";
        },
        chains);
  }

 private:
  // For example, port 5000 gives "5000/udp", the port form both managers accept.
  static std::string PortText(int32_t port) { return std::to_string(port) + "/udp"; }

  static uint32_t RunChecked(const std::vector<std::string>& argv) {
    ProgramResult result;
    const uint32_t rc = RunProgram(argv, {}, &result);
    if (rc != 0) return Fail(rc);
    // A program that ran but exited non-zero becomes kGenFailure, since its output isn't examined.
    return result.exit_code == 0 ? 0 : Fail(winerr::kGenFailure);
  }

  uint32_t RunAndReload(const std::vector<std::string>& argv) {
    const uint32_t rc = RunChecked(argv);
    // The reload runs only after the change itself succeeded.
    return rc != 0 ? rc : RunChecked({m_program, "--reload"});
  }

  Kind m_kind;
  std::string m_program;
  NftSession m_nft;  // reads the other tables only
};

// True when `program` is on the PATH and answers as a running manager.
std::string RunningManager(const char* program, const std::vector<std::string>& question, const char* active) {
  // Returns the program's full path when it is found, runs with exit 0 and, if `active` is given,
  // prints that text; otherwise returns an empty string.
  const std::string path = FindProgramOnPath(program);
  if (path.empty()) return {};
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), question.begin(), question.end());
  ProgramResult result;
  if (RunProgram(argv, {}, &result) != 0 || result.exit_code != 0) return {};
  if (active != nullptr && result.output.find(active) == std::string::npos) return {};
  return path;
}

}  // namespace

std::string FirewallRulesPath() {
  // An environment variable overrides the default path; an empty value is treated as unset.
  const char* path = std::getenv("KESTAVO_FIREWALL_RULES");
  return path != nullptr && *path != '\0' ? path : kDefaultRulesPath;
}

std::string OpenPortCommand(const DroppingChain& chain, int32_t port) {
  // For example, chain {inet, filter, input} and port 5000 give "nft insert rule inet filter input
  // udp dport 5000 accept"; insert places the rule ahead of the chain's existing rules.
  return "nft insert rule " + chain.family + " " + chain.table + " " + chain.chain + " udp dport " +
         std::to_string(port) + " accept";
}

std::unique_ptr<Firewall> MakeSystemFirewall() {
  // firewalld is tried first, so a host with both managers installed uses firewalld.
  std::string program = RunningManager("firewall-cmd", {"--state"}, nullptr);
  if (!program.empty()) return std::make_unique<ManagedFirewall>(ManagedFirewall::Kind::Firewalld, program);
  // ufw counts only when its status output contains "Status: active"; an inactive ufw falls
  // through to nftables.
  program = RunningManager("ufw", {"status"}, "Status: active");
  if (!program.empty()) return std::make_unique<ManagedFirewall>(ManagedFirewall::Kind::Ufw, program);
  auto firewall = std::make_unique<NftFirewall>();
  // When the ruleset cannot be read, for example without permission, the result is null and the
  // failure is left as the thread's last error.
  const uint32_t rc = firewall->Probe();
  if (rc != 0) {
    SetLastError(rc);
    return nullptr;
  }
  return firewall;
}

}  // namespace platform
