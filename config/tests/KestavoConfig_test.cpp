/*
 * Tests the configuration store in a fresh temporary folder per test, with a fake host whose name
 * resolves to fixed addresses. SetUp loads a file that does not exist, so the current
 * configuration holds the defaults and the fake host becomes the one that stores made from a path
 * alone use. Each test writes a document, builds a store that starts from the current
 * configuration, loads it and checks which fields changed. Tests that expect a value to survive
 * set it on the current configuration before the store is made. Saved files are compared byte for
 * byte.
 */
#include "config/KestavoConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "config/SecretStorageSettings.h"
#include "platform/paths.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/testing/MemoryFileStore.h"

namespace fs = std::filesystem;

namespace {

// Packs four octets with the first in the top byte: Ip(192, 168, 0, 10) is 0xC0A8000A.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kestavo_cfg_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    m_path = (m_dir / "KestavoConfig.xml").string();
    m_host.computerName = "termhost";
    m_host.resolved["termhost"] = {Ip(192, 168, 0, 9), Ip(127, 0, 0, 1), Ip(192, 168, 0, 10)};
    // Every test starts from the defaults (no file at all).
    LoadCurrentConfig((m_dir / "missing.xml").string(), SecretStorage{}, m_host);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Binary mode keeps the bytes as given, zero bytes and byte-order mark included.
  void WriteFile(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
  std::string ReadFile() {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(m_path, &text), 0u);
    return text;
  }
  // The fake host and default storage settings are passed explicitly; files go to disk.
  KestavoConfigXML Store() { return KestavoConfigXML(m_path, SecretStorage{}, m_host); }
  // A store loaded from `text`.
  KestavoConfigXML Loaded(const std::string& text) {
    WriteFile(text);
    KestavoConfigXML store = Store();
    // Load returns 0 for missing, damaged and rejected files too, so tests check which fields
    // changed instead.
    EXPECT_EQ(store.Load(), 0u);
    return store;
  }

  fs::path m_dir;
  std::string m_path;
  platform::FakeHostInfo m_host;
};

TEST_F(ConfigTest, NoFileGivesTheDefaultsAndStoresCopyTheCurrentConfiguration) {
  const CKestavoConfigBase& current = CurrentConfig();
  EXPECT_EQ(current.m_Port, 0);
  EXPECT_EQ(current.m_Timeout, 0);
  EXPECT_EQ(current.m_Retries, 0);
  EXPECT_EQ(current.m_IP, "");
  EXPECT_EQ(current.m_BindIP, "0.0.0.0");
  EXPECT_EQ(current.m_SecKey, "E7D90F68");
  EXPECT_FALSE(current.m_bVerbose);
  // Load returned at the failed read, before DeriveWireKey, so the wire key is still
  // zero-initialised.
  EXPECT_EQ(current.m_WireKey, DesKey{});

  CurrentConfig().m_Port = 4500;
  CurrentConfig().m_IP = "10.0.0.1";
  // The pair rule on "E7D90F68" gives E7, D9, 0F, 68 and four zero bytes, as checked below.
  CurrentConfig().DeriveWireKey();
  // Uses DefaultConfigPath and copies the current configuration once, at construction.
  KestavoConfigXML copy;
  EXPECT_EQ(copy.Path(), DefaultConfigPath());
  EXPECT_EQ(copy.m_Port, 4500);
  EXPECT_EQ(copy.m_IP, "10.0.0.1");
  EXPECT_EQ(copy.m_WireKey, (DesKey{0xE7, 0xD9, 0x0F, 0x68, 0, 0, 0, 0}));
  CurrentConfig().m_Port = 1;  // later changes do not reach existing copies
  EXPECT_EQ(copy.m_Port, 4500);
  copy.m_Retries = 3;
  // CopyTo overwrites every field, so the port of 1 set above goes back to 4500.
  copy.CopyTo(CurrentConfig());
  EXPECT_EQ(CurrentConfig().m_Retries, 3);
  EXPECT_EQ(CurrentConfig().m_Port, 4500);
  EXPECT_EQ(DefaultConfigPath(), platform::ModuleDirectory() + "KestavoConfig.xml");
}

TEST_F(ConfigTest, SaveWritesTheExactDocumentOwnerOnlyAndLoadReadsItBack) {
  KestavoConfigXML store = Store();
  store.m_IP = "10.0.0.1";
  store.m_Port = 4500;
  store.m_BindIP = "10.0.0.5";
  store.m_Timeout = -5;
  store.m_Retries = 3;
  store.m_bVerbose = true;
  store.m_bDmpKestavoPackets = true;  // never written
  store.m_MaxLogFileSize = 10;
  store.m_MaxLogUTMFileSize = 2;
  // Save writes a "\n\t" text node before each element, no declaration, and neither dump flag.
  EXPECT_EQ(store.Save(), 0u);
  // The default secret has eight bytes; with its terminating zero that makes 9, padded to 16
  // cipher bytes and 24 base64 characters ending in "==", so no "===" is appended.
  EXPECT_EQ(ReadFile(),
            "<KestavoConfig>\n"
            "\t<IP>10.0.0.1</IP>\n"
            "\t<PORT>4500</PORT>\n"
            "\t<BIND_IP>10.0.0.5</BIND_IP>\n"
            "\t<SEC_KEY>bRSIAZSZWxGP/ILntK00gg==</SEC_KEY>\n"
            "\t<TIMEOUT>-5</TIMEOUT>\n"
            "\t<RETRIES>3</RETRIES>\n"
            "\t<VERBOSE>1</VERBOSE>\n"
            "\t<MaxLogFileSize>10</MaxLogFileSize>\n"
            "\t<MaxLogUTMFileSize>2</MaxLogUTMFileSize>\n"
            "</KestavoConfig>");
  EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  KestavoConfigXML back = Store();
  back.Load();
  EXPECT_EQ(back.m_IP, "10.0.0.1");
  EXPECT_EQ(back.m_Port, 4500);
  EXPECT_EQ(back.m_BindIP, "10.0.0.5");
  EXPECT_EQ(back.m_SecKey, "E7D90F68");
  EXPECT_EQ(back.m_Timeout, -5);
  EXPECT_EQ(back.m_Retries, 3);
  EXPECT_TRUE(back.m_bVerbose);
  // Save does not write it, so it keeps the false the store copied from the current configuration.
  EXPECT_FALSE(back.m_bDmpKestavoPackets);
  EXPECT_EQ(back.m_MaxLogFileSize, 10);
  EXPECT_EQ(back.m_MaxLogUTMFileSize, 2);

  // The loaded wire schedule is the one the wire cipher's known answer was computed with.
  DesKeySchedule expected;
  // The pair rule applied to the default secret.
  DesMakeSchedule(DesKey{0xE7, 0xD9, 0x0F, 0x68, 0, 0, 0, 0}, &expected);
  EXPECT_EQ(0, std::memcmp(back.m_WireSchedule.bytes, expected.bytes, sizeof(expected.bytes)));
}

// A store on another file store reads and writes only there: the same document, no disk.
TEST_F(ConfigTest, StoreOnAFileStoreKeepsItsFileThere) {
  platform::MemoryFileStore files;
  files.files["in.xml"] = "<KestavoConfig><IP>10.0.0.1</IP><PORT>4500</PORT></KestavoConfig>";
  KestavoConfigXML in("in.xml", SecretStorage{}, m_host, files);
  in.Load();
  EXPECT_EQ(in.m_IP, "10.0.0.1");
  EXPECT_EQ(in.m_Port, 4500);
  KestavoConfigXML out("out.xml", SecretStorage{}, m_host, files);
  out.CopyFieldsFrom(in);
  out.Save();
  ASSERT_EQ(files.files.count("out.xml"), 1u);
  EXPECT_NE(files.files["out.xml"].find("\t<PORT>4500</PORT>\n"), std::string::npos);
  // Had the save gone to disk, the relative name would have landed in the working directory.
  EXPECT_FALSE(fs::exists("out.xml"));
}

TEST_F(ConfigTest, SaveReplacesDeclarationCommentsAndEscapesText) {
  // The declaration, the comment, Extra and DmpUTMPackets are read past and not written back.
  KestavoConfigXML store = Loaded(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- hand edited -->\n"
      "<KestavoConfig><IP>a&amp;b&lt;c</IP><PORT>1</PORT><SEC_KEY>E7D90F68</SEC_KEY>"
      "<DmpUTMPackets>1</DmpUTMPackets><Extra>x</Extra></KestavoConfig>\n");
  EXPECT_EQ(store.m_IP, "a&b<c");
  EXPECT_TRUE(store.m_bDmpUTMPackets);
  store.Save();
  // BIND_IP was absent, so Load chose the fake host's address. The same secret, key and seed give
  // the same stored text as in the test above, and & and < are escaped again.
  EXPECT_EQ(ReadFile(),
            "<KestavoConfig>\n\t<IP>a&amp;b&lt;c</IP>\n\t<PORT>1</PORT>\n\t<BIND_IP>192.168.0.10</BIND_IP>\n"
            "\t<SEC_KEY>bRSIAZSZWxGP/ILntK00gg==</SEC_KEY>\n\t<TIMEOUT>0</TIMEOUT>\n\t<RETRIES>0</RETRIES>\n"
            "\t<VERBOSE>0</VERBOSE>\n\t<MaxLogFileSize>0</MaxLogFileSize>\n"
            "\t<MaxLogUTMFileSize>0</MaxLogUTMFileSize>\n</KestavoConfig>");
}

TEST_F(ConfigTest, FilesInOtherEncodingsAreReadAsTheyDeclareThemselves) {
  // UTF-16 little-endian: the byte-order mark FF FE, then each ASCII character followed by a zero
  // byte.
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  const struct {
    const char* label;
    std::string text;
    const char* ip;
  } cases[] = {
      {"utf-16 with a byte-order mark", utf16le("<KestavoConfig><IP>10.0.0.1</IP><PORT>77</PORT></KestavoConfig>"),
       "10.0.0.1"},
      {"iso-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><KestavoConfig><IP>caf\xE9</IP><PORT>77</PORT></KestavoConfig>",
       "caf\xC3\xA9"},
  };
  // Neither file is read as encoding_utf8, so EncodingAcceptable lets their zero bytes and raw
  // 0xE9 through. The Latin-1 0xE9 arrives as the UTF-8 pair C3 A9.
  for (const auto& c : cases) {
    // A surviving 5 would mean the file was not read.
    CurrentConfig().m_Port = 5;
    KestavoConfigXML s = Loaded(c.text);
    EXPECT_EQ(s.m_Port, 77) << c.label;
    EXPECT_EQ(s.m_IP, c.ip) << c.label;
  }
}

TEST_F(ConfigTest, PlainSecretIsUsedAndSavedInStoredForm) {
  KestavoConfigXML store = Loaded("<KestavoConfig><SEC_KEY>0011223344556677</SEC_KEY></KestavoConfig>");
  EXPECT_EQ(store.m_SecKey, "0011223344556677");
  EXPECT_EQ(store.m_WireKey, (DesKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  store.Save();
  // Sixteen characters plus the zero make 17 bytes, padded to 24. Base64 of 24 bytes has no "=",
  // so "===" is appended, giving 35 characters that end in the "=" the loader looks for.
  const std::string stored = EncodeSecret("0011223344556677");
  EXPECT_EQ(stored.back(), '=');
  EXPECT_NE(ReadFile().find("<SEC_KEY>" + stored + "</SEC_KEY>"), std::string::npos);
  EXPECT_EQ(ReadFile().find("0011223344556677"), std::string::npos) << "secret in the clear";

  // A nine-character secret: four key bytes from the first eight characters.
  KestavoConfigXML nine = Loaded("<KestavoConfig><SEC_KEY>E7D90F681</SEC_KEY></KestavoConfig>");
  // Pairs are taken while 2j+1 < 9, so j runs from 0 to 3 and the ninth character is ignored.
  EXPECT_EQ(nine.m_WireKey, (DesKey{0xE7, 0xD9, 0x0F, 0x68, 0, 0, 0, 0}));
}

TEST_F(ConfigTest, NumbersFlagsAndTheElementsThatAreMissing) {
  struct Case {
    const char* text;
    int32_t number;
  } cases[] = {
      {"77abc", 77},         {"abc", 0},           {"", 0},          {"  -12", -12},
      {"+5", 5},             {"0x10", 0},          {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},                  {"99999999999999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},                 {"\n\t 8 ", 8},
  };
  // ToInt32 stops at the first non-digit ("0x10" gives 0 at the x) and saturates. The negative
  // limit is 2147483648, so "-2147483648" gives INT32_MIN exactly. VERBOSE is true for any nonzero
  // number.
  for (const Case& c : cases) {
    const std::string t = c.text;
    KestavoConfigXML s = Loaded("<KestavoConfig><PORT>" + t + "</PORT><TIMEOUT>" + t + "</TIMEOUT><RETRIES>" + t +
                                "</RETRIES><VERBOSE>" + t + "</VERBOSE><MaxLogUTMFileSize>" + t +
                                "</MaxLogUTMFileSize></KestavoConfig>");
    EXPECT_EQ(s.m_Port, c.number) << t;
    EXPECT_EQ(s.m_Timeout, c.number) << t;
    EXPECT_EQ(s.m_Retries, c.number) << t;
    EXPECT_EQ(s.m_MaxLogUTMFileSize, c.number) << t;
    EXPECT_EQ(s.m_bVerbose, c.number != 0) << t;
  }
  // Missing elements: numbers 0, address empty, bind address chosen, secret unchanged.
  CurrentConfig().m_Port = 9;
  // These presets sit on the current configuration the store copies, to show which fields Load
  // still overwrites.
  CurrentConfig().m_IP = "10.9.9.9";
  CurrentConfig().m_SecKey = "AABB";
  // Numbers read 0 from empty text and IP takes the empty text. The empty SEC_KEY is skipped, so
  // "AABB" stays and the wire key is rebuilt from it as AA, BB.
  KestavoConfigXML s = Loaded("<KestavoConfig/>");
  EXPECT_EQ(s.m_Port, 0);
  EXPECT_EQ(s.m_IP, "");
  EXPECT_EQ(s.m_BindIP, "192.168.0.10");
  EXPECT_EQ(s.m_SecKey, "AABB");
  EXPECT_EQ(s.m_WireKey, (DesKey{0xAA, 0xBB, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ConfigTest, BindAddressRule) {
  EXPECT_EQ(Loaded("<KestavoConfig><BIND_IP></BIND_IP></KestavoConfig>").m_BindIP, "192.168.0.10");
  EXPECT_EQ(Loaded("<KestavoConfig><BIND_IP>0.0.0.0</BIND_IP></KestavoConfig>").m_BindIP, "0.0.0.0");
  EXPECT_EQ(Loaded("<KestavoConfig><BIND_IP> 10.0.0.7 </BIND_IP></KestavoConfig>").m_BindIP, "10.0.0.7");
  // GetLocalIPAddress fails, so bind keeps the element's empty text.
  m_host.resolved.clear();  // the host name does not resolve: stays empty
  EXPECT_EQ(Loaded("<KestavoConfig><BIND_IP/></KestavoConfig>").m_BindIP, "");
}

TEST_F(ConfigTest, LocalAddressIsTheSmallestAsText) {
  struct Case {
    std::vector<uint32_t> addresses;
    int32_t result;
    const char* text;
  } cases[] = {
      {{Ip(9, 1, 1, 1), Ip(10, 1, 1, 1)}, 0, "10.1.1.1"},
      {{Ip(192, 168, 0, 9), Ip(192, 168, 0, 10), Ip(192, 168, 0, 10)}, 0, "192.168.0.10"},
      {{Ip(127, 0, 0, 1), Ip(0, 0, 0, 0), Ip(127, 0, 0, 2)}, 0, "127.0.0.2"},
      {{Ip(127, 0, 0, 1), Ip(0, 0, 0, 0)}, -1, "unchanged"},
      {{}, -1, "unchanged"},
  };
  for (const Case& c : cases) {
    m_host.resolved["termhost"] = c.addresses;
    std::string out = "unchanged";
    EXPECT_EQ(GetLocalIPAddress(m_host, out), c.result) << c.text;
    EXPECT_EQ(out, c.text);
  }
  m_host.resolved.clear();
  std::string out = "unchanged";
  // The host's own nonzero code is passed back as is, and out is untouched.
  EXPECT_EQ(GetLocalIPAddress(m_host, out), 11001);
  EXPECT_EQ(out, "unchanged");
}

TEST_F(ConfigTest, DamagedFilesNeverCrashAndFollowTheRules) {
  // substr(15) below drops the 15-character opening tag and keeps the PORT element and the closing
  // tag.
  const std::string good_root = "<KestavoConfig><PORT>77</PORT></KestavoConfig>";
  // Files a reader must reject: every value keeps its previous value.
  const std::string rejected[] = {
      "",
      "<KestavoConfig><PORT>77</PORT>",
      "<KestavoConfig><PORT>77</PORT></KestavoConfig><KestavoConfig/>",
      "<KestavoConfig><IP>\xC3(</IP><PORT>77</PORT></KestavoConfig>",  // not UTF-8
      "<KestavoConfig><IP>\xED\xA0\x80</IP><PORT>77</PORT></KestavoConfig>",  // a surrogate
      "<KestavoConfig><IP>&#xD800;</IP><PORT>77</PORT></KestavoConfig>",
      std::string("<KestavoConfig>") + '\0' + "<PORT>77</PORT></KestavoConfig>",
  };
  // Empty and unclosed texts fail to parse, and two roots fail the root count. Raw invalid or
  // surrogate bytes fail EncodingAcceptable, and the character reference fails the per-field UTF-8
  // check. Each returns before any field is assigned.
  for (const std::string& text : rejected) {
    CurrentConfig().m_Port = 5;
    CurrentConfig().m_BindIP = "10.0.0.5";
    KestavoConfigXML s = Loaded(text);
    EXPECT_EQ(s.m_Port, 5) << text;
    EXPECT_EQ(s.m_BindIP, "10.0.0.5") << text;
    // SetUp reset the current configuration to the defaults, and DeriveWireKey never ran.
    EXPECT_EQ(s.m_WireKey, DesKey{}) << text;
    EXPECT_EQ(ReadFile(), text) << "load never writes";
  }
  // Another root: a readable document without our elements.
  CurrentConfig().m_Port = 5;
  // doc.child finds no KestavoConfig, so every lookup gives empty text: the port becomes 0 and
  // this SEC_KEY is never seen.
  KestavoConfigXML other = Loaded("<Other><PORT>77</PORT><SEC_KEY>AB</SEC_KEY></Other>");
  EXPECT_EQ(other.m_Port, 0);
  EXPECT_EQ(other.m_SecKey, "E7D90F68");
  // A stored form that is not base64 decodes to an empty secret; the rest still loads.
  KestavoConfigXML bad_secret = Loaded("<KestavoConfig><PORT>77</PORT><SEC_KEY>not base64!=</SEC_KEY></KestavoConfig>");
  // The final "=" marks it as stored. Twelve characters pass the length check, but the space is
  // outside the alphabet, so Base64Decode fails and the secret is empty.
  EXPECT_EQ(bad_secret.m_Port, 77);
  EXPECT_EQ(bad_secret.m_SecKey, "");
  EXPECT_EQ(bad_secret.m_WireKey, DesKey{});
  // Deep nesting inside an element is read without recursion.
  std::string deep = "<KestavoConfig><IP>";
  // NodeText walks these levels with a loop that climbs back through parents and collects only
  // "1".
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "1";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "</IP>" + good_root.substr(15);
  EXPECT_EQ(Loaded(deep).m_IP, "1");
}

TEST_F(ConfigTest, SecretStorageSettingsComeFromTheRegistry) {
  // Restores or removes the variable afterwards, so later tests see it as before.
  struct RegistryDir {
    std::optional<std::string> previous;
    explicit RegistryDir(const std::string& dir) {
      if (const char* saved = std::getenv("KESTAVO_REGISTRY_DIR")) previous = saved;
      setenv("KESTAVO_REGISTRY_DIR", dir.c_str(), 1);
    }
    ~RegistryDir() {
      if (previous) setenv("KESTAVO_REGISTRY_DIR", previous->c_str(), 1);
      else unsetenv("KESTAVO_REGISTRY_DIR");
    }
  } registry_dir((m_dir / "reg").string());
  auto registry = platform::MakeSystemRegistry();
  const SecretStorage defaults;

  SecretStorage read = ReadSecretStorage(*registry);  // nothing set: the defaults
  EXPECT_EQ(read.keyText, defaults.keyText);
  EXPECT_EQ(read.seed, defaults.seed);

  const auto hklm = platform::RegistryHive::LocalMachine;
  // Sixteen characters: the pair rule uses all of them for the storage key.
  ASSERT_EQ(registry->SetString(hklm, kSecretStorageKey, kSecretStorageKeyValue, "0123456789abcdef"), 0u);
  ASSERT_EQ(registry->SetBinary(hklm, kSecretStorageKey, kSecretStorageSeedValue, {1, 2, 3, 4, 5, 6, 7, 8}), 0u);
  read = ReadSecretStorage(*registry);
  EXPECT_EQ(read.keyText, "0123456789abcdef");
  EXPECT_EQ(read.seed, (DesBlock{1, 2, 3, 4, 5, 6, 7, 8}));

  // A seed of the wrong size is not used.
  ASSERT_EQ(registry->SetBinary(hklm, kSecretStorageKey, kSecretStorageSeedValue, {1, 2, 3}), 0u);
  // Three bytes do not fit the eight-byte seed, so the default is kept; the key text set above is
  // still read.
  EXPECT_EQ(ReadSecretStorage(*registry).seed, defaults.seed);

  // The start-up load decodes with the settings it read.
  SecretStorage custom;
  // The same key text the registry holds, with the default seed the registry read now yields.
  custom.keyText = "0123456789abcdef";
  // BIND_IP is given, so the load never asks the system host for addresses.
  WriteFile("<KestavoConfig><BIND_IP>0.0.0.0</BIND_IP><SEC_KEY>" + EncodeSecret("CAFE", custom) +
            "</SEC_KEY></KestavoConfig>");
  // Static, because LoadedHost keeps a pointer to it after this test returns.
  static const std::unique_ptr<platform::HostInfo> systemHost = platform::MakeSystemHostInfo();  // kept by the load
  LoadCurrentConfig(*registry, *systemHost, m_path);
  // The load decoded with the settings it read and keeps them as the current ones.
  EXPECT_EQ(CurrentConfig().m_SecKey, "CAFE");
  EXPECT_EQ(CurrentSecretStorage().keyText, "0123456789abcdef");
}

}  // namespace
