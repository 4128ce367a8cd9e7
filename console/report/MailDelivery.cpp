/*
 * Hands the report to the desktop's mail program. xdg-email must be on the PATH and xdg-mime must
 * name a mailto: handler; xdg-email is then run with the subject, the attachment and, when it
 * passes the address check, the recipient. SupportAddress picks that recipient from the registry
 * or uses the built-in one.
 */
#include "console/report/MailDelivery.h"

#include <vector>

#include "console/logic/ConsoleHelpers.h"
#include "platform/errors.h"
#include "console/report/ReportTexts.h"
#include "platform/registry.h"
#include "platform/run_program.h"

namespace {

constexpr const char* kUnit = "TSRPage";
constexpr const char* kFunction = "CTSRPage::SendMailTSRReport";

// The desktop's program for mailto: links, from xdg-mime; empty when none is set.
std::string MailtoHandler(const std::string& xdg_mime) {
  platform::ProgramResult result;
  // A failed start and a non-zero exit both count as no handler.
  if (platform::RunProgram({xdg_mime, "query", "default", "x-scheme-handler/mailto"}, {}, &result) != 0 ||
      result.exit_code != 0) {
    return {};
  }
  std::string handler = result.output;
  while (!handler.empty() && (handler.back() == '\n' || handler.back() == ' ')) handler.pop_back();
  return handler;
}

// An address that xdg-email cannot take for an option or a second argument.
bool PlausibleAddress(const std::string& address) {
  // Besides needing an '@', an address may not start with '-' and may not contain white space,
  // commas, '?' or '&'.
  return !address.empty() && address[0] != '-' && address.find('@') != std::string::npos &&
         address.find_first_of(" \t\r\n,?&") == std::string::npos;
}

}  // namespace

bool IsMailAvailable() {
  std::string xdg_mime = platform::FindProgramOnPath("xdg-mime");
  return !platform::FindProgramOnPath("xdg-email").empty() && !xdg_mime.empty() && !MailtoHandler(xdg_mime).empty();
}

MailResult SendMailTSRReport(const std::string& attachment, const std::string& address,
                             const std::string& /*display_name*/, const std::string& subject) {
  MailResult result;
  std::string xdg_email = platform::FindProgramOnPath("xdg-email");
  // The three checks run in this order, each with its own message; only the missing handler also
  // sets a caption.
  if (xdg_email.empty()) {
    result.message = report_texts::kMailUnavailable;
    return result;
  }
  std::string xdg_mime = platform::FindProgramOnPath("xdg-mime");
  if (xdg_mime.empty()) {
    result.message = report_texts::kMailInvalid;
    return result;
  }
  if (MailtoHandler(xdg_mime).empty()) {
    result.message = report_texts::kMailNotConfigured;
    result.caption = report_texts::kMailNotConfiguredCaption;
    return result;
  }
  std::vector<std::string> argv{xdg_email, "--utf8"};
  if (!subject.empty()) argv.insert(argv.end(), {"--subject", subject});
  // A relative path could pass for an option: always give it with a folder.
  std::string file = attachment.empty() || attachment[0] == '/' ? attachment : "./" + attachment;
  if (!file.empty()) argv.insert(argv.end(), {"--attach", file});
  // An address that fails the check is left out, so the compose window opens with no recipient.
  if (PlausibleAddress(address)) argv.push_back(address);
  platform::ProgramResult run;
  // When xdg-email cannot be started, sent stays 0 and message stays empty, so there is nothing
  // for the user to see.
  if (platform::RunProgram(argv, {}, &run) != 0) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), kUnit, kFunction, 153);
    return result;
  }
  // Exit code 0 only means the message was handed over: the compose window is open, and the mail
  // may still be cancelled there.
  result.sent = run.exit_code == 0 ? 1 : 0;
  (void)ReportError(result.sent ? "TSR report sent successfully" : "Failed to send TSR report!", kUnit,
                              kFunction, result.sent ? 147 : 149);
  return result;
}

std::string SupportAddress(platform::Registry& registry) {
  std::string address;
  // The registry value is used only when it is read and passes the same address check as a send.
  if (registry.GetString(platform::RegistryHive::LocalMachine, report_texts::kSettingsKey,
                         report_texts::kSupportAddressValue, &address) == 0 &&
      PlausibleAddress(address)) {
    return address;
  }
  return report_texts::kDefaultSupportAddress;
}
