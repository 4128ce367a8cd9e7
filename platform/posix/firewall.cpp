#include "platform/firewall.h"

#include <nftables/libnftables.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace platform {
namespace {

using nlohmann::json;

constexpr const char* kFamily = "inet";
constexpr const char* kTable = "kestavo";
constexpr const char* kChain = "input";

// libnftables reports failures as text only; the kernel's reason is part of it.
uint32_t ErrorFromText(const std::string& text) {
  if (text.find("Operation not permitted") != std::string::npos) return winerr::kAccessDenied;
  if (text.find("No such file or directory") != std::string::npos) return winerr::kFileNotFound;
  return winerr::kGenFailure;
}

json ChainObject() { return {{"family", kFamily}, {"table", kTable}, {"name", kChain}}; }

// An accepting rule for UDP to `port`, its comment the entry's name.
json PortRule(int32_t port, const std::string& name) {
  json match = {{"op", "=="}, {"left", {{"payload", {{"protocol", "udp"}, {"field", "dport"}}}}}, {"right", port}};
  return {{"family", kFamily},     {"table", kTable}, {"chain", kChain},
          {"comment", name},       {"expr", json::array({{{"match", match}}, {{"accept", nullptr}}})}};
}

// The destination port a rule of ours matches, or -1 for any other rule.
int32_t RulePort(const json& rule) {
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

class NftFirewall final : public Firewall {
 public:
  explicit NftFirewall(nft_ctx* ctx) : m_ctx(ctx) {}
  ~NftFirewall() override { nft_ctx_free(m_ctx); }

  // Reads the ruleset the first time, so a caller without the right learns it at once.
  uint32_t Probe() {
    std::vector<uint64_t> handles;
    return RuleHandles(0, &handles);
  }

  uint32_t IsPortOpen(int32_t port, bool* open) override {
    std::vector<uint64_t> handles;
    const uint32_t rc = RuleHandles(port, &handles);
    if (rc == 0) *open = !handles.empty();
    return rc;
  }

  uint32_t OpenPort(int32_t port, const std::string& name) override {
    // "add" of an existing table or chain changes nothing, so both are made on demand.
    json chain = ChainObject();
    chain.update({{"type", "filter"}, {"hook", "input"}, {"prio", 0}, {"policy", "accept"}});
    const json commands = json::array({{{"add", {{"table", {{"family", kFamily}, {"name", kTable}}}}}},
                                       {{"add", {{"chain", chain}}}},
                                       {{"add", {{"rule", PortRule(port, name)}}}}});
    return Run(commands, nullptr);
  }

  uint32_t ClosePort(int32_t port) override {
    std::vector<uint64_t> handles;
    uint32_t rc = RuleHandles(port, &handles);
    if (rc != 0) return Fail(rc);
    if (handles.empty()) return Fail(winerr::kNotFound);
    json commands = json::array();
    for (uint64_t handle : handles) {
      json rule = {{"family", kFamily}, {"table", kTable}, {"chain", kChain}, {"handle", handle}};
      commands.push_back({{"delete", {{"rule", rule}}}});
    }
    return Run(commands, nullptr);
  }

 private:
  static uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return code;
  }

  // Runs one batch of JSON commands; `output` receives what they print.
  uint32_t Run(const json& commands, std::string* output) {
    const std::string text = json{{"nftables", commands}}.dump();
    const int rc = nft_run_cmd_from_buffer(m_ctx, text.c_str());
    const std::string errors = nft_ctx_get_error_buffer(m_ctx);
    const std::string printed = nft_ctx_get_output_buffer(m_ctx);
    if (rc != 0) return Fail(ErrorFromText(errors));
    if (output != nullptr) *output = printed;
    return 0;
  }

  // Handles of our rules for `port` (all of ours when port is 0); none when our table or
  // chain is missing.
  uint32_t RuleHandles(int32_t port, std::vector<uint64_t>* handles) {
    std::string listed;
    uint32_t rc = Run(json::array({{{"list", {{"chain", ChainObject()}}}}}), &listed);
    if (rc == winerr::kFileNotFound) return 0;
    if (rc != 0) return rc;
    const json parsed = json::parse(listed, nullptr, false);
    if (!parsed.is_object() || !parsed["nftables"].is_array()) return Fail(winerr::kInvalidData);
    for (const json& item : parsed["nftables"]) {
      const json rule = item.value("rule", json());
      if (!rule.is_object() || !rule["handle"].is_number_unsigned()) continue;
      const int32_t rulePort = RulePort(rule);
      if (rulePort >= 0 && (port == 0 || rulePort == port)) handles->push_back(rule["handle"].get<uint64_t>());
    }
    return 0;
  }

  nft_ctx* m_ctx;
};

}  // namespace

std::unique_ptr<Firewall> MakeSystemFirewall() {
  nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  if (ctx == nullptr) {
    SetLastError(winerr::kNotEnoughMemory);
    return nullptr;
  }
  nft_ctx_output_set_flags(ctx, NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_HANDLE);
  nft_ctx_buffer_output(ctx);
  nft_ctx_buffer_error(ctx);
  auto firewall = std::make_unique<NftFirewall>(ctx);
  const uint32_t rc = firewall->Probe();
  if (rc != 0) {
    SetLastError(rc);
    return nullptr;
  }
  return firewall;
}

}  // namespace platform
