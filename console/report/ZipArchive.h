// The crash archive's zip writer: one entry per file, named after the file, stamped with
// its last-write time (local time, MS-DOS form), deflated at level 9.
#pragma once

#include <cstdint>
#include <string>

// MS-DOS date (high 16 bits) and time (low 16 bits) of a local time; years before 1980
// become 1980-01-01 00:00:00, the first moment the form can hold.
[[nodiscard]] uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

class CZLib {
 public:
  CZLib() = default;
  ~CZLib();  // closes an open archive
  CZLib(const CZLib&) = delete;
  CZLib& operator=(const CZLib&) = delete;

  // Creates a new archive at `path`, owner-only, replacing any file there. True when it
  // could be created.
  bool OpenArchive(const std::string& path);
  // Adds the file as one entry; false (nothing added) when it cannot be opened.
  bool AddArchiveFile(const std::string& path);
  void CloseArchive();

 private:
  void* m_Zip = nullptr;  // minizip's zipFile
};
