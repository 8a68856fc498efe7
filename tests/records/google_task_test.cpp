// The stored task: Google's etag under "eTag" in fifth place, assignment information, links.
#include <gtest/gtest.h>

#include "records/google_task.h"
#include "records/json_error.h"
#include "tests/records/json_test_helpers.h"

namespace {

using namespace records;
using records_test::Read;
using records_test::Rewrite;

TEST(GoogleTaskTest, TimesAreKeptCharacterForCharacter) {
  const std::string task =
      R"({"completed":"2024-05-29T16:00:00.123456Z","due":"2024-05-31T00:00:00.000Z",)"
      R"("updated":"2024-05-29T18:00:00.5\u002B02:00"})";
  EXPECT_EQ(Rewrite<GoogleTask>(task), task);
}

TEST(GoogleTaskTest, EntityTagIsWrittenBetweenDueAndHidden) {
  EXPECT_EQ(Rewrite<GoogleTask>(R"({"hidden":false,"etag":"\"x\"","due":"d","title":"t"})"),
            R"({"due":"d","eTag":"\u0022x\u0022","hidden":false,"title":"t"})");
}

TEST(GoogleTaskTest, AssignmentInformationHasNoEntityTagOfItsOwn) {
  EXPECT_EQ(Rewrite<GoogleTask>(R"({"title":"t"})"), R"({"title":"t"})");
  EXPECT_EQ(
      Rewrite<GoogleTask>(
          R"({"assignmentInfo":{"surfaceType":"DOCUMENT","linkToTask":"https://docs/x",)"
          R"("driveResourceInfo":{"resourceKey":"k","driveFileId":"f"},"spaceInfo":{"space":"s"}}})"),
      R"({"assignmentInfo":{"driveResourceInfo":{"driveFileId":"f","resourceKey":"k"},)"
      R"("linkToTask":"https://docs/x","spaceInfo":{"space":"s"},"surfaceType":"DOCUMENT"}})");
}

TEST(GoogleTaskTest, LinksEmptyOrAbsentAndUnknownMembers) {
  EXPECT_EQ(Rewrite<GoogleTask>(R"({"links":[]})"), R"({"links":[]})");
  EXPECT_EQ(Rewrite<GoogleTask>(R"({"id":"a","assignedLater":{"x":1}})"), R"({"id":"a"})");
}

TEST(GoogleTaskTest, FlagsMustBeBooleans) {
  EXPECT_THROW(Read<GoogleTask>(R"({"deleted":"false"})"), JsonError);
  EXPECT_THROW(Read<GoogleTask>(R"({"hidden":0})"), JsonError);
}

}  // namespace
