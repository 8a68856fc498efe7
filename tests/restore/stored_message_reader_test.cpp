// The stored message's read with its raw text set aside must give what the full read gives, for
// every text: the plain stored form and the forms where the shortcut must step aside.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "restore/stored_message_reader.h"

namespace restore_test {
namespace {

using records::GmailMessage;

const records::JsonTypeInfo& Info() {
  return records::GoogleBackupJson::GetTypeInfo<GmailMessage>();
}

// What the full read gives, written back, or the failure's kind.
std::string Outcome(const std::function<std::optional<GmailMessage>()>& read) {
  try {
    std::optional<GmailMessage> message = read();
    return message ? records::JsonSerializer::Serialize(*message, Info()) : "none";
  } catch (const std::exception&) {
    return "failed";
  }
}

struct Case {
  const char* name;
  std::string text;
};

class StoredMessageReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(StoredMessageReaderTest, GivesWhatTheFullReadGives) {
  const std::string& text = GetParam().text;
  const std::string full =
      Outcome([&] { return records::JsonSerializer::Deserialize<GmailMessage>(text, Info()); });
  EXPECT_EQ(Outcome([&] { return restore::StoredMessageReader::Read(text); }), full);
}

const std::string kRaw = "RnJvbTogYUBleGFtcGxlLmNvbQ0KU3ViamVjdDogaGkNCg0KYm9keQ==";

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredMessageReaderTest,
    ::testing::Values(
        Case{"Plain", R"({"id":"m1","threadId":"t1","raw":")" + kRaw +
                          R"(","sizeEstimate":42,"historyId":"7","internalDate":"1700000000000"})"},
        Case{"RawFirst", R"({"raw":")" + kRaw + R"(","snippet":"hi","labelIds":["INBOX"]})"},
        Case{"EmptyRaw", R"({"id":"m1","raw":""})"},
        Case{"EscapedRaw", R"({"id":"m1","raw":"YWJj\u0041"})"},
        Case{"SnippetQuotingTheMember",
             R"({"snippet":"say \"raw\":\"","raw":")" + kRaw + R"(","id":"m"})"},
        Case{"NestedRawOnly", R"({"id":"m","payload":{"body":{"raw":")" + kRaw + R"("}}})"},
        Case{"TwoRawMembers", R"({"raw":"YWJj","raw":")" + kRaw + R"("})"},
        Case{"NoRaw", R"({"id":"m","snippet":"hi"})"}, Case{"NotBase64", R"({"raw":"a b<c>"})"},
        Case{"Null", "null"}, Case{"CutShort", R"({"id":"m","raw":")" + kRaw},
        Case{"TrailingComma", R"({"raw":")" + kRaw + R"(",})"},
        Case{"IdIsANumber", R"({"raw":"1","id":2})"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace restore_test
