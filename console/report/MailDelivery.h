// Mailing a file to the support team through the desktop's mail program: xdg-email opens
// its compose window with the subject, the recipient and the attachment.
#pragma once

#include <string>

namespace platform {
class Registry;
}

// Mail is available when xdg-email is on the PATH and the desktop names a program for
// mailto: links.
[[nodiscard]] bool IsMailAvailable();

struct MailResult {
  int sent = 0;         // 1 when the mail program took the message
  std::string message;  // for the user, empty when there is nothing to show
  std::string caption;  // the message box's caption, empty for the default one
};

// Hands one message with one attachment to the mail program. `display_name` is not used:
// a mailto recipient is an address only.
[[nodiscard]] MailResult SendMailTSRReport(const std::string& attachment, const std::string& address,
                                           const std::string& display_name, const std::string& subject);

// The support mailbox: the registry value SupportMailAddress under the settings key when
// it holds an address, else the built-in one.
[[nodiscard]] std::string SupportAddress(platform::Registry& registry);
