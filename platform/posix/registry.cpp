/*
 * Keeps the registry on POSIX as two .reg text files, one per hive, which the regfile module
 * parses and writes back whole on each call. Lookups (the getters and KeyExists) parse the file
 * without a lock, and any failure to read counts as not found. Every change goes through Change,
 * which locks the hive's folder, rereads the file, applies an edit to the parsed Document and
 * writes it back atomically. Key paths are the hive's root name plus the trimmed key, and key and
 * value names are matched with NamesEqual, which ignores case. Each call returns a Win32-style
 * code and also records it with SetLastError.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"
#include "platform/paths.h"
#include "platform/posix/reg_file.h"

namespace platform {
namespace {

using regfile::Document;
using regfile::Entry;
using regfile::Key;
using regfile::NamesEqual;
using regfile::ValueType;

constexpr uint32_t kUnsupportedType = 1630;  // ERROR_UNSUPPORTED_TYPE: the value has another type
constexpr unsigned kFileMode = 0600;         // values may be private to the machine's administrator
// Modes passed to EnsureDirectory for a hive's folder: the default machine folder is readable by
// all, while user folders and any folder chosen through the environment are owner-only.
constexpr unsigned kMachineDirMode = 0755;
constexpr unsigned kUserDirMode = 0700;

// Records the code as the thread's last error and returns it, so a caller can fail in one
// statement.
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// An unset variable and an empty one both give "", and callers treat both as absent.
std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Where each hive lives, fixed when the registry object is made.
struct HiveFile {
  std::string path;  // empty when there is no place for it (no home folder)
  unsigned dir_mode;
};

// With the registry-folder variable set, the machine hive becomes hklm.reg inside that folder and
// takes the owner-only mode; otherwise it is a fixed file under /etc.
HiveFile MachineFile() {
  std::string dir = EnvOrEmpty("KESTAVO_REGISTRY_DIR");
  if (!dir.empty()) return {dir + "/hklm.reg", kUserDirMode};
  return {"/etc/kestavo/registry.reg", kMachineDirMode};
}

// XDG_CONFIG_HOME is used only when it is absolute; otherwise HOME plus "/.config". For example,
// XDG_CONFIG_HOME="cfg" and HOME="/home/a" give a file under /home/a/.config. With neither set the
// path is empty, so changes fail with kPathNotFound and lookups report not found.
HiveFile UserFile() {
  std::string dir = EnvOrEmpty("KESTAVO_REGISTRY_DIR");
  if (!dir.empty()) return {dir + "/hkcu.reg", kUserDirMode};
  std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    std::string home = EnvOrEmpty("HOME");
    if (home.empty()) return {"", kUserDirMode};
    config = home + "/.config";
  }
  return {config + "/kestavo/registry.reg", kUserDirMode};
}

// "/a/b.reg" gives "/a"; "/b.reg", or a path with no slash at all, gives "/".
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Holds an exclusive lock on the hive's folder while a change is read, made and written,
// so that two writers (agent and console) do not lose each other's values.
class FolderLock {
 public:
  // Retries flock only when a signal interrupts it. The lock lasts as long as the object, so the
  // caller must keep it in scope across the read, the edit and the write.
  explicit FolderLock(const std::string& dir) : m_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd) {
      while (flock(m_fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }

 private:
  UniqueFd m_fd;  // closing releases the lock
};

// Used on names, key paths and string values, since each value in the file is a single line.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// "SOFTWARE\\Vendor\\" -> "SOFTWARE\\Vendor"; empty when nothing is left.
std::string TrimKey(const std::string& key) {
  size_t begin = key.find_first_not_of('\\');
  if (begin == std::string::npos) return {};
  // For "\\A\\B\\" begin is 1 and end is 3, so the length is 3 and the result is "A\\B";
  // backslashes inside the key stay.
  size_t end = key.find_last_not_of('\\');
  return key.substr(begin, end - begin + 1);
}

// Keeps no parsed state between calls, so each call sees whatever the file holds at that moment.
class FileRegistry final : public Registry {
 public:
  // Both hive paths come from the environment once, here; later changes to the environment do not
  // move the hives.
  FileRegistry() : m_machine(MachineFile()), m_user(UserFile()) {}

  // Each getter copies the matching entry out of a throwaway Document. out is written only on
  // success, and a value of another type gives kUnsupportedType rather than a conversion.
  uint32_t GetDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t* out) override {
    Entry value;
    if (uint32_t rc = Find(hive, key, name, ValueType::Dword, &value); rc != 0) return rc;
    *out = value.dword;
    return 0;
  }
  uint32_t GetString(RegistryHive hive, const std::string& key, const std::string& name,
                     std::string* out) override {
    Entry value;
    if (uint32_t rc = Find(hive, key, name, ValueType::String, &value); rc != 0) return rc;
    *out = std::move(value.text);
    return 0;
  }
  uint32_t GetBinary(RegistryHive hive, const std::string& key, const std::string& name,
                     std::vector<uint8_t>* out) override {
    Entry value;
    if (uint32_t rc = Find(hive, key, name, ValueType::Binary, &value); rc != 0) return rc;
    *out = std::move(value.bytes);
    return 0;
  }

  uint32_t GetMultiString(RegistryHive hive, const std::string& key, const std::string& name,
                          std::vector<std::string>* out) override {
    Entry value;
    if (uint32_t rc = Find(hive, key, name, ValueType::MultiString, &value); rc != 0) return rc;
    *out = std::move(value.texts);
    return 0;
  }

  uint32_t SetDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t value) override {
    Entry e;
    e.type = ValueType::Dword;
    e.dword = value;
    return Set(hive, key, name, std::move(e));
  }
  uint32_t SetString(RegistryHive hive, const std::string& key, const std::string& name,
                     const std::string& value) override {
    // The text format has no way to write a line break inside a value.
    if (HasLineBreak(value)) return Fail(winerr::kInvalidParameter);
    Entry e;
    e.type = ValueType::String;
    e.text = value;
    return Set(hive, key, name, std::move(e));
  }
  uint32_t SetBinary(RegistryHive hive, const std::string& key, const std::string& name,
                     const std::vector<uint8_t>& value) override {
    Entry e;
    e.type = ValueType::Binary;
    e.bytes = value;
    return Set(hive, key, name, std::move(e));
  }

  // An empty text would look like the list's closing zero in the encoded form, and an embedded
  // zero would split a text in two, so both are rejected before anything is written.
  uint32_t SetMultiString(RegistryHive hive, const std::string& key, const std::string& name,
                          const std::vector<std::string>& value) override {
    for (const std::string& text : value) {
      if (text.empty() || text.find('\0') != std::string::npos) return Fail(winerr::kInvalidParameter);
    }
    Entry e;
    e.type = ValueType::MultiString;
    e.texts = value;
    return Set(hive, key, name, std::move(e));
  }

  // Every section with this key's path is searched, since a file may repeat a section or a value.
  // All matching entries are removed, and Raw lines are never matched.
  uint32_t DeleteValue(RegistryHive hive, const std::string& key, const std::string& name) override {
    return Change(hive, key, [&](Document& doc, const std::string& path) {
      bool found = false;
      for (Key& k : doc.keys) {
        if (!NamesEqual(k.path, path)) continue;
        std::erase_if(k.entries, [&](const Entry& e) {
          bool match = e.type != ValueType::Raw && NamesEqual(e.name, name);
          found = found || match;
          return match;
        });
      }
      return found ? winerr::kSuccess : winerr::kFileNotFound;
    });
  }

  // Removes the key and every key below it, so "A" also removes "A\\B" but not "AB". When nothing
  // matches, the nonzero result makes Change return before it writes, leaving the file untouched.
  uint32_t DeleteKey(RegistryHive hive, const std::string& key) override {
    return Change(hive, key, [&](Document& doc, const std::string& path) {
      size_t before = doc.keys.size();
      std::erase_if(doc.keys, [&](const Key& k) { return IsSameOrBelow(k.path, path); });
      return doc.keys.size() != before ? winerr::kSuccess : winerr::kFileNotFound;
    });
  }

  // A key counts as present when it or any key below it has a section, because Set creates only
  // the section it writes to and parent keys may have none.
  bool KeyExists(RegistryHive hive, const std::string& key) override {
    Document doc;
    std::string path;
    if (Read(hive, key, &doc, &path) != 0) return false;
    for (const Key& k : doc.keys) {
      if (IsSameOrBelow(k.path, path)) return true;
    }
    return false;
  }

 private:
  // Any hive other than LocalMachine maps to the user file.
  const HiveFile& FileOf(RegistryHive hive) const { return hive == RegistryHive::LocalMachine ? m_machine : m_user; }

  // An empty result marks a blank key, a key made only of backslashes, or a key containing a line
  // break. Read turns it into not found and Change into an invalid parameter.
  static std::string FullPath(RegistryHive hive, const std::string& key) {
    std::string trimmed = TrimKey(key);
    if (trimmed.empty() || HasLineBreak(trimmed)) return {};
    return (hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") + trimmed;
  }

  // With path "HKEY_LOCAL_MACHINE\\A", the candidate "HKEY_LOCAL_MACHINE\\A\\B" matches because
  // the character at path.size() is a backslash, while "HKEY_LOCAL_MACHINE\\AB" fails because that
  // character is 'B'.
  static bool IsSameOrBelow(const std::string& candidate, const std::string& path) {
    if (NamesEqual(candidate, path)) return true;
    return candidate.size() > path.size() && candidate[path.size()] == '\\' &&
           NamesEqual(std::string_view(candidate).substr(0, path.size()), path);
  }

  // Reads the hive for a lookup: any failure reads as "not found".
  uint32_t Read(RegistryHive hive, const std::string& key, Document* doc, std::string* path) const {
    *path = FullPath(hive, key);
    const HiveFile& file = FileOf(hive);
    std::string text;
    if (path->empty() || file.path.empty() || ReadWholeFile(file.path, &text) != 0) {
      return Fail(winerr::kFileNotFound);
    }
    *doc = regfile::Parse(text);
    return 0;
  }

  uint32_t Find(RegistryHive hive, const std::string& key, const std::string& name, ValueType type,
                Entry* out) const {
    Document doc;
    std::string path;
    if (uint32_t rc = Read(hive, key, &doc, &path); rc != 0) return rc;
    const Entry* found = nullptr;
    for (const Key& k : doc.keys) {
      if (!NamesEqual(k.path, path)) continue;
      for (const Entry& e : k.entries) {
        if (e.type != ValueType::Raw && NamesEqual(e.name, name)) found = &e;  // the last one wins
      }
    }
    if (found == nullptr) return Fail(winerr::kFileNotFound);
    // The type is checked only on the last match, so a later entry of another type hides an
    // earlier entry of the requested type.
    if (found->type != type) return Fail(kUnsupportedType);
    *out = *found;
    return 0;
  }

  // The name is checked before any file or lock is touched. It is stored in the entry, so the edit
  // only has to place the entry.
  uint32_t Set(RegistryHive hive, const std::string& key, const std::string& name, Entry value) {
    if (HasLineBreak(name)) return Fail(winerr::kInvalidParameter);
    value.name = name;
    return Change(hive, key, [&](Document& doc, const std::string& path) {
      Key* target = nullptr;
      // The last section for the path is chosen, so the written value comes after any copy in
      // earlier sections and is the one Find returns, since Find keeps the last match.
      for (Key& k : doc.keys) {
        if (NamesEqual(k.path, path)) target = &k;
      }
      if (target == nullptr) {
        // A key with no section gets a new one at the end of the file.
        doc.keys.push_back(Key{path, {}});
        target = &doc.keys.back();
      }
      // The value takes the place of its first occurrence; later duplicates go.
      std::vector<Entry> entries;
      bool placed = false;
      for (Entry& e : target->entries) {
        if (e.type == ValueType::Raw || !NamesEqual(e.name, name)) {
          entries.push_back(std::move(e));
        } else if (!placed) {
          entries.push_back(value);
          placed = true;
        }
      }
      // For example, entries [x=1, a raw line, X=2] with x set to 3 become [x=3, the raw line]; a
      // name not yet present is appended.
      if (!placed) entries.push_back(value);
      target->entries = std::move(entries);
      return winerr::kSuccess;
    });
  }

  // Read, change and write the hive under the folder lock. A missing file starts empty;
  // a file that exists but cannot be read is left alone rather than replaced.
  template <typename Edit>
  uint32_t Change(RegistryHive hive, const std::string& key, Edit edit) {
    std::string path = FullPath(hive, key);
    if (path.empty()) return Fail(winerr::kInvalidParameter);
    const HiveFile& file = FileOf(hive);
    if (file.path.empty()) return Fail(winerr::kPathNotFound);
    std::string dir = ParentOf(file.path);
    // The folder must exist before FolderLock can open it, so it is created before the lock is
    // taken.
    if (uint32_t rc = EnsureDirectory(dir, file.dir_mode); rc != 0) return Fail(rc);
    FolderLock lock(dir);
    std::string text;
    uint32_t rc = ReadWholeFile(file.path, &text);
    // A missing file reads as kFileNotFound and parses as an empty document.
    if (rc != 0 && rc != winerr::kFileNotFound) return Fail(rc);
    Document doc = regfile::Parse(text);
    // A nonzero result from the edit returns before the write, so a failed change leaves the file
    // as it was.
    if (rc = edit(doc, path); rc != 0) return Fail(rc);
    // The write happens while the lock is still held, so another writer rereads only after this
    // change is on disk.
    if (rc = WriteFileAtomically(file.path, regfile::Write(doc), kFileMode); rc != 0) return Fail(rc);
    return 0;
  }

  HiveFile m_machine;
  HiveFile m_user;
};

}  // namespace

// Builds a registry whose hive paths are fixed at this moment.
std::unique_ptr<Registry> MakeSystemRegistry() { return std::make_unique<FileRegistry>(); }

}  // namespace platform
