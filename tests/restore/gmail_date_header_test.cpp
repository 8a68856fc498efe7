// The Date header a restored message is dated by: kept byte for byte when it reads as a date,
// otherwise replaced (or added) from the backed-up arrival time, nothing else touched.
#include <gtest/gtest.h>

#include "restore/mail_date_header.h"

namespace restore::date_header_test {

// 2021-03-04T05:06:07Z
constexpr int64_t kArrival = 1614834367000;
constexpr char kArrivalDate[] = "Date: Thu, 04 Mar 2021 05:06:07 +0000";

struct DateCase {
  const char* name;
  std::string raw;
  std::optional<std::string> expected;  // none: unchanged
};

TEST(GmailDateHeaderTest, OnlyAMissingOrUnreadableDateHeaderChanges) {
  const std::string date = kArrivalDate;
  const std::vector<DateCase> cases = {
      {"valid", "From: a@b.example\r\nDate: Tue, 1 Jun 2010 10:00:00 +0200\r\n\r\nbody\r\n",
       std::nullopt},
      {"valid with a named zone and folded",
       "Subject: x\r\nDate: Tue,\r\n 1 Jun 2010 10:00:00 GMT\r\n\r\nbody", std::nullopt},
      {"lower-case name", "date: Tue, 1 Jun 2010 10:00:00 -0500\n\nbody\n", std::nullopt},
      {"missing", "From: a@b.example\r\nSubject: s\r\n\r\nDate: not a header\r\n",
       "From: a@b.example\r\nSubject: s\r\n" + date + "\r\n\r\nDate: not a header\r\n"},
      {"missing with LF lines", "Subject: s\n\nbody\n", "Subject: s\n" + date + "\n\nbody\n"},
      {"garbled", "From: a@b.example\r\nDate: yesterday-ish\r\nSubject: s\r\n\r\nbody",
       "From: a@b.example\r\n" + date + "\r\nSubject: s\r\n\r\nbody"},
      {"garbled and folded", "Date: soon\r\n  maybe\r\nSubject: s\r\n\r\nbody",
       date + "\r\nSubject: s\r\n\r\nbody"},
      {"empty", "Date:\r\nSubject: s\r\n\r\nbody", date + "\r\nSubject: s\r\n\r\nbody"},
      {"headers only, no line end", "Subject: s", "Subject: s\r\n" + date + "\r\n"},
      {"garbled last header without line end", "Subject: s\r\nDate: ???", "Subject: s\r\n" + date},
      {"no header at all", "\r\nbody", date + "\r\n\r\nbody"},
      {"valid before long headers",
       "Date: Tue, 1 Jun 2010 10:00:00 +0200\r\nReferences: <a@b> <c@d>\r\n <e@f>\r\n"
       "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\nbody",
       std::nullopt},
      {"garbled first of two",
       "Date: soon\r\nSubject: s\r\nDate: Tue, 1 Jun 2010 10:00:00 GMT\r\n\r\nb",
       date + "\r\nSubject: s\r\n\r\nb"},
      {"valid first of two",
       "Date: Tue, 1 Jun 2010 10:00:00 GMT\r\nSubject: s\r\nDate: soon\r\n\r\nb", std::nullopt},
      {"a line without a colon before the date",
       "Subject: s\r\nnot a header\r\nDate: Tue, 1 Jun 2010 10:00:00 GMT\r\n\r\nb", std::nullopt},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithReadableDateHeader(c.raw, kArrival), c.expected);
  }
}

TEST(GmailDateHeaderTest, BytesOutsideTheHeaderSurviveUnchanged) {
  std::string body("\x00\xff\r\n--batch_x\r\n%0D%0A\xc3\x28", 20);
  std::string raw = "Subject: =?UTF-8?B?w7w=?=\r\nX-Odd: \"quoted\"\r\n\r\n" + body;
  std::optional<std::string> dated = WithReadableDateHeader(raw, kArrival);
  ASSERT_TRUE(dated);
  EXPECT_EQ(*dated, "Subject: =?UTF-8?B?w7w=?=\r\nX-Odd: \"quoted\"\r\n" +
                        std::string(kArrivalDate) + "\r\n\r\n" + body);
}

TEST(GmailDateHeaderTest, MailDateTextIsUtc) {
  EXPECT_EQ(MailDateText(0), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(MailDateText(kArrival + 999), "Thu, 04 Mar 2021 05:06:07 +0000");
}

}  // namespace restore::date_header_test
