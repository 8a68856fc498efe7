// Hostile text must fail cleanly: nesting, size and value-count bounds of the readers, and the
// nesting bound of the writer.
#include <gtest/gtest.h>

#include <string>

#include "records/calendar_event.h"
#include "records/drive_file.h"
#include "records/gmail_message.h"
#include "records/json_error.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Write;

std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// An event whose "homeOffice" holds arrays nested so that the whole text nests `depth` levels:
// the event and workingLocationProperties take two.
std::string EventNested(std::size_t depth) {
  return R"({"workingLocationProperties":{"homeOffice":)" + Nested(depth - 2) + "}}";
}

TEST(ReaderBoundsTest, NestingDeeperThanSixtyFourLevelsCannotBeRead) {
  EXPECT_NO_THROW(JsonReader::Parse(Nested(64)));
  EXPECT_THROW(JsonReader::Parse(Nested(65)), JsonError);

  const auto event = Read<CalendarEvent>(EventNested(64));
  EXPECT_EQ(Write(event), EventNested(64));
  EXPECT_THROW(Read<CalendarEvent>(EventNested(65)), JsonError);

  // Far deeper than any stack would take if the parser recursed.
  try {
    Read<GmailMessage>(std::string(1000000, '[') + std::string(1000000, ']'));
    FAIL() << "read a text nested a million levels";
  } catch (const JsonError& error) {
    EXPECT_NE(std::string(error.what()).find("nesting deeper than 64 levels"), std::string::npos)
        << error.what();
  }
  // Deep nesting is refused inside skipped members too.
  EXPECT_THROW(Read<GmailMessage>(R"({"unknown":)" + Nested(70) + "}"), JsonError);
}

TEST(ReaderBoundsTest, TextAndValueCountsAreBounded) {
  std::string huge(JsonReader::kMaxTextBytes + 1, ' ');
  huge.front() = '"';
  huge.back() = '"';
  EXPECT_THROW(JsonReader::Parse(huge), JsonError);

  std::string many = "[";
  for (std::size_t i = 0; i < JsonReader::kMaxValues; ++i)
    many += "0,";
  many += "0]";
  EXPECT_THROW(JsonReader::Parse(many), JsonError);
}

TEST(ReaderBoundsTest, ObjectsWithManyMembersReadInLinearTime) {
  // A map of 200000 distinct keys would take minutes with a quadratic duplicate search.
  std::string text = R"({"appProperties":{)";
  for (int i = 0; i < 200000; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  text += "}}";
  const auto file = Read<DriveFile>(text);
  ASSERT_TRUE(file.AppProperties);
  EXPECT_EQ(file.AppProperties->size(), 200000u);
}

TEST(ReaderBoundsTest, DuplicateMapKeysKeepTheLastValueInTheFirstPlace) {
  EXPECT_EQ(records_test::Rewrite<DriveFile>(R"({"appProperties":{"a":"1","b":"2","a":"3"}})"),
            R"({"appProperties":{"a":"3","b":"2"}})");
}

// A message whose part tree has `levels` nested "parts" arrays below the payload: the deepest
// part sits 2 + 2 * levels deep.
GmailMessage MessageWithPartLevels(int levels) {
  MessagePart part;
  part.PartId = "deepest";
  for (int i = 0; i < levels; ++i) {
    MessagePart parent;
    parent.Parts = std::vector<MessagePart>{part};
    part = parent;
  }
  GmailMessage message;
  message.Payload = part;
  return message;
}

TEST(WriterBoundsTest, NestingDeeperThanSixtyFourLevelsCannotBeWritten) {
  GmailMessage message = MessageWithPartLevels(31);  // deepest part at level 64
  const std::string text = Write(message);
  EXPECT_EQ(Read<GmailMessage>(text), message);

  // One more level: an empty "parts" array inside the deepest part.
  MessagePart* deepest = &*message.Payload;
  while (deepest->Parts)
    deepest = &deepest->Parts->front();
  deepest->Parts = std::vector<MessagePart>{};
  EXPECT_THROW(Write(message), JsonError);

  std::string out;
  JsonWriter writer(out);
  JsonElement element = JsonReader::Parse(Nested(64));
  EXPECT_NO_THROW(writer.WriteElement(element));
  element = JsonElement::array({element});
  out.clear();
  JsonWriter again(out);
  EXPECT_THROW(again.WriteElement(element), JsonError);
}

}  // namespace
