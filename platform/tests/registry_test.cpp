/*
 * Tests the file-backed registry. Values set through MakeSystemRegistry are stored as text files
 * in the regedit export format, one file per hive, and later registry objects read them back. Each
 * test starts with no hive files. The tests cover round trips of each value type, key and value
 * names that ignore case, deleting values and keys, reading hand-written and damaged files,
 * keeping lines that cannot be decoded when the file is rewritten, where the user hive lives, and
 * multi-string values stored as UTF-16 text. The RegFileTest cases drive the parser and writer
 * directly.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/posix/reg_file.h"

namespace fs = std::filesystem;
using platform::RegistryHive;

namespace {

constexpr char kKey[] = "SOFTWARE\\Ambrelix\\Kestavo\\Settings";
// The result expected when a value exists under the name but holds a different type from the one
// asked for.
constexpr uint32_t kUnsupportedType = 1630;

// Points the registry at a fresh temporary folder for one test and restores the
// environment afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KESTAVO_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      // An unset variable is saved as nullopt, so TearDown unsets it again rather than setting it
      // to empty.
      m_saved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    std::string tmpl = (fs::temp_directory_path() / "kestavo_reg_XXXXXX").string();
    // mkdtemp fills in the X characters in place, so the string's own buffer is passed and
    // afterwards holds the created folder's name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    setenv("KESTAVO_REGISTRY_DIR", (m_dir / "reg").c_str(), 1);  // a folder that does not exist yet
  }
  void TearDown() override {
    for (auto& [name, value] : m_saved) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
    fs::remove_all(m_dir);
  }

  // Path of the machine hive file inside the registry folder.
  std::string Machine() const { return (m_dir / "reg" / "hklm.reg").string(); }
  static std::string ReadText(const std::string& path) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(path, &text), 0u) << path;
    return text;
  }
  // Writes in binary mode so carriage returns in the test text reach the file unchanged. Parent
  // folders are created first because the registry folder does not exist yet.
  void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path m_dir;
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(RegistryTest, ValuesRoundTripInBothHivesAndTheFileIsRegeditText) {
  auto reg = platform::MakeSystemRegistry();
  // A value that needs both kinds of escape, backslashes and double quotes, plus UTF-8 bytes
  // outside ASCII.
  const std::string tricky = "C:\\Program Files\\\"Kestavo\" \xC3\xA9t\xC3\xA9";
  const std::vector<uint8_t> bytes = {0x00, 0x01, 0xAB, 0xFF};
  for (RegistryHive hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
    ASSERT_EQ(reg->SetDword(hive, kKey, "SendDataPool", 10), 0u);
    ASSERT_EQ(reg->SetString(hive, kKey, "Path", tricky), 0u);
    ASSERT_EQ(reg->SetBinary(hive, kKey, "Seed", bytes), 0u);
    ASSERT_EQ(reg->SetBinary(hive, kKey, "Empty", {}), 0u);
    ASSERT_EQ(reg->SetDword(hive, kKey, "SendDataPool", 0xFFFFFFFF), 0u);  // replaces, does not add
  }
  for (RegistryHive hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
    uint32_t dword = 0;
    std::string text;
    // Filled with one byte, so the later empty read shows the output is replaced rather than left
    // alone.
    std::vector<uint8_t> binary = {9};
    EXPECT_EQ(reg->GetDword(hive, kKey, "senddatapool", &dword), 0u);  // names ignore case
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    // Key paths also ignore case and a trailing backslash.
    EXPECT_EQ(reg->GetString(hive, "software\\ambrelix\\kestavo\\settings\\", "Path", &text), 0u);
    EXPECT_EQ(text, tricky);
    EXPECT_EQ(reg->GetBinary(hive, kKey, "Seed", &binary), 0u);
    EXPECT_EQ(binary, bytes);
    EXPECT_EQ(reg->GetBinary(hive, kKey, "Empty", &binary), 0u);
    EXPECT_TRUE(binary.empty());
  }
  // The file starts with the header line and a blank line, and names the key with its full hive
  // name. Values stay in the order first set, even though SendDataPool was set again. A DWORD is
  // written as eight lowercase hex digits. Strings double each backslash and escape each quote.
  // Each key ends with a blank line.
  EXPECT_EQ(ReadText(Machine()),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ambrelix\\Kestavo\\Settings]\n"
            "\"SendDataPool\"=dword:ffffffff\n"
            "\"Path\"=\"C:\\\\Program Files\\\\\\\"Kestavo\\\" \xC3\xA9t\xC3\xA9\"\n"
            "\"Seed\"=hex:00,01,ab,ff\n"
            "\"Empty\"=hex:\n\n");
  EXPECT_TRUE(fs::exists(m_dir / "reg" / "hkcu.reg"));
  for (const char* file : {"hklm.reg", "hkcu.reg"}) {
    EXPECT_EQ(fs::status(m_dir / "reg" / file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  // Exactly the two hive files remain: writing leaves no temporary files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "reg"), fs::directory_iterator()), 2) << "no temporaries";
}

TEST_F(RegistryTest, MissingThingsReadAsNotFoundAndLeaveTheOutput) {
  auto reg = platform::MakeSystemRegistry();
  uint32_t dword = 7;
  std::string text = "keep";
  // With no hive file at all, reads report not found and the key does not exist.
  EXPECT_EQ(reg->GetDword(RegistryHive::LocalMachine, kKey, "SendDataPool", &dword), winerr::kFileNotFound);
  EXPECT_FALSE(reg->KeyExists(RegistryHive::LocalMachine, kKey));
  ASSERT_EQ(reg->SetString(RegistryHive::LocalMachine, kKey, "Name", "x"), 0u);
  EXPECT_EQ(reg->GetDword(RegistryHive::LocalMachine, kKey, "Other", &dword), winerr::kFileNotFound);
  EXPECT_EQ(reg->GetString(RegistryHive::LocalMachine, "SOFTWARE\\Other", "Name", &text), winerr::kFileNotFound);
  EXPECT_EQ(reg->GetString(RegistryHive::CurrentUser, kKey, "Name", &text), winerr::kFileNotFound);
  // A value of the wrong type gives kUnsupportedType, also as the last error. Like the not-found
  // cases, it leaves the output untouched.
  EXPECT_EQ(reg->GetDword(RegistryHive::LocalMachine, kKey, "Name", &dword), kUnsupportedType);
  EXPECT_EQ(platform::GetLastError(), kUnsupportedType);
  EXPECT_EQ(dword, 7u);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(reg->DeleteValue(RegistryHive::LocalMachine, kKey, "Other"), winerr::kFileNotFound);
  // A line break in a string could not stay on one line of the file, so it is refused.
  EXPECT_EQ(reg->SetString(RegistryHive::LocalMachine, kKey, "Name", "two\nlines"), winerr::kInvalidParameter);
  // A key path made only of a separator names no key.
  EXPECT_EQ(reg->SetDword(RegistryHive::LocalMachine, "\\", "Name", 1), winerr::kInvalidParameter);
}

TEST_F(RegistryTest, DeletesValuesAndKeysWithTheirSubKeys) {
  auto reg = platform::MakeSystemRegistry();
  const RegistryHive hm = RegistryHive::LocalMachine;
  ASSERT_EQ(reg->SetDword(hm, "SOFTWARE\\A", "v", 1), 0u);
  ASSERT_EQ(reg->SetDword(hm, "SOFTWARE\\A\\B", "v", 2), 0u);
  ASSERT_EQ(reg->SetDword(hm, "SOFTWARE\\AB", "v", 3), 0u);  // shares a prefix, not below A
  EXPECT_TRUE(reg->KeyExists(hm, "SOFTWARE"));                 // exists through its sub-keys
  // Value names are matched ignoring case, so V deletes v.
  ASSERT_EQ(reg->DeleteValue(hm, "SOFTWARE\\A", "V"), 0u);
  uint32_t v = 0;
  EXPECT_EQ(reg->GetDword(hm, "SOFTWARE\\A", "v", &v), winerr::kFileNotFound);
  // Deleting a key's last value does not remove the key.
  EXPECT_TRUE(reg->KeyExists(hm, "SOFTWARE\\A"));
  // This removes the key and everything below it but keeps SOFTWARE\AB, so keys below are matched
  // by whole path components, not by text prefix.
  ASSERT_EQ(reg->DeleteKey(hm, "software\\a"), 0u);
  EXPECT_FALSE(reg->KeyExists(hm, "SOFTWARE\\A"));
  EXPECT_FALSE(reg->KeyExists(hm, "SOFTWARE\\A\\B"));
  EXPECT_EQ(reg->GetDword(hm, "SOFTWARE\\AB", "v", &v), 0u);
  EXPECT_EQ(v, 3u);
  // A key that is already deleted reports not found.
  EXPECT_EQ(reg->DeleteKey(hm, "SOFTWARE\\A"), winerr::kFileNotFound);
}

TEST_F(RegistryTest, ReadsHandWrittenFilesAndKeepsWhatItCannotReadWhenWriting) {
  // Windows line ends, a byte-order mark, wrapped hex, a default value, another value type,
  // a comment and damaged lines.
  const std::string file =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "; kept comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ambrelix\\Kestavo\\Settings]\r\n"
      "@=\"default\"\r\n"
      "\"Wrapped\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"Expand\"=hex(2):41,00,00,00\r\n"
      "\"Broken\"=dword:xyz\r\n"
      "\"Cut\"=\"no end\r\n"
      "garbage line\r\n"
      "\"Count\"=DWORD:0000002A\r\n";
  WriteText(Machine(), file);
  auto reg = platform::MakeSystemRegistry();
  const RegistryHive hm = RegistryHive::LocalMachine;
  std::string text;
  std::vector<uint8_t> bytes;
  uint32_t dword = 0;
  // An empty value name reads the default value, which the file writes as @.
  EXPECT_EQ(reg->GetString(hm, kKey, "", &text), 0u);
  EXPECT_EQ(text, "default");
  // A hex line that ends in a backslash continues on the next line, and the bytes of both parts
  // are joined.
  EXPECT_EQ(reg->GetBinary(hm, kKey, "Wrapped", &bytes), 0u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  // Type names ignore case, so DWORD:0000002A reads as 42.
  EXPECT_EQ(reg->GetDword(hm, kKey, "Count", &dword), 0u);
  EXPECT_EQ(dword, 42u);
  // Values whose text cannot be decoded read as not found. A known type outside the supported ones
  // reads as kUnsupportedType.
  EXPECT_EQ(reg->GetDword(hm, kKey, "Broken", &dword), winerr::kFileNotFound);
  EXPECT_EQ(reg->GetString(hm, kKey, "Cut", &text), winerr::kFileNotFound);
  EXPECT_EQ(reg->GetBinary(hm, kKey, "Expand", &bytes), kUnsupportedType);

  // After one change the file is rewritten. The byte-order mark and carriage returns are dropped,
  // and wrapped hex is joined onto one line. The comment stays, followed by a blank line. Lines
  // that cannot be decoded are copied as they stand. Count is updated in place to 43, written as
  // hex 2b.
  ASSERT_EQ(reg->SetDword(hm, kKey, "Count", 43), 0u);
  EXPECT_EQ(ReadText(Machine()),
            "Windows Registry Editor Version 5.00\n\n"
            "; kept comment\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ambrelix\\Kestavo\\Settings]\n"
            "@=\"default\"\n"
            "\"Wrapped\"=hex:01,02,03,04\n"
            "\"Expand\"=hex(2):41,00,00,00\n"
            "\"Broken\"=dword:xyz\n"
            "\"Cut\"=\"no end\n"
            "garbage line\n"
            "\"Count\"=dword:0000002b\n\n");
}

TEST_F(RegistryTest, DamagedFilesReadAsNotFound) {
  // The cases are: an empty file; bytes that are not text; a key whose closing bracket is missing;
  // and a file with no header whose DWORD has nine hex digits, more than 32 bits can hold, and
  // whose binary value ends in a comma.
  const std::vector<std::string> damaged = {
      "",
      std::string("\0\0\xff\xfe[\x01", 6),
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ambrelix\\Kestavo\\Settings\n\"v\"=dword:1\n",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ambrelix\\Kestavo\\Settings]\n\"v\"=dword:123456789\n\"v2\"=hex:1,\n",
  };
  for (const std::string& text : damaged) {
    WriteText(Machine(), text);
    // A new registry object for each case, so each read comes from the text just written.
    auto reg = platform::MakeSystemRegistry();
    uint32_t dword = 5;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(reg->GetDword(RegistryHive::LocalMachine, kKey, "v", &dword), winerr::kFileNotFound) << text;
    EXPECT_EQ(reg->GetBinary(RegistryHive::LocalMachine, kKey, "v2", &bytes), winerr::kFileNotFound) << text;
    EXPECT_EQ(dword, 5u);
    // Writing into a damaged file works and keeps its lines.
    ASSERT_EQ(reg->SetDword(RegistryHive::LocalMachine, kKey, "new", 1), 0u) << text;
    EXPECT_EQ(reg->GetDword(RegistryHive::LocalMachine, kKey, "new", &dword), 0u) << text;
  }
}

TEST_F(RegistryTest, UserHiveFollowsXdgConfigHomeThenHome) {
  // With the registry folder variable unset, the user hive goes under XDG_CONFIG_HOME when that is
  // set.
  unsetenv("KESTAVO_REGISTRY_DIR");
  setenv("XDG_CONFIG_HOME", (m_dir / "xdg").c_str(), 1);
  setenv("HOME", (m_dir / "home").c_str(), 1);
  ASSERT_EQ(platform::MakeSystemRegistry()->SetDword(RegistryHive::CurrentUser, kKey, "v", 1), 0u);
  EXPECT_TRUE(fs::exists(m_dir / "xdg" / "kestavo" / "registry.reg"));
  unsetenv("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME, the hive goes under HOME/.config, and the folder made there is
  // owner-only.
  ASSERT_EQ(platform::MakeSystemRegistry()->SetDword(RegistryHive::CurrentUser, kKey, "v", 2), 0u);
  EXPECT_TRUE(fs::exists(m_dir / "home" / ".config" / "kestavo" / "registry.reg"));
  EXPECT_EQ(fs::status(m_dir / "home" / ".config" / "kestavo").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RegistryTest, MultiStringsAreHex7WithUtf16Texts) {
  auto reg = platform::MakeSystemRegistry();
  const RegistryHive hm = RegistryHive::LocalMachine;
  const std::string log = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
  // As the event log's own tools write it: "Application" and "Ab", each ended by a zero,
  // then the final zero; a text outside the basic plane takes a surrogate pair.
  WriteText(Machine(),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\" + log + "]\n"
            "\"Sources\"=hex(7):41,00,70,00,70,00,6c,00,69,00,63,00,61,00,74,00,69,00,6f,00,6e,00,00,00,41,00,\\\n"
            "  62,00,00,00,00,00\n");
  std::vector<std::string> texts;
  // The bytes are UTF-16LE. Each character takes two bytes, each text ends with a zero character,
  // and one more zero character ends the list. So Ab is 41,00,62,00,00,00, followed by 00,00.
  ASSERT_EQ(reg->GetMultiString(hm, log, "Sources", &texts), 0u);
  EXPECT_EQ(texts, (std::vector<std::string>{"Application", "Ab"}));

  // The written line is not wrapped. ü becomes fc,00, and the character U+1F600 becomes the
  // surrogate pair D83D DE00, stored low byte first as 3d,d8,00,de.
  ASSERT_EQ(reg->SetMultiString(hm, log, "Sources", {"Application", "M\xC3\xBCller \xF0\x9F\x98\x80"}), 0u);
  EXPECT_NE(ReadText(Machine()).find("\"Sources\"=hex(7):41,00,70,00,70,00,6c,00,69,00,63,00,61,00,74,00,69,00,6f,00,"
                                     "6e,00,00,00,4d,00,fc,00,6c,00,6c,00,65,00,72,00,20,00,3d,d8,00,de,00,00,00,00\n"),
            std::string::npos)
      << ReadText(Machine());
  ASSERT_EQ(reg->GetMultiString(hm, log, "Sources", &texts), 0u);
  EXPECT_EQ(texts, (std::vector<std::string>{"Application", "M\xC3\xBCller \xF0\x9F\x98\x80"}));

  // An empty list round-trips; an empty text or one with a zero cannot be stored.
  ASSERT_EQ(reg->SetMultiString(hm, log, "Empty", {}), 0u);
  texts = {"x"};
  ASSERT_EQ(reg->GetMultiString(hm, log, "Empty", &texts), 0u);
  EXPECT_TRUE(texts.empty());
  // An empty text would read as the end of the list, and an embedded zero would split one text
  // into two, so both are refused.
  EXPECT_EQ(reg->SetMultiString(hm, log, "Bad", {"a", ""}), winerr::kInvalidParameter);
  EXPECT_EQ(reg->SetMultiString(hm, log, "Bad", {std::string("a\0b", 3)}), winerr::kInvalidParameter);
  std::string text;
  // Reading a multi-string as a plain string is a type mismatch.
  EXPECT_EQ(reg->GetString(hm, log, "Sources", &text), kUnsupportedType);
}

TEST(RegFileTest, DamagedMultiStringsAreKeptAsTheyStand) {
  // The three cases are a lone odd byte, one character with no terminator, and bytes after the
  // list's final zeros. None is a valid list, so each is typed Other and written back exactly as
  // read.
  for (const char* data : {"hex(7):41", "hex(7):41,00", "hex(7):41,00,00,00,00,00,42,00,00,00"}) {
    const std::string line = std::string("\"v\"=") + data;
    platform::regfile::Document doc = platform::regfile::Parse("[HKEY_CURRENT_USER\\K]\n" + line + "\n");
    ASSERT_EQ(doc.keys.size(), 1u);
    ASSERT_EQ(doc.keys[0].entries.size(), 1u);
    EXPECT_EQ(doc.keys[0].entries[0].type, platform::regfile::ValueType::Other) << data;
    EXPECT_NE(platform::regfile::Write(doc).find(line + "\n"), std::string::npos) << data;
  }
}

TEST(RegFileTest, TypedValuesSurviveWriteAndParse) {
  platform::regfile::Document doc;
  doc.keys.push_back({"HKEY_CURRENT_USER\\K", {}});
  platform::regfile::Entry s;
  s.type = platform::regfile::ValueType::String;
  // The name holds a backslash and a quote, both of which the writer must escape.
  s.name = "a\\\"b";
  s.text = "\\\\server\\share\\";  // ends in a backslash: not a continuation
  doc.keys[0].entries.push_back(s);
  platform::regfile::Document back = platform::regfile::Parse(platform::regfile::Write(doc));
  ASSERT_EQ(back.keys.size(), 1u);
  ASSERT_EQ(back.keys[0].entries.size(), 1u);
  EXPECT_EQ(back.keys[0].entries[0].name, s.name);
  EXPECT_EQ(back.keys[0].entries[0].text, s.text);
}

}  // namespace
