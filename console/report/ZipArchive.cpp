/*
 * Writes the crash archive through minizip: one deflated entry per file, named after the file's
 * last path component and stamped with its last-write time in MS-DOS form. OpenArchive creates the
 * file owner-only, then opens the writer. Each AddArchiveFile streams one file in 4096-byte
 * chunks, and CloseArchive or the destructor finishes the archive. DosDateTime does the bit
 * packing that the stamps and the tests share.
 */
#include "console/report/ZipArchive.h"

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/local_time.h"
#include "platform/paths.h"

namespace {

constexpr size_t kChunkBytes = 4096;
constexpr int kDeflateLevel = 9;

// Last-write time of the file as MS-DOS date and time in local time; 0 when unreadable.
uint32_t LastWriteDosTime(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_time_type written = std::filesystem::last_write_time(path, ec);
  if (ec) return 0;
  // The file clock is converted to the system clock so the seconds are Unix seconds, which
  // LocalTimeOf turns into local calendar fields.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  platform::LocalTime t = platform::LocalTimeOf(seconds.count());
  return DosDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) {
    year = 1980;
    month = day = 1;
    hour = minute = second = 0;
  }
  // Bits 9 and up hold years since 1980, bits 5 to 8 the month and bits 0 to 4 the day. 2026-03-07
  // packs as (46 << 9) | (3 << 5) | 7.
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  // MS-DOS time keeps seconds in two-second steps, so 13:05:09 packs as (13 << 11) | (5 << 5) | 4.
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

CZLib::~CZLib() { CloseArchive(); }

bool CZLib::OpenArchive(const std::string& path) {
  // Closing first lets one object build several archives one after another.
  CloseArchive();
  // The archive holds a memory dump and the logs: created owner-only before the writer
  // opens it, and a link planted at the path is refused.
  if (platform::CreateOwnerOnlyFile(path) != 0) return false;
  m_Zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  return m_Zip != nullptr;
}

bool CZLib::AddArchiveFile(const std::string& path) {
  if (m_Zip == nullptr) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  zip_fileinfo info{};
  info.dosDate = LastWriteDosTime(path);
  // With no '/' in the path, npos + 1 wraps to 0 and the whole path becomes the entry name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (zipOpenNewFileInZip(m_Zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kDeflateLevel) !=
      ZIP_OK) {
    std::fclose(file);
    return false;
  }
  std::vector<char> chunk(kChunkBytes);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
    if (n == 0) break;
    // The loop ends at end of file or on the first failed write. The entry is closed either way,
    // and the method returns true.
    if (zipWriteInFileInZip(m_Zip, chunk.data(), static_cast<unsigned>(n)) != ZIP_OK) break;
  }
  (void)zipCloseFileInZip(m_Zip);
  std::fclose(file);
  return true;
}

void CZLib::CloseArchive() {
  if (m_Zip == nullptr) return;
  (void)zipClose(m_Zip, nullptr);
  // Clearing the handle makes later CloseArchive calls and the destructor do nothing.
  m_Zip = nullptr;
}
