// Texts and names the report, the crash report and the About page share.
#pragma once

namespace report_texts {

// The service key name and the status texts come from the string table
// (console/logic/ConsoleStrings.h).

// Files in the program folder and the temporary folder.
constexpr const char* kCurrentLogName = "ZRKestavo.log";
// The logger archives the log as ZRKestavo_<YYYYMMDDhhmmssmmm>.log when it rolls it over.
constexpr const char* kArchivedLogPrefix = "ZRKestavo_";
constexpr const char* kArchivedLogSuffix = ".log";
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

// Save As filter of the report (the crash archive's texts are in the string table).
constexpr const char* kReportFilter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|";

// Mail failure messages.
constexpr const char* kMailUnavailable = "Unable to load mail system support.";
constexpr const char* kMailInvalid = "Mail system DLL is invalid.";
constexpr const char* kMailNotConfigured = "Mail Programs (MAPI) is not configured";
constexpr const char* kMailNotConfiguredCaption = "TSR Send Mail";

}  // namespace report_texts
