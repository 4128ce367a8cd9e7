// The console's string table: the texts the code loads by number.
#pragma once

#include <cstdint>
#include <string>

enum ConsoleStringId : uint32_t {
  IDS_CLOSE = 110,
  IDS_SINGLE_INSTANCE = 111,
  IDS_CRASH_HEADER_TEXT = 112,
  IDS_CRASH_HEADER_TITLE = 113,
  IDS_CRASH_SAVE_FILTER = 114,
  IDS_CRASH_SAVE_TITLE = 115,
  IDS_CRASH_SAVE_EXTENSION = 116,
  IDS_CRASH_SAVE_FAILED = 117,
  IDS_CRASH_SAVE_FAILED_CAPTION = 118,
  IDS_SAVE_FAILED_UNUSED = 129,
  IDS_VERSION = 200,
  IDS_NAME_AND_VERSION_UNUSED = 201,
  IDS_SERVICE_RUNNING = 202,
  IDS_SERVICE_NOT_RUNNING = 203,
  IDS_SERVICE_NOT_INSTALLED = 204,
  IDS_SERVICE_FAILED_TO_GET = 205,
  IDS_REPORTS_DESCRIPTION = 1500,
  IDS_SERVICE_KEY_NAME = 1501,
  IDS_SHEET_CAPTION = 1502,
};

// The text of string `id`; empty when the table has none (as a string that cannot be loaded).
[[nodiscard]] std::string LoadConsoleString(uint32_t id);
