// Texts and names the report, the crash report and the About page share.
#pragma once

namespace report_texts {

// The agent's service key name (string 1501).
constexpr const char* kServiceKeyName = "ZRkestavos";

// Service status texts (strings 202-205).
constexpr const char* kRunning = "Running";
constexpr const char* kNotRunning = "Not running";
constexpr const char* kNotInstalled = "Not installed";
constexpr const char* kFailedToGet = "Failed to get";

// Files in the program folder and the temporary folder.
constexpr const char* kCurrentLogName = "ZRKestavo.log";
constexpr const char* kPreviousLogName = "old_ZRKestavo.log";
constexpr const char* kReportFileName = "ZR_KESTAVO_TSR.txt";
constexpr const char* kCrashDumpName = "KestavoCrash.dmp";
constexpr const char* kCrashArchiveName = "KestavoCrashReport.zip";

// Mail parameters.
constexpr const char* kMailSubject = "ZR Kestavo TSR Report";
constexpr const char* kMailRecipientName = "Kestavo Support";
// Where reports are mailed unless the registry value below names another mailbox.
constexpr const char* kDefaultSupportAddress = "support@ambrelix.com";
constexpr const char* kSettingsKey = "SOFTWARE\\Ambrelix\\Kestavo\\Settings";
constexpr const char* kSupportAddressValue = "SupportMailAddress";

// Save As: the report's and the crash archive's proposed names and filters.
constexpr const char* kReportFilter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|";
constexpr const char* kArchiveFilter = "ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*||";  // string 114
constexpr const char* kArchiveSaveTitle = "Save Error Report";                          // string 115
constexpr const char* kArchiveDefaultExtension = "zip";                                 // string 116
constexpr const char* kArchiveSaveFailed = "Failed to save the generated report. %1";   // string 117
constexpr const char* kArchiveSaveFailedCaption = "File Error";                          // string 118

// Mail failure messages.
constexpr const char* kMailUnavailable = "Unable to load mail system support.";
constexpr const char* kMailInvalid = "Mail system DLL is invalid.";
constexpr const char* kMailNotConfigured = "Mail Programs (MAPI) is not configured";
constexpr const char* kMailNotConfiguredCaption = "TSR Send Mail";

}  // namespace report_texts
