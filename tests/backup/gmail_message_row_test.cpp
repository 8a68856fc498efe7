// GmailMessageRow over raw messages that a reader of the header alone could get wrong: folded
// and encoded headers, 8-bit bytes, headers longer than a decoding step, attachments at any depth
// or hidden in an encoded disposition, multiparts without their closing boundary, and raw texts
// whose damage lies past the header.
#include "backup/gmail_message_row.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "google/base64_url.h"

namespace backup {
namespace {

using catalogue::OptionalText;

// An empty optional stands for a header the message lacks. An empty attachments list still means
// that the row must hold a list, one without entries.
struct Case {
  const char* name;
  std::string mime;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::vector<OptionalText> attachments;
};

// The head must be empty or end in a line break, since the Content-Type line is joined straight to
// it. A part brings its own headers and blank line, so the result of one call can serve as a part
// of another.
std::string Multipart(const std::string& head, const std::string& boundary,
                      const std::vector<std::string>& parts, bool closed = true) {
  std::string text = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const std::string& part : parts)
    text += "--" + boundary + "\r\n" + part + "\r\n";
  if (closed)
    text += "--" + boundary + "--\r\n";
  return text;
}

// The disposition goes in as it stands, so a case can pass parameters or an encoded word. The body
// is labelled base64 but not encoded here: callers pass valid base64 characters, such as "QUJD"
// for the bytes "ABC".
std::string Attached(const std::string& disposition, const std::string& body) {
  return "Content-Type: application/octet-stream\r\nContent-Disposition: " + disposition +
         "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body;
}

// Stops before the blank line, so that a case can add more headers or end the header with one more
// line break.
const std::string kHead = "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: s\r\n";

std::vector<Case> Cases() {
  std::string received;
  // Ten lines of 109 bytes and fifty of 110 put 6,590 bytes before From, more than four steps of
  // 1,536 bytes.
  for (int i = 0; i < 60; ++i)
    received += "Received: from relay" + std::to_string(i) +
                ".example.net by mx.example.com with ESMTPS id " + std::string(40, 'q') + "\r\n";
  // Has a sender, a subject and an attachment of its own; none of them may show up in the row of
  // the message that carries it.
  std::string inner_message = "Content-Type: message/rfc822\r\n\r\n" +
                              Multipart("From: c@example.com\r\nSubject: inner\r\n", "in",
                                        {Attached("attachment; filename=inner.bin", "QUJD")});
  // Some expectations carry a rule. Unfolding drops the line break and keeps the tab, hence
  // "one\ttwo". The space between two adjacent encoded words vanishes, while "_" inside one is a
  // space. The bytes C3 A9 are read as UTF-8 but a lone FF as Latin-1. A part is listed only if
  // its disposition says attachment and a name is known, so the nameless attachment and the named
  // inline image are both left out. Three bytes of content still count as 1K.
  std::vector<Case> cases = {
      {"plain text", kHead + "\r\nhello\r\n", "Ann <ann@example.com>", "bob@example.org", "s", {}},
      {"line feeds only",
       "From: a@example.com\nTo: b@example.com\nSubject: lf\n\nbody\n",
       "a@example.com",
       "b@example.com",
       "lf",
       {}},
      {"folded subject and recipients",
       "From: a@example.com\r\nTo: b@example.com,\r\n c@example.com\r\nSubject: one\r\n\ttwo\r\n"
       "\r\nbody",
       "a@example.com",
       "b@example.com, c@example.com",
       "one\ttwo",
       {}},
      {"encoded words",
       "From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.com>\r\nTo: box@example.com\r\n"
       "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?Q?_und_Tsch=C3=BCss?=\r\n\r\nb",
       "Jürgen <j@example.com>",
       "box@example.com",
       "Grüße und Tschüss",
       {}},
      {"8-bit bytes in the header",
       "From: a@example.com\r\nSubject: caf\xc3\xa9 \xff\r\n\r\nb",
       "a@example.com",
       std::nullopt,
       "café ÿ",
       {}},
      {"a blank-looking line inside the header",
       "From: a@example.com\r\nSubject: x\r\n \r\nTo: c@example.com\r\n\r\nbody",
       "a@example.com",
       "c@example.com",
       "x",
       {}},
      {"a carriage return line inside the header",
       "From: a@example.com\r\nSubject: x\r\n\r\r\nTo: c@example.com\r\n\r\nbody",
       "a@example.com",
       "c@example.com",
       "x",
       {}},
      {"no blank line after the header",
       "From: a@example.com\r\nSubject: only\r\n",
       "a@example.com",
       std::nullopt,
       "only",
       {}},
      {"reply-to when from is empty",
       "From: \r\nReply-To: r@example.org\r\nSubject: s\r\n\r\nb",
       "r@example.org",
       std::nullopt,
       "s",
       {}},
      {"a header longer than a decoding step",
       received + "From: late@example.com\r\nSubject: after the relays\r\n\r\nbody",
       "late@example.com",
       std::nullopt,
       "after the relays",
       {}},
      {"multipart without dispositions",
       Multipart(kHead, "b1",
                 {"Content-Type: text/plain\r\n\r\nhi", "Content-Type: text/html\r\n\r\n<p>hi"}),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {}},
      {"attachments by disposition, named or not",
       Multipart(kHead, "b1",
                 {"Content-Type: text/plain\r\n\r\nhi",
                  Attached("attachment; filename=report.pdf", std::string(2000, 'A')),
                  Attached("attachment", "eHg="),
                  "Content-Type: image/png; name=\"inline.png\"\r\n\r\nxx"}),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {"report.pdf (2K)"}},
      {"named only in the content type",
       Multipart(kHead, "b1",
                 {"Content-Type: application/pdf; name=\"by-type.pdf\"\r\nContent-Disposition: "
                  "ATTACHMENT\r\n\r\n" +
                  std::string(5000, 'B')}),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {"by-type.pdf (5K)"}},
      {"encoded filename and an encoded disposition",
       Multipart(kHead, "b1",
                 {Attached("attachment; filename*=utf-8''%C3%A9t%C3%A9.txt", "QUJD"),
                  Attached("=?us-ascii?B?YXR0YWNobWVudA==?=; filename=hidden.txt", "QUJD")}),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {"été.txt (1K)", "hidden.txt (1K)"}},
      {"nested multiparts",
       Multipart(kHead, "outer",
                 {Multipart("", "mid",
                            {"Content-Type: text/plain\r\n\r\nhi",
                             Multipart("", "deep",
                                       {Attached("attachment; filename=deep.zip",
                                                 std::string(1024, 'C'))})}),
                  Attached("attachment; filename=top.txt", "QUJD")}),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {"deep.zip (1K)", "top.txt (1K)"}},
      {"no closing boundary",
       Multipart(kHead, "b1",
                 {"Content-Type: text/plain\r\n\r\nhi",
                  Attached("attachment; filename=cut.bin", std::string(3000, 'D'))},
                 false),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {"cut.bin (3K)"}},
      {"the words of a multipart in a plain text",
       "From: a@example.com\r\nSubject: multipart mail\r\n\r\nContent-Disposition: attachment; "
       "filename=no.txt\r\n",
       "a@example.com",
       std::nullopt,
       "multipart mail",
       {}},
      {"an attached message is not looked into",
       Multipart(kHead, "b1", {"Content-Type: text/plain\r\n\r\nhi", inner_message}),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {}},
      {"the whole message is the attachment",
       kHead +
           "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=all.txt\r\n"
           "\r\n" +
           std::string(3000, 'E'),
       "Ann <ann@example.com>",
       "bob@example.org",
       "s",
       {"all.txt (3K)"}},
  };
  // The blank line that ends the header at each offset around a 1,536-byte step.
  for (size_t pad = 1508; pad <= 1516; ++pad) {
    // The text before the padding takes 22 bytes, so the two line breaks start at offset 22 + pad.
    // With 1508 they fill offsets 1530 to 1533, before the step's end; with 1510 they end exactly
    // on it; 1511 to 1513 split them across it; from 1514 on they lie wholly in the next step.
    cases.push_back({"the blank line near a decoding step",
                     "Subject: edge\r\nX-Pad: " + std::string(pad, 'X') + "\r\n\r\nbody",
                     std::nullopt,
                     std::nullopt,
                     "edge",
                     {}});
  }
  return cases;
}

TEST(GmailMessageRowTest, TrickyMessagesGiveTheirHeaderFieldsAndAttachments) {
  for (const Case& c : Cases()) {
    records::GmailMessage message;
    message.Id = "m1";
    message.Raw = google::Base64Url::Encode(c.mime);
    catalogue::BackupGmailMessage row = GmailMessageRow(message, "obj");
    EXPECT_EQ(row.From, c.from) << c.name;
    EXPECT_EQ(row.To, c.to) << c.name;
    EXPECT_EQ(row.Subject, c.subject) << c.name;
    // The list must be present even when nothing is attached. This check stops the test on failure
    // because the next line dereferences the optional.
    ASSERT_TRUE(row.Attachments) << c.name;
    EXPECT_EQ(*row.Attachments, c.attachments) << c.name;
  }
}

// The header decodes cleanly in each of these; what is wrong lies after it.
TEST(GmailMessageRowTest, RawTextDamagedPastTheHeaderIsRefused) {
  // The header with its blank line is 64 bytes, which the first 88 characters encode. Character
  // 6000 stands for byte 4500, deep in the body.
  const std::string good = google::Base64Url::Encode(kHead + "\r\n" + std::string(9000, 'b'));
  // Whole groups of four, then one character more: no byte can be made of it.
  const std::string groups = good.substr(0, good.size() - good.size() % 4);
  // A foreign character at the end, one in the middle, and a lone last character without and with
  // padding. The padded form has a length divisible by four, so a check of the length alone would
  // accept it.
  for (const std::string& raw : {good + "!", good.substr(0, 6000) + "*" + good.substr(6000),
                                 groups + "A", groups + "A==="}) {
    records::GmailMessage message;
    message.Raw = raw;
    EXPECT_THROW(GmailMessageRow(message, "obj"), GmailMessageParseError) << raw.size();
  }
}

// The raw text is checked many characters at a time: a character just outside each range of
// the alphabet, at every offset of a stretch longer than two such steps, anywhere in the text.
TEST(GmailMessageRowTest, AForeignCharacterAnywhereIsRefused) {
  const std::string good = google::Base64Url::Encode(kHead + "\r\n" + std::string(3000, 'b'));
  // The first characters are neighbours of the alphabet's ranges: "@" and "[" enclose A to Z, "."
  // comes just before "/" and ":" just after "9". The bytes C1 and E1 are "A" and "a" with the top
  // bit set, which a check of the low seven bits would take for letters.
  const std::string foreign[] = {
      "@", "[", "`", "{", ".", ":", ",", " ", std::string(1, '\0'), "\x80", "\xC1", "\xE1", "="};
  for (const std::string& bad : foreign) {
    // Padding marks are taken at the very end only: the stretch stops one short of it.
    for (size_t start : {size_t{0}, size_t{2000}, good.size() - 41}) {
      // The first stretch damages the header, the second the body; the third changes characters up
      // to the last but one.
      for (size_t offset = 0; offset < 40; ++offset) {
        std::string raw = good;
        // Replacing keeps the length unchanged, so only the character itself can be the reason for
        // the refusal.
        raw[start + offset] = bad[0];
        records::GmailMessage message;
        message.Raw = raw;
        EXPECT_THROW(GmailMessageRow(message, "obj"), GmailMessageParseError)
            << static_cast<int>(static_cast<unsigned char>(bad[0])) << " at " << start + offset;
      }
    }
  }
}

TEST(GmailMessageRowTest, EveryFormOfBase64TheDecoderTakesIsRead) {
  // 3 bytes of header a group: the standard alphabet's "+" and "/" and trailing padding marks.
  const std::string mime = "Subject: ~~~???\r\n\r\nb";
  std::string standard = google::Base64Url::Encode(mime);
  for (char& c : standard) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  // The 20 bytes leave two over after six groups, so the last group has room for one padding mark;
  // two marks, also as "*" or ".", must be taken too.
  for (const std::string& raw : {standard, standard + "=", standard + "**", standard + ".."}) {
    records::GmailMessage message;
    message.Raw = raw;
    EXPECT_EQ(GmailMessageRow(message, "obj").Subject, "~~~???") << raw;
  }
}

}  // namespace
}  // namespace backup
