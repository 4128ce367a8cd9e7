// The Settings page's rules without a window: validation, the lists, the first values,
// what Apply saves and what it does to the firewall.
#include <gtest/gtest.h>

#include "console/logic/SettingsLogic.h"
#include "platform/testing/FakeFirewall.h"
#include "console/tests/ScratchFolder.h"
#include "platform/paths.h"
#include "platform/testing/FakeHostInfo.h"

namespace {

// A form that passes validation. Each case below changes one or two of its fields.
SettingsForm ValidForm() {
  SettingsForm form;
  form.ip = "192.0.2.1";
  form.port = "4000";
  form.secret = "A1b2";
  form.bindIp = "10.0.0.5";
  return form;
}

TEST(SettingsValidation, TestsRunInOrderAndStopAtTheFirstFailure) {
  struct Case {
    const char* name;
    void (*change)(SettingsForm&);
    const char* message;  // empty: accepted
  };
  // The cases pin down the order of checks. Empty ip, port or bind ip comes first, ahead of the
  // appliance IP, which comes ahead of the bind IP. Port comes before secret. The appliance takes
  // IPv4 or IPv6 literals but not names. The port must be 1 to 65535 from its leading digits. The
  // secret must be 2 to 16 hex digits, even in count. The comma operator in a lambda applies both
  // changes.
  const Case cases[] = {
      {"valid", [](SettingsForm&) {}, ""},
      {"empty ip", [](SettingsForm& f) { f.ip.clear(); }, kMsgMissingFields},
      {"empty port", [](SettingsForm& f) { f.port.clear(); }, kMsgMissingFields},
      {"empty bind ip", [](SettingsForm& f) { f.bindIp.clear(); }, kMsgMissingFields},
      {"empty fields before a bad secret", [](SettingsForm& f) { f.ip.clear(), f.secret = "g"; }, kMsgMissingFields},
      {"ipv6 appliance", [](SettingsForm& f) { f.ip = "2001:db8::1"; }, ""},
      {"ipv6 bind", [](SettingsForm& f) { f.bindIp = "::1"; }, ""},
      {"bad ipv4 appliance", [](SettingsForm& f) { f.ip = "192.0.2.300"; }, kMsgBadApplianceIp},
      {"name as appliance", [](SettingsForm& f) { f.ip = "utm.example"; }, kMsgBadApplianceIp},
      {"bad ipv6 appliance", [](SettingsForm& f) { f.ip = "2001:db8::1::2"; }, kMsgBadApplianceIp},
      {"bad bind ip", [](SettingsForm& f) { f.bindIp = "10.0.0"; }, kMsgBadBindIp},
      {"appliance checked before bind", [](SettingsForm& f) { f.ip = "x", f.bindIp = "y"; }, kMsgBadApplianceIp},
      {"port 0", [](SettingsForm& f) { f.port = "0"; }, kMsgBadPort},
      {"port 1", [](SettingsForm& f) { f.port = "1"; }, ""},
      {"port 65535", [](SettingsForm& f) { f.port = "65535"; }, ""},
      {"port 65536", [](SettingsForm& f) { f.port = "65536"; }, kMsgBadPort},
      {"port of huge digits", [](SettingsForm& f) { f.port = "99999999999999999999"; }, kMsgBadPort},
      {"port without digits", [](SettingsForm& f) { f.port = "x"; }, kMsgBadPort},
      {"port with trailing letters", [](SettingsForm& f) { f.port = "77ab"; }, ""},
      {"port before secret", [](SettingsForm& f) { f.port = "0", f.secret = "g"; }, kMsgBadPort},
      {"secret empty", [](SettingsForm& f) { f.secret.clear(); }, kMsgBadSecret},
      {"secret 1 digit", [](SettingsForm& f) { f.secret = "a"; }, kMsgBadSecret},
      {"secret 2 digits", [](SettingsForm& f) { f.secret = "0f"; }, ""},
      {"secret 3 digits", [](SettingsForm& f) { f.secret = "abc"; }, kMsgBadSecret},
      {"secret 16 digits", [](SettingsForm& f) { f.secret = "0123456789abcDEF"; }, ""},
      {"secret 17 digits", [](SettingsForm& f) { f.secret = "0123456789abcdef0"; }, kMsgBadSecret},
      {"secret 18 digits", [](SettingsForm& f) { f.secret = "0123456789abcdef01"; }, kMsgBadSecret},
      {"secret with g", [](SettingsForm& f) { f.secret = "ag"; }, kMsgBadSecret},
      {"secret with a space", [](SettingsForm& f) { f.secret = "a b1"; }, kMsgBadSecret},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh valid form, so no change carries over to the next case.
    SettingsForm form = ValidForm();
    c.change(form);
    int32_t port = -7;
    EXPECT_EQ(ValidateForm(form, &port), c.message) << c.name;
  }
  // Every even length from 2 to 16 passes, in any letter case.
  for (size_t n = 2; n <= 16; n += 2) {
    SettingsForm form = ValidForm();
    // Prefixes of a 16-character mixed-case string give lengths 2, 4, ... 16, each expected to
    // pass.
    form.secret = std::string("aBcDeF0123456789").substr(0, n);
    int32_t port = 0;
    EXPECT_EQ(ValidateForm(form, &port), "") << n;
  }
}

// ValidateForm writes the converted number even when it refuses it: "65536" stores 65536 and is
// rejected, while "77ab" stores 77 and passes.
TEST(SettingsValidation, ConvertedPortIsKeptForThePage) {
  SettingsForm form = ValidForm();
  form.port = "65536";
  int32_t port = 0;
  EXPECT_EQ(ValidateForm(form, &port), kMsgBadPort);
  EXPECT_EQ(port, 65536);
  form.port = "77ab";
  EXPECT_EQ(ValidateForm(form, &port), "");
  EXPECT_EQ(port, 77);
}

TEST(SettingsLists, StoredValuesChooseTheirEntryOrTheFallback) {
  const std::vector<std::string> timeouts = ChoiceTexts(kTimeoutChoices.data(), kTimeoutChoices.size());
  const std::vector<std::string> retries = ChoiceTexts(kRetryChoices.data(), kRetryChoices.size());
  // The timeout list is 5 to 10 and the retry list is 3 to 10.
  EXPECT_EQ(timeouts, (std::vector<std::string>{"5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(retries, (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9", "10"}));
  // Values outside a list fall back. Timeout 0 or 30 shows "10" and -1 shows "5". Retries 0 or 20
  // shows "3" and -1 shows "5".
  const std::pair<int32_t, const char*> timeoutCases[] = {{0, "10"}, {30, "10"}, {-1, "5"}, {7, "7"}, {5, "5"}};
  for (const auto& [value, shown] : timeoutCases) EXPECT_EQ(timeouts[TimeoutIndexFor(value)], shown) << value;
  const std::pair<int32_t, const char*> retryCases[] = {{0, "3"}, {20, "3"}, {-1, "5"}, {10, "10"}, {4, "4"}};
  for (const auto& [value, shown] : retryCases) EXPECT_EQ(retries[RetriesIndexFor(value)], shown) << value;
}

// Each store test gets a config path in its own scratch folder and a fake host whose resolved
// names the test fills in.
class StoreFixture : public ::testing::Test {
 protected:
  std::string ConfigPath() const { return m_scratch.Path("KestavoConfig.xml"); }

  ScratchFolder m_scratch;
  platform::FakeHostInfo m_host;
};

// InitialForm turns the store's fields into the page's texts. A secret of up to 17 characters is
// shown as it is, one of 18 or 20 leaves the field empty, and port -1 shows as an empty field.
TEST_F(StoreFixture, FirstValuesComeFromTheStore) {
  KestavoConfigXML store(ConfigPath());
  store.m_IP = "192.0.2.1";
  store.m_Port = 4000;
  store.m_BindIP = "10.0.0.5";
  store.m_Timeout = 30;
  store.m_Retries = 0;
  store.m_bVerbose = true;
  for (const auto& [secret, shown] : std::vector<std::pair<std::string, std::string>>{
           {"E7D90F68", "E7D90F68"},
           {"0123456789abcdef0", "0123456789abcdef0"},
           {"0123456789abcdef01", ""},
           {"0123456789abcdef0123", ""}}) {
    store.m_SecKey = secret;
    const SettingsForm form = InitialForm(store, m_host);
    EXPECT_EQ(form.secret, shown) << secret.size() << " characters";
    EXPECT_EQ(form.ip, "192.0.2.1");
    EXPECT_EQ(form.port, "4000");
    EXPECT_EQ(form.bindIp, "10.0.0.5");
    EXPECT_EQ(form.timeoutIndex, TimeoutIndexFor(30));
    EXPECT_EQ(form.retriesIndex, RetriesIndexFor(0));
    EXPECT_TRUE(form.verbose);
  }
  store.m_Port = -1;
  EXPECT_EQ(InitialForm(store, m_host).port, "");

  // A stored secret too long to show leaves the field empty, which Apply then refuses.
  store.m_Port = 4000;
  store.m_SecKey = "0123456789abcdef01";
  int32_t port = 0;
  // An empty secret field fails the length rule, so the user has to type the secret again before
  // Apply succeeds.
  EXPECT_EQ(ValidateForm(InitialForm(store, m_host), &port), kMsgBadSecret);
}

TEST_F(StoreFixture, OpenBindAddressShowsTheHostsFirstAddressAsText) {
  m_host.resolved["TERMHOST"] = {0x09010101, 0x0A010101, 0x7F000001};  // 9.1.1.1, 10.1.1.1, 127.0.0.1
  KestavoConfigXML store(ConfigPath());
  store.m_BindIP = "0.0.0.0";
  EXPECT_EQ(InitialForm(store, m_host).bindIp, "10.1.1.1");
  EXPECT_EQ(store.m_BindIP, "10.1.1.1") << "the page's store takes the chosen address";

  m_host.resolved.clear();
  store.m_BindIP = "0.0.0.0";
  EXPECT_EQ(InitialForm(store, m_host).bindIp, "");
}

TEST_F(StoreFixture, ApplySavesThroughTheStoreAndRefreshesThePortsFirewallEntry) {
  CKestavoConfigBase& current = CurrentConfig();
  // The factory below moves the firewall out, so the raw pointer is kept to inspect the fake after
  // the helper owns it.
  auto firewall = std::make_unique<FakeFirewall>();
  FakeFirewall* fake = firewall.get();
  fake->entries[4000] = "Ambrelix Kestavo UDP 4000";
  CFirewallHelper helper;
  // The lambda moves its unique_ptr out, so only its first call yields a firewall.
  ASSERT_EQ(helper.InitFirewall([&] { return std::move(firewall); }), 0u);

  SettingsForm form = ValidForm();
  form.port = "5001";
  form.secret = "00112233AABBCCDD";
  form.timeoutIndex = TimeoutIndexFor(7);
  // Index -1 keeps the store's value, so m_Retries 4 is what gets saved.
  form.retriesIndex = -1;  // no selection: the value stays
  form.verbose = true;
  current.m_Retries = 4;
  int32_t pagePort = 0;
  ASSERT_EQ(ValidateForm(form, &pagePort), "");
  // SaveForm writes the new port, 5001, back through pagePort.
  SaveOutcome outcome = SaveForm(form, current, helper, &pagePort, ConfigPath());
  EXPECT_EQ(outcome.saveError, 0u);
  EXPECT_EQ(outcome.firewallWarning, "") << "nothing else drops the port";

  EXPECT_EQ(pagePort, 5001);
  // The new port's entry is removed (it had none) and made; the old port's stays.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"open 5001"}));
  EXPECT_EQ(fake->entries[5001], "Ambrelix Kestavo UDP 5001");
  // Moving from port 4000 to 5001 leaves 4000's entry in place.
  EXPECT_EQ(fake->entries[4000], "Ambrelix Kestavo UDP 4000");
  EXPECT_EQ(helper.LastResult(), 0u);

  // A second Apply on the same port removes and makes the entry again.
  outcome = SaveForm(form, current, helper, &pagePort, ConfigPath());
  EXPECT_EQ(outcome.saveError, 0u);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"open 5001", "close 5001", "open 5001"}));

  // A fresh store reads the saved file. Port and secret are cleared before Load, so the values
  // checked below must come from the file.
  KestavoConfigXML saved(ConfigPath(), CurrentSecretStorage(), m_host);
  saved.m_Port = 0;
  saved.m_SecKey.clear();
  ASSERT_EQ(saved.Load(), 0u);
  EXPECT_EQ(saved.m_IP, "192.0.2.1");
  EXPECT_EQ(saved.m_Port, 5001);
  EXPECT_EQ(saved.m_SecKey, "00112233AABBCCDD");
  EXPECT_EQ(saved.m_BindIP, "10.0.0.5");
  EXPECT_EQ(saved.m_Timeout, 7);
  EXPECT_EQ(saved.m_Retries, 4);
  EXPECT_TRUE(saved.m_bVerbose);
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(ConfigPath(), &text), 0u);
  // The plain secret is expected nowhere in the file's text.
  EXPECT_EQ(text.find("00112233AABBCCDD"), std::string::npos) << "the secret is stored encrypted";
}

TEST_F(StoreFixture, ApplyWithoutAFirewallRecordsTheGenericFailureAndStillSaves) {
  CFirewallHelper helper;
  // The last-error value is cleared before InitFirewall runs.
  platform::SetLastError(0);
  // A factory that yields no firewall makes InitFirewall return kFirewallGenericFailure. SaveForm
  // still writes the file and gives no warning, and LastResult keeps that failure.
  EXPECT_EQ(helper.InitFirewall([] { return std::unique_ptr<platform::Firewall>(); }), kFirewallGenericFailure);
  SettingsForm form = ValidForm();
  int32_t pagePort = 0;
  const SaveOutcome outcome = SaveForm(form, CurrentConfig(), helper, &pagePort, ConfigPath());
  EXPECT_EQ(helper.LastResult(), kFirewallGenericFailure);
  EXPECT_EQ(outcome.saveError, 0u);
  EXPECT_EQ(outcome.firewallWarning, "");
  EXPECT_TRUE(platform::FileExists(ConfigPath()));
}

TEST_F(StoreFixture, ApplyTellsWhichTableStillDropsThePortAndWhenTheFileCannotBeSaved) {
  auto firewall = std::make_unique<FakeFirewall>();
  // Two table and chain pairs are set to drop the port. The warning must name each pair and give
  // an nft rule for each that accepts UDP to 5001.
  firewall->dropping = {{"ip", "other", "input"}, {"inet", "filter", "in"}};
  CFirewallHelper helper;
  ASSERT_EQ(helper.InitFirewall([&] { return std::move(firewall); }), 0u);
  SettingsForm form = ValidForm();
  form.port = "5001";
  int32_t pagePort = 0;
  SaveOutcome outcome = SaveForm(form, CurrentConfig(), helper, &pagePort, ConfigPath());
  EXPECT_EQ(outcome.saveError, 0u);
  for (const char* named : {"table ip other, chain input (policy drop)", "table inet filter, chain in (policy drop)",
                            "nft insert rule ip other input udp dport 5001 accept",
                            "nft insert rule inet filter in udp dport 5001 accept"}) {
    EXPECT_NE(outcome.firewallWarning.find(named), std::string::npos) << named << "\n" << outcome.firewallWarning;
  }

  // A firewall that refuses: said, with the reason, instead of the chains.
  FakeFirewall* fake = static_cast<FakeFirewall*>(helper.Profile());
  // With failWith set, the fake's calls fail, and the warning becomes a fixed two-line message
  // carrying the system text in place of the chain list.
  fake->failWith = winerr::kAccessDenied;
  outcome = SaveForm(form, CurrentConfig(), helper, &pagePort, ConfigPath());
  EXPECT_EQ(outcome.firewallWarning,
            "UDP port 5001 could not be opened in nftables: Access is denied. (0x80070005).\n"
            "The appliance's datagrams may not reach the agent.");
  fake->failWith = 0;

  // A folder that does not exist: the store's failure comes back instead of vanishing.
  outcome = SaveForm(form, CurrentConfig(), helper, &pagePort, ConfigPath() + ".missing/KestavoConfig.xml");
  EXPECT_NE(outcome.saveError, 0u);
}

}  // namespace
