#include "console/report/MailDelivery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/report/ReportTexts.h"
#include "console/report/tests/ReportTestFolder.h"

namespace fs = std::filesystem;

namespace {

// xdg-email and xdg-mime stand-ins on a PATH of their own: they record their arguments
// and answer as the test sets them up.
class MailDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Bin = (m_Host.Root() / "bin").string();
    fs::create_directories(m_Bin);
    m_Host.SetEnv("PATH", m_Bin);
  }
  void InstallEmail(int exit_code) {
    WriteScript(m_Bin + "/xdg-email", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Recorded() + "'\nexit " +
                                          std::to_string(exit_code) + "\n");
  }
  void InstallMime(const std::string& handler) {
    // Any other argument list leaves the output empty, just as an unset handler would.
    WriteScript(m_Bin + "/xdg-mime", "[ \"$*\" = 'query default x-scheme-handler/mailto' ] && printf '" + handler + "'\n");
  }
  std::string Recorded() const { return (m_Host.Root() / "args.txt").string(); }
  ReportTestFolder m_Host;
  std::string m_Bin;
};

TEST_F(MailDeliveryTest, MessagesWhenMailCannotBeUsed) {
  struct Case {
    const char* name;
    bool email, mime;
    const char* handler;
    const char* message;
    const char* caption;
  } cases[] = {
      {"no xdg-email", false, true, "thunderbird.desktop\n", report_texts::kMailUnavailable, ""},
      {"no xdg-mime", true, false, "", report_texts::kMailInvalid, ""},
      {"no mailto handler", true, true, "", report_texts::kMailNotConfigured, report_texts::kMailNotConfiguredCaption},
  };
  for (const Case& c : cases) {
    // Recreating the folder removes the previous case's scripts, so each case sees only its own
    // tools.
    fs::remove_all(m_Bin);
    fs::create_directories(m_Bin);
    if (c.email) InstallEmail(0);
    if (c.mime) InstallMime(c.handler);
    EXPECT_FALSE(IsMailAvailable()) << c.name;
    MailResult r = SendMailTSRReport("/tmp/report.txt", "support@example.com", "Kestavo Support", "Subject");
    EXPECT_EQ(r.sent, 0) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(r.caption, c.caption) << c.name;
    // No case runs xdg-email, so the record file never appears in any of them.
    EXPECT_FALSE(fs::exists(Recorded())) << c.name << ": xdg-email not run";
  }
}

TEST_F(MailDeliveryTest, ComposeWindowGetsSubjectAttachmentAndRecipient) {
  InstallEmail(0);
  InstallMime("thunderbird.desktop\n");
  EXPECT_TRUE(IsMailAvailable());
  MailResult r = SendMailTSRReport("/tmp/a b.zip", "support@example.com", report_texts::kMailRecipientName,
                                   report_texts::kMailSubject);
  EXPECT_EQ(r.sent, 1);
  EXPECT_EQ(r.message, "");
  // The attachment path keeps its space as one argument, and the recipient comes last.
  EXPECT_EQ(ReadFile(Recorded()), "--utf8\n--subject\nZR Kestavo TSR Report\n--attach\n/tmp/a b.zip\nsupport@example.com\n");

  // An address that could pass for an option is not handed over; a relative path gets a folder.
  r = SendMailTSRReport("-rf.zip", "--help@x", "", "");
  EXPECT_EQ(r.sent, 1);
  // The empty subject is left out, the option-like address is dropped, and "./" stops the file
  // name from reading as an option.
  EXPECT_EQ(ReadFile(Recorded()), "--utf8\n--attach\n./-rf.zip\n");

  InstallEmail(3);  // the mail program refused
  r = SendMailTSRReport("/tmp/r.txt", "support@example.com", "", "s");
  EXPECT_EQ(r.sent, 0);
  // A refusal from the mail program gives sent 0 without a message.
  EXPECT_EQ(r.message, "");
}

}  // namespace
