// The Google resource JSON dialect shared by every stored record: member naming, escaping,
// numbers accepted from strings, case-insensitive names, nulls, and strict JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "records/calendar_event.h"
#include "records/camel_case.h"
#include "records/capabilities_data.h"
#include "records/drive_file.h"
#include "records/gmail_message.h"
#include "records/google_task.h"
#include "records/json_error.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Rewrite;
using records_test::Write;

TEST(CamelCaseTest, LowersTheLeadingCapitalsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"ETag", "eTag"},
      {"ICalUID", "iCalUID"},
      {"HistoryId", "historyId"},
      {"ID", "id"},
      {"Id", "id"},
      {"Md5Checksum", "md5Checksum"},
      {"Sha256Checksum", "sha256Checksum"},
      {"URLValue", "urlValue"},
      {"Private__", "private__"},
      {"AB CD", "ab CD"},
      {"A", "a"},
      {"", ""},
      {"already", "already"},
      {"_Hidden", "_Hidden"},
  };
  for (const auto& [model, json] : cases)
    EXPECT_EQ(CamelCase(model), json) << model;
}

TEST(EscapingTest, WritesTheStoredEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text 0-9 /:;=?@[]^_{|}~", "plain text 0-9 /:;=?@[]^_{|}~"},
      {"<>&'+`\"", "\\u003C\\u003E\\u0026\\u0027\\u002B\\u0060\\u0022"},
      {"back\\slash", "back\\\\slash"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x01\x1F\x7F", 3), "\\u0001\\u001F\\u007F"},
      {std::string("nul\0", 4), "nul\\u0000"},
      {"caf\xC3\xA9 \xE2\x80\xA6", "caf\\u00E9 \\u2026"},
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},  // outside the BMP: a surrogate pair
      {"bad \xFF byte", "bad \\uFFFD byte"},
      {"cut \xE2\x80", "cut \\uFFFD\\uFFFD"},
      {"overlong \xC0\xAF", "overlong \\uFFFD\\uFFFD"},
      {"surrogate \xED\xA0\x80", "surrogate \\uFFFD\\uFFFD\\uFFFD"},
  };
  for (const auto& [text, escaped] : cases) {
    MessagePartHeader header;
    header.Value = text;
    EXPECT_EQ(Write(header), "{\"value\":\"" + escaped + "\"}") << text;
  }
}

// Long runs are tested many bytes at a time: each escape, and each plain character at the edges
// of the plain range, at every offset of a run longer than two such steps.
TEST(EscapingTest, WritesEachEscapeAtAnyOffsetOfALongRun) {
  const std::pair<std::string, std::string> cases[] = {
      {"<", "\\u003C"},
      {">", "\\u003E"},
      {"&", "\\u0026"},
      {"'", "\\u0027"},
      {"+", "\\u002B"},
      {"`", "\\u0060"},
      {"\"", "\\u0022"},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x1F", "\\u001F"},
      {"\x7F", "\\u007F"},
      {std::string(1, '\0'), "\\u0000"},
      {"\xC3\xA9", "\\u00E9"},
      {"\xFF", "\\uFFFD"},
      {" ", " "},
      {"~", "~"},
      {"!", "!"},
      {"}", "}"},
  };
  for (const auto& [text, escaped] : cases) {
    for (size_t offset = 0; offset <= 40; ++offset) {
      MessagePartHeader header;
      header.Value = std::string(offset, 'a') + text + std::string(40 - offset, 'z');
      EXPECT_EQ(Write(header), "{\"value\":\"" + std::string(offset, 'a') + escaped +
                                   std::string(40 - offset, 'z') + "\"}")
          << escaped << " at " << offset;
    }
  }
}

TEST(EscapingTest, ReadsAnyValidEscapingBackToTheSameText) {
  const auto header = Read<MessagePartHeader>(R"({"value":"caf\u00e9 \/ \"q\" \ud83d\ude00 <&>"})");
  EXPECT_EQ(header.Value, "caf\xC3\xA9 / \"q\" \xF0\x9F\x98\x80 <&>");
  EXPECT_EQ(Write(header),
            R"({"value":"caf\u00E9 / \u0022q\u0022 \uD83D\uDE00 \u003C\u0026\u003E"})");
}

TEST(NumberTest, NumbersAreReadFromNumbersAndFromStringsHoldingThem) {
  struct Case {
    std::string json;
    std::string written;  // empty: the read fails
  };
  const Case cases[] = {
      // 32-bit integer
      {R"({"size":5})", R"({"size":5})"},
      {R"({"size":"5"})", R"({"size":5})"},
      {R"({"size":"-2147483648"})", R"({"size":-2147483648})"},
      {R"({"size":"+7"})", R"({"size":7})"},
      {R"({"size":"007"})", R"({"size":7})"},
      {R"({"size":2147483648})", ""},
      {R"({"size":"2147483648"})", ""},
      {R"({"size":1.5})", ""},
      {R"({"size":1e2})", ""},
      {R"({"size":"1.0"})", ""},
      {R"({"size":" 5"})", ""},
      {R"({"size":"5 "})", ""},
      {R"({"size":""})", ""},
      {R"({"size":"0x10"})", ""},
      {R"({"size":"+-5"})", ""},
      {R"({"size":true})", ""},
      {R"({"size":[5]})", ""},
      {R"({"size":null})", R"({})"},
  };
  for (const Case& c : cases) {
    if (c.written.empty()) {
      EXPECT_THROW(Read<MessagePartBody>(c.json), JsonError) << c.json;
    } else {
      EXPECT_EQ(Rewrite<MessagePartBody>(c.json), c.written) << c.json;
    }
  }
}

TEST(NumberTest, SixtyFourBitAndUnsignedIntegersAreExact) {
  const auto message = Read<GmailMessage>(
      R"({"historyId":"18446744073709551615","internalDate":"-9223372036854775808"})");
  EXPECT_EQ(message.HistoryId, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(message.InternalDate, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Write(message),
            R"({"historyId":18446744073709551615,"internalDate":-9223372036854775808})");

  for (const char* bad :
       {R"({"historyId":-1})", R"({"historyId":"-1"})", R"({"historyId":18446744073709551616})",
        R"({"internalDate":"9223372036854775808"})", R"({"historyId":"12a"})"}) {
    EXPECT_THROW(Read<GmailMessage>(bad), JsonError) << bad;
  }
}

TEST(NumberTest, FloatingPointNumbersRefuseNamedLiterals) {
  EXPECT_EQ(Rewrite<LocationData>(R"({"latitude":"52.520008","longitude":"-1e-3"})"),
            R"({"latitude":52.520008,"longitude":-0.001})");
  EXPECT_EQ(Rewrite<LocationData>(R"({"altitude":-0.0})"), R"({"altitude":-0.0})");
  EXPECT_EQ(Rewrite<LocationData>(R"({"altitude":12})"), R"({"altitude":12})");
  for (const char* bad :
       {R"({"latitude":"NaN"})", R"({"latitude":"Infinity"})", R"({"latitude":"-Infinity"})",
        R"({"latitude":"inf"})", R"({"latitude":"1e400"})", R"({"latitude":"0x1p3"})",
        R"({"latitude":"1,5"})", R"({"latitude":"+-1"})", R"({"latitude":false})"}) {
    EXPECT_THROW(Read<LocationData>(bad), JsonError) << bad;
  }
  // Beyond the single-precision range.
  EXPECT_THROW(Read<ImageMediaMetadataData>(R"({"aperture":1e39})"), JsonError);
  EXPECT_THROW(Read<ImageMediaMetadataData>(R"({"aperture":"1e39"})"), JsonError);
}

TEST(NumberTest, NumbersThatCannotBeJsonAreNotWritten) {
  LocationData location;
  location.Latitude = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(Write(location), JsonError);
  location.Latitude = std::numeric_limits<double>::infinity();
  EXPECT_THROW(Write(location), JsonError);
}

TEST(KindTest, BooleansAndStringsAreTakenOnlyFromTheirOwnKinds) {
  for (const char* bad : {R"({"canDownload":"true"})", R"({"canDownload":1})",
                          R"({"canDownload":{}})", R"({"canDownload":[]})"}) {
    EXPECT_THROW(Read<CapabilitiesData>(bad), JsonError) << bad;
  }
  for (const char* bad :
       {R"({"name":1})", R"({"name":true})", R"({"name":{}})", R"({"name":["a"]})",
        R"({"parents":"a"})", R"({"parents":{}})", R"({"capabilities":[]})",
        R"({"appProperties":[]})", R"({"appProperties":{"k":1}})"}) {
    EXPECT_THROW(Read<DriveFile>(bad), JsonError) << bad;
  }
}

TEST(KindTest, ErrorsNameThePathOfTheFailingValue) {
  try {
    Read<GmailMessage>(R"({"payload":{"parts":[{},{"headers":[{"name":1}]}]}})");
    FAIL() << "read a number as a string";
  } catch (const JsonError& error) {
    EXPECT_EQ(error.Path(), ".payload.parts[1].headers[0].name");
    EXPECT_NE(std::string(error.what()).find("$.payload.parts[1].headers[0].name"),
              std::string::npos);
  }
}

TEST(NameMatchingTest, MemberNamesAreMatchedIgnoringCase) {
  for (const char* key : {"eTag", "etag", "ETAG", "ETag", "EtAg"}) {
    const auto task = Read<GoogleTask>(std::string("{\"") + key + "\":\"x\"}");
    EXPECT_EQ(task.ETag, "x") << key;
  }
  EXPECT_EQ(Read<DriveFile>(R"({"MimeType":"text/plain","MIMETYPE":"text/html"})").MimeType,
            "text/html");  // the last spelling read wins
  EXPECT_EQ(Read<CapabilitiesData>(R"({"CANDOWNLOAD":true})").CanDownload, true);
}

TEST(NameMatchingTest, UnknownMembersAreSkippedAndNotWrittenAgain) {
  EXPECT_EQ(Rewrite<GoogleTask>(
                R"({"title":"t","webViewLinkRaw":"x","future":{"deep":[1,{"a":null}]},"n":1})"),
            R"({"title":"t"})");
}

TEST(NullTest, NullMembersAreLeftOutAndReadAsAbsent) {
  GmailMessage message;
  message.Id = "";
  message.LabelIds = std::vector<std::string>{};
  message.Payload = MessagePart{};
  EXPECT_EQ(Write(message), R"({"id":"","labelIds":[],"payload":{}})");
  EXPECT_EQ(Write(GmailMessage{}), "{}");

  const auto read = Read<GmailMessage>(R"({"id":null,"labelIds":null,"payload":null,"raw":"r"})");
  GmailMessage expected;
  expected.Raw = "r";
  EXPECT_EQ(read, expected);
  EXPECT_FALSE(JsonSerializer::Deserialize<GmailMessage>(
      " null ", GoogleBackupJson::GetTypeInfo<GmailMessage>()));
}

TEST(NullTest, NullElementsOfListsAndMapsAreRefusedExceptInOptionalIntegerLists) {
  EXPECT_THROW(Read<DriveFile>(R"({"parents":["a",null]})"), JsonError);
  EXPECT_THROW(Read<DriveFile>(R"({"owners":[null]})"), JsonError);
  EXPECT_THROW(Read<DriveFile>(R"({"appProperties":{"k":null}})"), JsonError);
  EXPECT_EQ(Rewrite<LabelField>(R"({"integer":[1,null,"3"]})"), R"({"integer":[1,null,3]})");
}

TEST(StrictJsonTest, ReadsOnlyStrictJson) {
  for (const char* bad :
       {"", " ", "{", R"({"id":"a",})", R"({"id":"a"} x)", R"({"id":"a"}{})", "{/*c*/}", "{// c\n}",
        R"({'id':'a'})", R"({"id":"a\x"})", "{\"id\":\"\x01\"}", "{\"id\":\"\xFF\"}",
        R"({"id":"\ud800"})", "[1,]", "NaN", R"({"size":01})"}) {
    EXPECT_THROW(Read<GmailMessage>(bad), JsonError) << bad;
  }
  EXPECT_THROW(Read<GmailMessage>(R"(["id"])"), JsonError);
  EXPECT_THROW(Read<GmailMessage>(R"("id")"), JsonError);
  // The metadata objects of Drive files start with a byte-order mark.
  EXPECT_EQ(Read<DriveFile>("\xEF\xBB\xBF{\"name\":\"a\"}").Name, "a");
}

}  // namespace
