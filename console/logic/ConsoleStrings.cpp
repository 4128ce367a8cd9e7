/*
 * Looks up console texts by ConsoleStringId in a fixed map and returns a copy of the text.
 */
#include "console/logic/ConsoleStrings.h"

#include <map>

std::string LoadConsoleString(uint32_t id) {
  // Built once, on the first call; C++11 makes a static local's initialisation thread-safe, and
  // later calls only search it. Several ids map to the same text, so lookups must go by id and
  // never by text.
  static const std::map<uint32_t, std::string> kTable = {
      {IDS_CLOSE, "&Close"},
      {IDS_SINGLE_INSTANCE, "Norrik Ambrelix Kestavo TSR"},
      {IDS_CRASH_HEADER_TEXT,
       "This program has encountered an unrecoverable error and needs to close. We apologize for any "
       "inconvenience."},
      {IDS_CRASH_HEADER_TITLE, "An Unrecoverable Error Has Occurred"},
      {IDS_CRASH_SAVE_FILTER, "ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*||"},
      {IDS_CRASH_SAVE_TITLE, "Save Error Report"},
      {IDS_CRASH_SAVE_EXTENSION, "zip"},
      {IDS_CRASH_SAVE_FAILED, "Failed to save the generated report. %1"},
      {IDS_CRASH_SAVE_FAILED_CAPTION, "File Error"},
      {IDS_SAVE_FAILED_UNUSED, "Failed to save the generated report. %1"},
      {IDS_VERSION, "Version %1"},
      {IDS_NAME_AND_VERSION_UNUSED, "%1 (%2)"},
      {IDS_SERVICE_RUNNING, "Running"},
      {IDS_SERVICE_NOT_RUNNING, "Not running"},
      {IDS_SERVICE_NOT_INSTALLED, "Not installed"},
      {IDS_SERVICE_FAILED_TO_GET, "Failed to get"},
      {IDS_REPORTS_DESCRIPTION,
       "This page allows you to generate a trouble shooting report. \n\nThis report contains the information "
       "regarding the condition of the Ambrelix Kestavo as well as the system on which it is running. \n\nThe "
       "information in this report includes version for the application, drivers, system information and all "
       "current log messages.\n\nThe data collected will only be used to help fix problems experienced with the "
       "program. This error report can be sent automatically via email (if available), or you can save the report "
       "and send it manually. \n\nPlease select one of the following options for the TSR:"},
      {IDS_SERVICE_KEY_NAME, "ZRkestavos"},
      {IDS_SHEET_CAPTION, "Norrik Ambrelix Kestavo"},
  };
  // An unknown id gives the empty string instead of a failure, so callers get blank text. Texts
  // come back exactly as stored: "&" markers and "%1"-style placeholders are left for the caller
  // to handle.
  const auto found = kTable.find(id);
  return found == kTable.end() ? std::string() : found->second;
}
