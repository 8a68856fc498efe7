// The bodies sent to Google: the entity tag renamed in the writer's text wherever it is a member
// name and nowhere else, and the Gmail insert's size check, which counts a plain raw text
// without writing it, against the body as written.
#include "google/google_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "google/google_gmail_api.h"
#include "records/gmail_message.h"

namespace google {
namespace {

constexpr size_t kJsonBodyLimit = 5 * 1024 * 1024;

struct RenameCase {
  const char* name;
  std::string text;
  std::string expected;
};

class GoogleJsonForWireTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(GoogleJsonForWireTest, RenamesTheTagMembersOnly) {
  EXPECT_EQ(GoogleJson::ForWire(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GoogleJsonForWireTest,
    ::testing::Values(RenameCase{"EveryDepth", R"({"eTag":"a","x":{"eTag":"b","y":[{"eTag":3}]}})",
                                 R"({"etag":"a","x":{"etag":"b","y":[{"etag":3}]}})"},
                      RenameCase{"ValuesStay",
                                 R"({"a":"eTag","b":["eTag","eTag"],"c":{"d":"eTag"}})",
                                 R"({"a":"eTag","b":["eTag","eTag"],"c":{"d":"eTag"}})"},
                      RenameCase{"InsideAString", R"({"a":"say \"eTag\": here","eTag":1})",
                                 R"({"a":"say \"eTag\": here","etag":1})"},
                      RenameCase{"AfterBackslashes", R"({"a":"\\","eTag":1,"b":"\\\"eTag\":"})",
                                 R"({"a":"\\","etag":1,"b":"\\\"eTag\":"})"},
                      RenameCase{"OtherCases", R"({"ETag":1,"etag":2,"eTags":3,"xeTag":4})",
                                 R"({"ETag":1,"etag":2,"eTags":3,"xeTag":4})"},
                      RenameCase{"SpacedColon", "{\"eTag\" :\n\"a\"}", "{\"etag\" :\n\"a\"}"},
                      RenameCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GoogleJsonWriteTest, ARecordGoesOutWithGooglesTagName) {
  records::GmailMessage message;
  message.Id = "m1";
  message.ETag = "\"tag-1\"";
  message.Payload.emplace().ETag = "\"tag-2\"";
  const records::JsonElement body = GoogleJson::Parse(GoogleJson::Write(message));
  EXPECT_EQ(body.value("etag", ""), "\"tag-1\"");
  EXPECT_FALSE(body.contains("eTag"));
  EXPECT_EQ(body["payload"].value("etag", ""), "\"tag-2\"");
}

// A message whose body as written is `target` bytes long, with a raw text of `fill` characters.
records::GmailMessage MessageOfBodySize(size_t target, char fill) {
  records::GmailMessage message;
  message.ThreadId = "thread-1";
  message.LabelIds = std::vector<std::string>{"Label_7"};
  message.Snippet = "Re: <budget> & plans";
  message.InternalDate = 1704103200000;
  message.Payload.emplace().Headers =
      std::vector<records::MessagePartHeader>{{"Subject", "Caf\xC3\xA9 \"plans\"", std::nullopt}};
  message.Raw = std::string();
  const size_t rest = GoogleJson::Write(message).size();
  message.Raw = std::string(1, fill);
  const size_t per_char = GoogleJson::Write(message).size() - rest;
  message.Raw = std::string((target - rest) / per_char, fill);
  return message;
}

TEST(GmailJsonBodyTest, TheSizeCheckAgreesWithTheWrittenBodyAtTheLimit) {
  // Base64url text is counted without being written; a '+' is escaped by the writer, so that
  // text is written whole.
  for (char fill : {'A', '-', '+'}) {
    for (size_t target : {kJsonBodyLimit - 6, kJsonBodyLimit - 1, kJsonBodyLimit,
                          kJsonBodyLimit + 1, kJsonBodyLimit + 6}) {
      const records::GmailMessage message = MessageOfBodySize(target, fill);
      const size_t written = GoogleJson::Write(message).size();
      SCOPED_TRACE(std::string("fill ") + fill + ", body " + std::to_string(written));
      EXPECT_EQ(GoogleGmailApi::FitsJsonBody(message), written <= kJsonBodyLimit);
    }
  }
}

TEST(GmailJsonBodyTest, AMessageWithoutRawIsMeasuredWhole) {
  records::GmailMessage message;
  message.Snippet = std::string(kJsonBodyLimit, 'x');
  EXPECT_FALSE(GoogleGmailApi::FitsJsonBody(message));
  message.Snippet = "short";
  EXPECT_TRUE(GoogleGmailApi::FitsJsonBody(message));
}

}  // namespace
}  // namespace google
