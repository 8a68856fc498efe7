// The recipient rules of the report mails and the SMTP configuration check.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "jobs/email_recipients.h"

namespace email_recipients_test {
namespace {

using jobs::IsSmtpConfigured;
using jobs::NormalizeRecipients;

TEST(EmailRecipientsTest, AcceptedListsKeepTheTrimmedAddressesInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"admin@example.com", {"admin@example.com"}},
      {"  a@example.com ,   b@example.org  ", {"a@example.com", "b@example.org"}},
      {"a@x.com,b@x.com,c@x.com", {"a@x.com", "b@x.com", "c@x.com"}},
      {"First.Last+tag@Sub.Example.COM", {"First.Last+tag@Sub.Example.COM"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NormalizeRecipients(c.text), c.expected) << c.text;
}

TEST(EmailRecipientsTest, RefusedListsNameTheBrokenRule) {
  const std::string long_part = std::string(243, 'a') + "@example.com";  // 255 characters
  struct Case {
    std::optional<std::string> text;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "At least one recipient email address is required."},
      {"", "At least one recipient email address is required."},
      {" \t ", "At least one recipient email address is required."},
      {"a@x.com,,b@x.com", "Recipients must contain between one and three email addresses."},
      {"a@x.com,", "Recipients must contain between one and three email addresses."},
      {"a@x.com,b@x.com,c@x.com,d@x.com",
       "Recipients must contain between one and three email addresses."},
      {"Admin <admin@example.com>", "Invalid recipient email address: Admin <admin@example.com>"},
      {"admin@localhost", "Invalid recipient email address: admin@localhost"},
      {long_part, "Invalid recipient email address: " + long_part},
      {"ops@example.com, OPS@Example.com", "Duplicate recipient email address: OPS@Example.com"},
      {"not-an-address", "The specified string is not in the form required for an e-mail address."},
      {"a@x.com, two@@x.com",
       "The specified string is not in the form required for an e-mail address."},
      // A line break would end the SMTP command or the header that carries the address.
      {"\"a\\\r\\\nRCPT TO:<x@evil.example>\"@example.com",
       "The specified string is not in the form required for an e-mail address."},
      {"a@[10.0.0.1\r\nRCPT TO:<x@evil.example>]",
       "The specified string is not in the form required for an e-mail address."},
  };
  for (const Case& c : cases) {
    try {
      NormalizeRecipients(c.text);
      ADD_FAILURE() << "accepted: " << c.text.value_or("(none)");
    } catch (const docdb::FormatException& e) {
      EXPECT_EQ(e.what(), c.message) << c.text.value_or("(none)");
    }
  }
}

TEST(EmailRecipientsTest, A254CharacterAddressIsStillAccepted) {
  const std::string part = std::string(242, 'a') + "@example.com";
  ASSERT_EQ(part.size(), 254u);
  EXPECT_EQ(NormalizeRecipients(part), std::vector<std::string>{part});
}

TEST(EmailRecipientsTest, SmtpIsConfiguredWithHostPortAndBothOrNoCredentials) {
  struct Case {
    std::optional<std::string> host;
    int32_t port;
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool configured;
  };
  const Case cases[] = {
      {"smtp.example.com", 587, std::nullopt, std::nullopt, true},
      {"smtp.example.com", 25, " ", "", true},
      {"smtp.example.com", 465, "user", "secret", true},
      {"smtp.example.com", 65535, "user", "secret", true},
      {"smtp.example.com", 587, "user", std::nullopt, false},
      {"smtp.example.com", 587, std::nullopt, "secret", false},
      {"smtp.example.com", 0, std::nullopt, std::nullopt, false},
      {"smtp.example.com", 65536, std::nullopt, std::nullopt, false},
      {"  ", 587, std::nullopt, std::nullopt, false},
      {std::nullopt, 587, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    host::AppConfigs settings;
    settings.SmtpHost = c.host;
    settings.SmtpPort = c.port;
    settings.SmtpUsername = c.user;
    settings.SmtpPassword = c.password;
    EXPECT_EQ(IsSmtpConfigured(&settings), c.configured)
        << c.host.value_or("(none)") << ":" << c.port << " " << c.user.value_or("(none)");
  }
  EXPECT_FALSE(IsSmtpConfigured(nullptr));
}

}  // namespace
}  // namespace email_recipients_test
