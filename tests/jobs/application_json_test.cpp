// The application JSON dialect on the registered records: exact texts written, what reading
// accepts and refuses (with the position named), and the registry's answers.
#include "jobs/application_json_context.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/calendar_event_display.h"
#include "catalogue/contact_display.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "catalogue/snapshot_day_count.h"
#include "catalogue/system_user.h"
#include "catalogue/task_display.h"
#include "host/throttling_settings.h"
#include "jobs/application_json_context_element.h"
#include "jobs/email_notification_records.h"
#include "jobs/password_recovery_request.h"
#include "tests/support/scoped_time_zone.h"

namespace application_json_test {
namespace {

using catalogue::RestoreJobDomain;
using docdb::DateTime;
using docdb::DateTimeKind;
using jobs::ApplicationJsonContext;
using jobs::JsonReadException;
using Json = jobs::ApplicationJsonContext;

// Builds the job for the round-trip test. It mixes set members with ones left at their defaults
// (StartAt, DoneFiles) and null ones (both SharedDriveId), so the expected text shows how each
// sort is written. A change here has to be matched in that text.
RestoreJobDomain UserRestore() {
  RestoreJobDomain job;
  job.TID = 7;
  job.Summary = "Drive of ann@example.com";
  job.App = google::GOOGLE_APP::DRIVES;
  catalogue::RestoreTask task;
  task.From = catalogue::RestoreFrom{"example.com", "u-ann", std::nullopt};
  // The quotes inside the folder name make the writer escape text two objects deep, and the reader
  // undo it.
  task.To = catalogue::RestoreTo{"example.com", "u-bob", std::nullopt, "Restored \"ann\""};
  task.Selection =
      catalogue::RestoreSelection{12, false, std::vector<catalogue::OptionalText>{"g1"},
                                  std::vector<catalogue::OptionalText>{"i1", "i2"}};
  job.TaskJson = task;
  // 250 ms has a trailing zero on purpose: the text must end in .25Z, not .250Z.
  job.CreatedAt = DateTime(2024, 3, 1, 10, 15, 30, 250, DateTimeKind::Utc);
  job.Duration = 0;
  job.Status = catalogue::BackupRestoreStatus::Pending;
  job.TotalFiles = 3;
  job.SetTotalError(2);
  // The value does not fit in 32 bits, so a narrowing anywhere on the way out or back would show.
  // Like TotalError, it is reached through a setter and a getter rather than a plain member.
  job.SetUploadSize(1234567890123);
  return job;
}

TEST(ApplicationJsonContextTest, AUserRestoreIsWrittenCompactInMemberOrderAndReadsBackEqual) {
  RestoreJobDomain job = UserRestore();
  std::string json = Json::Serialize(job);
  // Members come in the order they are registered. App and Status are written as numbers, StartAt
  // was not set and so carries no zone, and the null SharedDriveId is missing from both From and
  // To.
  EXPECT_EQ(json, R"({"TID":7,"Summary":"Drive of ann@example.com","App":3,"TaskJson":{"From":)"
                  R"({"Domain":"example.com","UserId":"u-ann"},"To":{"Domain":"example.com",)"
                  R"("UserId":"u-bob","TargetFolderName":"Restored \"ann\""},"Selection":)"
                  R"({"SnapshotId":12,"IsAll":false,"Groups":["g1"],"Items":["i1","i2"]}},)"
                  R"("CreatedAt":"2024-03-01T10:15:30.25Z","StartAt":"0001-01-01T00:00:00",)"
                  R"("Duration":0,"Status":0,"TotalFiles":3,"DoneFiles":0,"TotalError":2,)"
                  R"("UploadSize":1234567890123})");

  std::optional<RestoreJobDomain> back = Json::Deserialize<RestoreJobDomain>(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TID, job.TID);
  EXPECT_EQ(back->Summary, job.Summary);
  EXPECT_EQ(back->App, job.App);
  EXPECT_EQ(back->CreatedAt, job.CreatedAt);
  EXPECT_EQ(back->CreatedAt.Kind(), DateTimeKind::Utc);
  EXPECT_EQ(back->StartAt, job.StartAt);
  EXPECT_EQ(back->Duration, job.Duration);
  EXPECT_EQ(back->Status, job.Status);
  EXPECT_EQ(back->TotalFiles, job.TotalFiles);
  EXPECT_EQ(back->DoneFiles, job.DoneFiles);
  EXPECT_EQ(back->TotalError(), 2);
  EXPECT_EQ(back->UploadSize(), 1234567890123);
  // The assertion stops the test here if a nested object is missing, because the lines below
  // dereference all of them.
  ASSERT_TRUE(back->TaskJson && back->TaskJson->From && back->TaskJson->To &&
              back->TaskJson->Selection);
  const catalogue::RestoreTask& task = *back->TaskJson;
  EXPECT_EQ(task.From->Domain, "example.com");
  EXPECT_EQ(task.From->UserId, "u-ann");
  EXPECT_EQ(task.From->SharedDriveId, std::nullopt);
  EXPECT_EQ(task.To->UserId, "u-bob");
  EXPECT_EQ(task.To->SharedDriveId, std::nullopt);
  EXPECT_EQ(task.To->TargetFolderName, "Restored \"ann\"");
  EXPECT_EQ(task.Selection->SnapshotId, 12);
  EXPECT_EQ(task.Selection->Groups, job.TaskJson->Selection->Groups);
  EXPECT_EQ(task.Selection->Items, job.TaskJson->Selection->Items);
  // Writing the copy again and comparing whole texts also covers members that have no comparison
  // of their own above, such as IsAll.
  EXPECT_EQ(Json::Serialize(*back), json);
}

// Reading starts from a default-constructed record and overwrites what the text names, so a member
// left out keeps the value its constructor gave it. Names are spelled here in lower and upper case
// to show that neither has to match the declaration.
TEST(ApplicationJsonContextTest, NamesMatchIgnoringCaseMissingMembersKeepTheirDefaults) {
  std::optional<RestoreJobDomain> job =
      Json::Deserialize<RestoreJobDomain>(R"({"tid":5,"summary":"s","TASKJSON":{"from":{}}})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->TID, 5);
  EXPECT_EQ(job->Summary, "s");
  EXPECT_EQ(job->App, google::GOOGLE_APP::CALENDARS);
  ASSERT_TRUE(job->TaskJson);
  // An empty object is still an object: From is present with nothing in it, while To, which the
  // text does not mention, stays null.
  EXPECT_TRUE(job->TaskJson->From);
  EXPECT_FALSE(job->TaskJson->To);
  // A task read without a selection keeps the new empty one its constructor gives.
  ASSERT_TRUE(job->TaskJson->Selection);
  EXPECT_EQ(job->TaskJson->Selection->Groups, std::vector<catalogue::OptionalText>());

  // An empty object gives a record full of defaults. That differs from the literal null, which
  // gives no record at all.
  std::optional<RestoreJobDomain> bare = Json::Deserialize<RestoreJobDomain>("{}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Summary, "");
  EXPECT_FALSE(bare->TaskJson);
}

// Position alone decides between duplicates. A name in the exact declared case gets no preference:
// in the last case the exact "TID":2 sits between two lower-case ones and the final 3 wins.
TEST(ApplicationJsonContextTest, TheLaterOfTwoMembersWinsWhateverTheirCase) {
  struct Case {
    const char* json;
    int32_t tid;
  };
  const Case cases[] = {
      {R"({"TID":1,"TID":2})", 2},
      {R"({"TID":1,"tid":2})", 2},
      {R"({"tid":1,"TID":2,"tid":3})", 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Json::Deserialize<RestoreJobDomain>(c.json)->TID, c.tid) << c.json;
}

// The reader checks that the number fits the enum's 32 bits, not that it names an enumerator, so
// both ends of the int32_t range must pass. The number has to come out again unchanged when the
// record is written.
TEST(ApplicationJsonContextTest, EnumsAreAnyIntegerOfTheirWidth) {
  for (int64_t app : {int64_t{4}, int64_t{42}, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
    std::string number = std::to_string(app);
    std::optional<RestoreJobDomain> job =
        Json::Deserialize<RestoreJobDomain>(R"({"App":)" + number + "}");
    ASSERT_TRUE(job) << number;
    EXPECT_EQ(static_cast<int64_t>(job->App), app);
    // The comma after the number is part of the search, so that 4 cannot be found inside 42. It
    // relies on App not being the last member written.
    EXPECT_NE(Json::Serialize(*job).find(R"("App":)" + number + ","), std::string::npos);
  }
}

// Each text has one bad value, and the message must give the path to it. Nothing is converted: a
// quoted number, a fraction, 1e2 (although it equals 100) and 2147483648, one above INT32_MAX, are
// all refused for TID. The path repeats the names as the text spells them, hence
// $.taskjson.selection, and counts list elements from 0, so the 3 after "a" is Items[1]. A wrong
// value at the root is reported as plain $.
TEST(ApplicationJsonContextTest, ValuesOfTheWrongKindOrRangeFailNamingTheirPath) {
  struct Case {
    const char* json;
    const char* path;  // in the message
  };
  const Case cases[] = {
      {R"({"App":"DRIVES"})", "Path: $.App."},
      {R"({"TID":"7"})", "Path: $.TID."},
      {R"({"TID":1.5})", "Path: $.TID."},
      {R"({"TID":1e2})", "Path: $.TID."},
      {R"({"TID":2147483648})", "Path: $.TID."},
      {R"({"TID":null})", "Path: $.TID."},
      {R"({"App":2147483648})", "Path: $.App."},
      {R"({"Status":true})", "Path: $.Status."},
      {R"({"Summary":7})", "Path: $.Summary."},
      {R"({"UploadSize":"1"})", "Path: $.UploadSize."},
      {R"({"TaskJson":"{}"})", "Path: $.TaskJson."},
      {R"({"TaskJson":{"Selection":{"IsAll":1}}})", "Path: $.TaskJson.Selection.IsAll."},
      {R"({"taskjson":{"selection":{"Items":["a",3]}}})", "Path: $.taskjson.selection.Items[1]."},
      {R"({"CreatedAt":"2024-02-30T00:00:00"})", "Path: $.CreatedAt."},
      {R"({"CreatedAt":1700000000})", "Path: $.CreatedAt."},
      {R"([])", "Path: $."},
      {R"("text")", "Path: $."},
  };
  for (const Case& c : cases) {
    try {
      // The result is dropped because the call is expected to throw; reaching the next line is the
      // failure.
      Json::Deserialize<RestoreJobDomain>(c.json);
      ADD_FAILURE() << "read: " << c.json;
    } catch (const JsonReadException& error) {
      EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos)
          << c.json << " -> " << error.what();
    }
  }
}

TEST(ApplicationJsonContextTest, MalformedTextCommentsAndTrailingCommasFailWithTheirPosition) {
  const char* cases[] = {
      R"({"TID":1,})",
      R"({"TID":1 /* one */})",
      "// restore\n{\"TID\":1}",
      R"({"TID":1} # tail)",
      R"({"TaskJson":{"Selection":{"Items":["a",]}}})",
      R"({'TID':1})",
      R"({"TID":1)",
      "",
      R"({"TID":1}{"TID":2})",
  };
  for (const char* json : cases) {
    try {
      Json::Deserialize<RestoreJobDomain>(json);
      ADD_FAILURE() << "read: " << json;
    } catch (const JsonReadException& error) {
      EXPECT_NE(std::string(error.what()).find("line 1, column"), std::string::npos)
          << json << " -> " << error.what();
    }
  }
}

// {"X": [[...]]} nested to `depth` levels in all.
std::string Nested(int depth) {
  // The outer object is the first level, so depth - 1 arrays make up the rest: Nested(64) has one
  // brace and 63 opening brackets. The depth must be at least 2, or X would have no value.
  return R"({"TID":1,"X":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// X is not a member of the record, so the limit must hold for values that are merely skipped too.
// The string case at the end puts an escaped quote before a brace: a scan that took that quote for
// the end of the string would count the brace as nesting.
TEST(ApplicationJsonContextTest, NestingUpTo64LevelsIsReadAndDeeperIsRefused) {
  std::optional<RestoreJobDomain> at_limit = Json::Deserialize<RestoreJobDomain>(Nested(64));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->TID, 1);
  try {
    // One level more than allowed: the object and 64 arrays. The byte in the message counts from 0
    // and points at the bracket that goes too deep.
    Json::Deserialize<RestoreJobDomain>(Nested(65));
    ADD_FAILURE() << "65 levels read";
  } catch (const JsonReadException& error) {
    // The 65th opening bracket: 13 bytes of prefix, then 63 brackets before it.
    EXPECT_STREQ(error.what(), "The JSON nesting is deeper than 64 levels at byte 76.");
  }
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(
      Json::Deserialize<RestoreJobDomain>(R"({"Summary":")" + std::string(100, '[') + R"(\"{"})"));
}

// Unknown members are passed over with everything inside them, both at the top and within
// TaskJson, and reading must pick up at the right place afterwards: TID follows one such object,
// and To follows another.
TEST(ApplicationJsonContextTest, UnknownMembersOfAnySizeAreSkipped) {
  std::optional<RestoreJobDomain> job = Json::Deserialize<RestoreJobDomain>(
      R"({"Extra":{"a":[1,{"b":null,"c":[true,false]}],"d":"x"},"TID":3,"More":[[],[{}]],)"
      R"("TaskJson":{"Note":{"deep":{"deeper":[1.5e3]}},"To":{"Domain":"d","Other":1}}})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->TID, 3);
  ASSERT_TRUE(job->TaskJson && job->TaskJson->To);
  EXPECT_EQ(job->TaskJson->To->Domain, "d");
  // A name is matched whole: one that only starts with a member's name is another name.
  EXPECT_EQ(Json::Deserialize<RestoreJobDomain>(R"({"TID":3,"TID\u0000":9,"TIDs":8})")->TID, 3);
}

// Groups has three states: a list, an empty list and null. Since a null list is left out when
// written, and a list left out is read as the default empty one, null does not survive writing and
// reading back.
TEST(ApplicationJsonContextTest, AListLeftOutKeepsItsDefaultAndANullListIsNull) {
  using catalogue::RestoreSelection;
  std::optional<RestoreSelection> missing =
      Json::Deserialize<RestoreSelection>(R"({"SnapshotId":1})");
  ASSERT_TRUE(missing);
  ASSERT_TRUE(missing->Groups);
  EXPECT_TRUE(missing->Groups->empty());
  std::optional<RestoreSelection> null_list =
      Json::Deserialize<RestoreSelection>(R"({"Groups":null,"Items":["a",null]})");
  ASSERT_TRUE(null_list);
  EXPECT_FALSE(null_list->Groups);
  // Elements can be null as well, and such an element keeps its place in the list instead of being
  // dropped.
  EXPECT_EQ(null_list->Items, (std::vector<catalogue::OptionalText>{"a", std::nullopt}));
  // Null elements are written as null; a null list is left out.
  EXPECT_EQ(Json::Serialize(*null_list), R"({"SnapshotId":0,"IsAll":false,"Items":["a",null]})");
}

// These records are read by matching members to constructor parameters, again ignoring case, or to
// the fields of an aggregate. A parameter the text does not give gets the empty value of its type:
// empty text, false or, for a nullable one, null.
TEST(ApplicationJsonContextTest, PositionalRecordsTakeWhatTheJsonGivesAndEmptyValuesForTheRest) {
  std::optional<catalogue::TaskDisplay> title_only =
      Json::Deserialize<catalogue::TaskDisplay>(R"({"tItLe":"Buy milk"})");
  ASSERT_TRUE(title_only);
  EXPECT_EQ(*title_only, catalogue::TaskDisplay("Buy milk", "", "", "", "", false));

  catalogue::TaskDisplay full("T", "N", "U", "D", "S", true);
  std::string json = Json::Serialize(full);
  EXPECT_EQ(json,
            R"({"Title":"T","Notes":"N","Updated":"U","Due":"D","Status":"S","Deleted":true})");
  EXPECT_EQ(Json::Deserialize<catalogue::TaskDisplay>(json), full);

  std::optional<catalogue::SnapshotDayCount> day =
      Json::Deserialize<catalogue::SnapshotDayCount>(R"({"counter":4})");
  ASSERT_TRUE(day);
  // TimeYMD can be null, so leaving it out gives null here and not the empty text that TaskDisplay
  // gets for its missing members.
  EXPECT_EQ(*day, catalogue::SnapshotDayCount(std::nullopt, 4));
  EXPECT_EQ(Json::Serialize(catalogue::SnapshotDayCount("2024-03-01", 2)),
            R"({"TimeYMD":"2024-03-01","Counter":2})");
  std::vector<catalogue::SnapshotDayCount> days{{"2024-03-01", 2}, {"2024-03-02", 0}};
  // The list is written and read through its own registration, and each element again goes through
  // the constructor.
  EXPECT_EQ(Json::Deserialize<std::vector<catalogue::SnapshotDayCount>>(Json::Serialize(days)),
            days);

  catalogue::CalendarEventDisplay event{"c", "s", "b", "e", "r", "d<br>"};
  // Angle brackets are written as they are. A writer that escaped HTML characters would give a
  // different, though equivalent, text and fail here.
  EXPECT_EQ(Json::Serialize(event),
            R"({"CreatedTime":"c","Summary":"s","StartTime":"b","EndTime":"e",)"
            R"("Recurrence":"r","Description":"d<br>"})");
  EXPECT_EQ(Json::Deserialize<catalogue::CalendarEventDisplay>(Json::Serialize(event)), event);

  catalogue::ContactDisplay contact{{"contactGroups/a", "contactGroups/b"}, "<tr></tr>"};
  // The registered names of this record are lower case, unlike those above, and are written that
  // way; the next check shows that reading accepts other cases.
  EXPECT_EQ(Json::Serialize(contact),
            R"({"labels":["contactGroups/a","contactGroups/b"],"content":"<tr></tr>"})");
  EXPECT_EQ(Json::Deserialize<catalogue::ContactDisplay>(R"({"CONTENT":"x","Labels":["l"]})"),
            (catalogue::ContactDisplay{{"l"}, "x"}));
}

TEST(ApplicationJsonContextTest, MapsKeepTheCaseOfTheirKeys) {
  using Map = std::map<std::string, std::string>;
  // Map keys are data, not member names, so "A" and "a" are two entries. For an exact duplicate
  // the later value replaces the earlier: "A" goes from 1 to 3.
  EXPECT_EQ(Json::Deserialize<Map>(R"({"A":"1","a":"2","A":"3"})"), (Map{{"A", "3"}, {"a", "2"}}));
  // The order written is that of std::map, which compares bytes, so the upper-case key comes
  // first.
  EXPECT_EQ(Json::Serialize(Map{{"Key", "v"}, {"key", "w"}}), R"({"Key":"v","key":"w"})");
  // A number is not turned into text for a string value, just as for members.
  EXPECT_THROW(Json::Deserialize<Map>(R"({"A":1})"), JsonReadException);
}

// Null is the one reason for leaving a member out. Zero, false, empty text and empty lists are
// written, so a reader can tell them from an absent value.
TEST(ApplicationJsonContextTest, NullMembersAreLeftOutAndValueMembersAlwaysWritten) {
  EXPECT_EQ(Json::Serialize(catalogue::RestoreFrom{}), "{}");
  EXPECT_EQ(Json::Serialize(catalogue::RestoreTo{std::nullopt, "u", std::nullopt, std::nullopt}),
            R"({"UserId":"u"})");
  // From and To are null and vanish, but the constructor supplies a Selection, and its value
  // members appear with their defaults.
  EXPECT_EQ(Json::Serialize(catalogue::RestoreTask{}),
            R"({"Selection":{"SnapshotId":0,"IsAll":false,"Groups":[],"Items":[]}})");

  catalogue::SystemUser user;
  user.CreatedAt = DateTime(2024, 1, 2, 3, 4, 5, 0, DateTimeKind::Unspecified);
  user.Email = "root@example.com";
  // Uname is not set and is therefore missing, while the empty CompanyName and Domains are still
  // written. Role, Comment and IsActived show the defaults of a new user.
  EXPECT_EQ(Json::Serialize(user),
            R"({"UID":0,"Email":"root@example.com","CompanyName":"","Role":99,"Comment":"User",)"
            R"("Domains":[],"CreatedAt":"2024-01-02T03:04:05","IsActived":true})");
  std::optional<catalogue::SystemUser> back =
      Json::Deserialize<catalogue::SystemUser>(R"({"uname":"root","role":80,"isactived":false})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Uname, "root");
  EXPECT_EQ(back->Role, catalogue::SystemUserRole::DomainOperator);
  EXPECT_FALSE(back->IsActived);
  // The text did not mention Comment, so the default stays, although other members of the same
  // record were replaced.
  EXPECT_EQ(back->Comment, "User");

  EXPECT_EQ(Json::Serialize(jobs::PasswordRecoveryRequest{}),
            R"({"FullName":"","Email":"","Url":""})");
  EXPECT_EQ(Json::Deserialize<jobs::PasswordRecoveryRequest>(R"({"email":"a@b.c"})")->Email,
            "a@b.c");
}

// Deserialize returns an optional, and its empty state stands for the JSON null. That works for
// records, texts, lists and optionals; int32_t and bool have no null, so for them the literal is
// an error rather than 0 or false.
TEST(ApplicationJsonContextTest, TheLiteralNullReadsAsNoneOnlyWhereNullCanStand) {
  EXPECT_EQ(Json::Deserialize<RestoreJobDomain>("null"), std::nullopt);
  EXPECT_EQ(Json::Deserialize<std::string>(" null "), std::nullopt);
  EXPECT_EQ(Json::Deserialize<std::vector<std::string>>("null"), std::nullopt);
  // The result is an optional of an optional. Null empties the outer one, and true fills both
  // layers, which is why the next check spells out the nested type.
  EXPECT_EQ(Json::Deserialize<std::optional<bool>>("null"), std::nullopt);
  EXPECT_EQ(Json::Deserialize<std::optional<bool>>("true"),
            std::optional<std::optional<bool>>(true));
  EXPECT_THROW(Json::Deserialize<int32_t>("null"), JsonReadException);
  EXPECT_THROW(Json::Deserialize<bool>("null"), JsonReadException);
  // A null element of a list whose C++ form cannot hold null is refused, not invented.
  EXPECT_THROW(Json::Deserialize<std::vector<catalogue::SnapshotDayCount>>("[null]"),
               JsonReadException);
  // JSON null for a text that cannot be absent is the empty text.
  EXPECT_EQ(Json::Deserialize<jobs::EmailApiResponse>(R"({"msg":null})")->Message, "");
}

// The kind decides the ending: Z for Utc, nothing for Unspecified. A fraction is written without
// trailing zeros, up to the seven digits of a tick (100 ns): 10 ticks are one microsecond, so
// .000001, and a whole second has no fraction at all.
TEST(ApplicationJsonContextTest, DateTimesAreWrittenInIso8601ByKind) {
  struct Case {
    DateTime value;
    const char* json;
  };
  const Case cases[] = {
      {DateTime(), R"("0001-01-01T00:00:00")"},
      {DateTime(2024, 3, 1, 10, 15, 30, 0, DateTimeKind::Utc), R"("2024-03-01T10:15:30Z")"},
      {DateTime(2024, 3, 1, 10, 15, 30, 500, DateTimeKind::Unspecified),
       R"("2024-03-01T10:15:30.5")"},
      {DateTime(2024, 3, 1, 10, 15, 30, 0, DateTimeKind::Utc).AddTicks(1234567),
       R"("2024-03-01T10:15:30.1234567Z")"},
      {DateTime(2024, 3, 1, 10, 15, 30, 0, DateTimeKind::Utc).AddTicks(10),
       R"("2024-03-01T10:15:30.000001Z")"},
      {DateTime::MaxValue(), R"("9999-12-31T23:59:59.9999999")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::Serialize(c.value), c.json);
    std::optional<DateTime> back = Json::Deserialize<DateTime>(c.json);
    ASSERT_TRUE(back) << c.json;
    // Ticks and kind are compared separately, so that a zone lost on the way is noticed even if
    // the clock reading is right.
    EXPECT_EQ(back->Ticks(), c.value.Ticks()) << c.json;
    EXPECT_EQ(back->Kind(), c.value.Kind()) << c.json;
  }
}

// The offset must be the one in force on the date written, not the current one: New York gives
// -05:00 in January and -04:00 in July. Kolkata covers an offset that is not a whole number of
// hours.
TEST(ApplicationJsonContextTest, ALocalTimeCarriesTheMachinesOffsetAndReadsBackLocal) {
  struct Zone {
    const char* tz;
    DateTime local;
    const char* json;
  };
  const Zone zones[] = {
      {"Asia/Shanghai", DateTime(2024, 7, 1, 10, 0, 0, 0, DateTimeKind::Local),
       R"("2024-07-01T10:00:00+08:00")"},
      {"Asia/Kolkata", DateTime(2024, 1, 5, 23, 30, 0, 0, DateTimeKind::Local),
       R"("2024-01-05T23:30:00+05:30")"},
      {"America/New_York", DateTime(2024, 1, 5, 8, 0, 0, 0, DateTimeKind::Local),
       R"("2024-01-05T08:00:00-05:00")"},
      {"America/New_York", DateTime(2024, 7, 5, 8, 0, 0, 0, DateTimeKind::Local),
       R"("2024-07-05T08:00:00-04:00")"},
  };
  for (const Zone& zone : zones) {
    // The zone has to stay set for both writing and reading, as each step converts with the
    // machine's offset.
    test_support::ScopedTimeZone tz(zone.tz);
    catalogue::SystemUser user;
    user.CreatedAt = zone.local;
    std::string json = Json::Serialize(user);
    // The user record has other members around the date, so just this member is searched for in
    // the text.
    EXPECT_NE(json.find(std::string("\"CreatedAt\":") + zone.json), std::string::npos) << json;
    std::optional<catalogue::SystemUser> back = Json::Deserialize<catalogue::SystemUser>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->CreatedAt.Ticks(), zone.local.Ticks()) << zone.tz;
    EXPECT_EQ(back->CreatedAt.Kind(), DateTimeKind::Local) << zone.tz;
  }
}

// Z gives Utc, no zone gives Unspecified, and an explicit offset is converted to the machine's
// time and marked Local. With Kolkata at +05:30, 10:15:30+01:00 is 09:15:30 UTC and so 14:45:30
// local; 10:15:30-00:30 is 10:45:30 UTC and so 16:15:30 local.
TEST(ApplicationJsonContextTest, DateTimeTextIsReadByItsZone) {
  test_support::ScopedTimeZone tz("Asia/Kolkata");
  struct Case {
    const char* json;
    DateTime expected;
  };
  const Case cases[] = {
      {R"("2024-03-01T10:15:30Z")", DateTime(2024, 3, 1, 10, 15, 30, 0, DateTimeKind::Utc)},
      {R"("2024-03-01T10:15:30")", DateTime(2024, 3, 1, 10, 15, 30, 0, DateTimeKind::Unspecified)},
      {R"("2024-03-01T10:15:30+01:00")", DateTime(2024, 3, 1, 14, 45, 30, 0, DateTimeKind::Local)},
      {R"("2024-03-01T10:15:30-00:30")", DateTime(2024, 3, 1, 16, 15, 30, 0, DateTimeKind::Local)},
      {R"("2024-03-01")", DateTime(2024, 3, 1, 0, 0, 0, 0, DateTimeKind::Unspecified)},
      {R"("2024-03-01T10:15")", DateTime(2024, 3, 1, 10, 15, 0, 0, DateTimeKind::Unspecified)},
      // Beyond seven fraction digits the rest is cut off.
      {R"("2024-03-01T10:15:30.123456789Z")",
       DateTime(2024, 3, 1, 10, 15, 30, 0, DateTimeKind::Utc).AddTicks(1234567)},
  };
  for (const Case& c : cases) {
    std::optional<DateTime> value = Json::Deserialize<DateTime>(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(value->Ticks(), c.expected.Ticks()) << c.json;
    EXPECT_EQ(value->Kind(), c.expected.Kind()) << c.json;
  }
  // The format is strict: the T, two-digit months, the colon in the offset, a digit after the
  // decimal point and nothing after the zone are all required. Hour 25 and year 0 fit the pattern
  // but are out of range.
  const char* refused[] = {
      R"("2024-03-01 10:15:30")",
      R"("01/03/2024")",
      R"("2024-3-1")",
      R"("2024-03-01T25:00:00")",
      R"("2024-03-01T10:15:30+0100")",
      R"("2024-03-01T10:15:30.")",
      R"("2024-03-01T10:15:30Zx")",
      R"("")",
      R"("0000-01-01T00:00:00")",
  };
  for (const char* json : refused)
    EXPECT_THROW(Json::Deserialize<DateTime>(json), JsonReadException) << json;
}

TEST(ApplicationJsonContextTest, TheSmallestLocalTimeReadsBackAsTheSmallestTime) {
  // A catalogue date never set comes back as the smallest local time; ahead of UTC its text
  // stands for an instant before the smallest one.
  test_support::ScopedTimeZone tz("Asia/Shanghai");
  // SpecifyKind marks the smallest time as Local without moving it, so the text gets an offset
  // ahead of UTC.
  const DateTime unset = DateTime().SpecifyKind(DateTimeKind::Local);
  std::optional<DateTime> back = Json::Deserialize<DateTime>(Json::Serialize(unset));
  ASSERT_TRUE(back);
  // Taking the offset off would go below the smallest DateTime. The reader must settle on the
  // smallest value instead of failing or wrapping round, or a record with an unset date could not
  // be read back.
  EXPECT_TRUE(back->IsMinValue());
  EXPECT_EQ(back->Kind(), DateTimeKind::Local);
}

// The second field is the offset in minutes, so 120 is +02:00. The machine's zone is set to +08:00
// to prove that it does not leak into values that bring an offset of their own, including Z, which
// is read as 0.
TEST(ApplicationJsonContextTest, DateTimesWithOffsetKeepTheirOffset) {
  test_support::ScopedTimeZone tz("Asia/Shanghai");
  using docdb::DateTimeOffset;
  DateTimeOffset plus_two{DateTime(2024, 3, 1, 10, 0, 0), 120};
  EXPECT_EQ(Json::Serialize(plus_two), R"("2024-03-01T10:00:00+02:00")");
  EXPECT_EQ(Json::Serialize(DateTimeOffset{}), R"("0001-01-01T00:00:00+00:00")");
  EXPECT_EQ(Json::Deserialize<DateTimeOffset>(R"("2024-03-01T10:00:00+02:00")"), plus_two);
  EXPECT_EQ(Json::Deserialize<DateTimeOffset>(R"("2024-03-01T10:00:00Z")"),
            (DateTimeOffset{DateTime(2024, 3, 1, 10, 0, 0), 0}));
  // Without a zone the reading is a local one.
  EXPECT_EQ(Json::Deserialize<DateTimeOffset>(R"("2024-03-01T10:00:00")"),
            (DateTimeOffset{DateTime(2024, 3, 1, 10, 0, 0), 480}));
}

// Decimals are written and read digit for digit: 12.340 keeps its last zero, which a detour
// through double would lose. Members not given, such as WorkStartMinutes, keep the defaults seen
// in the first text.
TEST(ApplicationJsonContextTest, DecimalsKeepTheirScaleAndThrottlingSettingsTheirDefaults) {
  host::ThrottlingSettings settings;
  EXPECT_EQ(Json::Serialize(settings),
            R"({"WorkHoursEnabled":false,"WorkHoursMbps":50,"NonWorkHoursEnabled":false,)"
            R"("NonWorkHoursMbps":300,"WorkDays":[1,2,3,4,5],"WorkStartMinutes":540,)"
            R"("WorkEndMinutes":1020})");
  std::optional<host::ThrottlingSettings> read = Json::Deserialize<host::ThrottlingSettings>(
      R"({"workhoursmbps":12.340,"NonWorkHoursMbps":0.5,"WorkDays":[0,6]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->WorkHoursMbps.ToString(), "12.340");
  EXPECT_EQ(read->NonWorkHoursMbps.ToString(), "0.5");
  // A list in the text replaces the default one as a whole; the five default days are not merged
  // with it.
  EXPECT_EQ(read->WorkDays, (std::vector<int32_t>{0, 6}));
  EXPECT_EQ(read->WorkStartMinutes, 540);
  EXPECT_NE(Json::Serialize(*read).find(R"("WorkHoursMbps":12.340,)"), std::string::npos);
  EXPECT_THROW(Json::Deserialize<host::ThrottlingSettings>(R"({"WorkHoursMbps":"12"})"),
               JsonReadException);
  // List elements are held to the same rules as members: no fraction for an integer.
  EXPECT_THROW(Json::Deserialize<host::ThrottlingSettings>(R"({"WorkDays":[1.5]})"),
               JsonReadException);
}

// A vector of uint8_t is a single Base64 text, not a list of numbers. The cases cover each padding
// length, and the last one gives the two characters outside letters and digits, + and /.
TEST(ApplicationJsonContextTest, ByteArraysAreBase64) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    Bytes bytes;
    const char* json;
  };
  const Case cases[] = {
      {{}, R"("")"},
      {{0x00}, R"("AA==")"},
      {{0x01, 0x02}, R"("AQI=")"},
      {{0x01, 0x02, 0x03}, R"("AQID")"},
      {{0xFB, 0xFF, 0xBF, 0x7E}, R"("+/+/fg==")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::Serialize(c.bytes), c.json);
    EXPECT_EQ(Json::Deserialize<Bytes>(c.json), c.bytes) << c.json;
  }
  // In turn: a length that is not a multiple of four, too much padding, data after padding, the -
  // of the URL alphabet, leftover bits that are not zero, and a number instead of text. "AR=="
  // would decode to the same byte 0x01 as "AQ==", so accepting it would give one value two
  // spellings.
  for (const char* json : {R"("AQ=")", R"("A===")", R"("AQ=I")", R"("AQI-")", R"("AR==")", "12"})
    EXPECT_THROW(Json::Deserialize<Bytes>(json), JsonReadException) << json;
}

TEST(ApplicationJsonContextTest, StringsAreEscapedForAnyJsonReader) {
  const std::string text = "quote\" backslash\\ tab\t line\n bell\x07 \xC3\xA9\xE2\x82\xAC";
  std::string json = Json::Serialize(text);
  EXPECT_EQ(json, "\"quote\\\" backslash\\\\ tab\\t line\\n bell\\u0007 \xC3\xA9\xE2\x82\xAC\"");
  EXPECT_EQ(Json::Deserialize<std::string>(json), text);
  // The two halves of a surrogate pair must be joined into one four-byte character, not encoded as
  // two of three bytes.
  EXPECT_EQ(Json::Deserialize<std::string>(R"("\u00e9\ud83d\ude00")"), "\xC3\xA9\xF0\x9F\x98\x80");
  // Bytes that are not UTF-8 cannot reach a JSON reader as they are.
  EXPECT_EQ(Json::Serialize(std::string("a\xFF"
                                        "b\xC3")),
            R"("a\ufffdb\ufffd")");
}

// The element holds its value as JSON text. Blanks between tokens are removed, but tokens keep
// their spelling, so 3.50 does not become 3.5.
TEST(ApplicationJsonContextTest, JsonElementsCarryTheirValueAsItIs) {
  using jobs::JsonElement;
  EXPECT_EQ(Json::Deserialize<JsonElement>(R"( {"a" : [1, -2, 3.50, "x", null, true]} )"),
            (JsonElement{R"({"a":[1,-2,3.50,"x",null,true]})"}));
  // An element can hold null itself, so the literal is a value here. With an optional around it,
  // as on the next line, the same text means no element.
  EXPECT_EQ(Json::Deserialize<JsonElement>("null"), (JsonElement{"null"}));
  EXPECT_EQ(Json::Deserialize<std::optional<JsonElement>>("null"), std::nullopt);
  EXPECT_EQ(Json::Serialize(JsonElement{R"({"k":1})"}), R"({"k":1})");
}

// One record serves all report types: members that a type does not use stay null and are left out.
// Each report starts from a copy of base, so the shared members are the same in all three texts.
TEST(ApplicationJsonContextTest, ReportMailRequestsCarryTheMembersOfTheirReportType) {
  test_support::ScopedTimeZone tz("Asia/Shanghai");
  jobs::EmailNotificationRequest base;
  base.ReportType = "test";
  base.Hwid = "hw-1";
  base.Recipients = {"a@example.com", "b@example.com"};
  base.GeneratedAt = docdb::DateTimeOffset{DateTime(2024, 3, 1, 0, 2, 0), 480};
  base.ServerName = "backup-01";
  // The common start of every expected text. It has no closing brace, so that each report can add
  // its own members before closing the object.
  const std::string head =
      R"({"schemaVersion":1,"reportType":"%s","hwid":"hw-1","recipients":["a@example.com",)"
      R"("b@example.com"],"generatedAt":"2024-03-01T00:02:00+08:00","serverName":"backup-01")";
  // Returns a copy of head with the placeholder replaced; head itself must stay intact for the
  // next report.
  const auto with_type = [&](const std::string& type) {
    std::string text = head;
    return text.replace(text.find("%s"), 2, type);
  };

  EXPECT_EQ(Json::Serialize(base), with_type("test") + "}");

  jobs::EmailNotificationRequest alert = base;
  alert.ReportType = "storage_alert";
  // Everything is set here, including the nullable sizes and level, in contrast to the "index"
  // line of the summary, where they are null and must not appear.
  jobs::EmailStorageReport line{"data", "Amazon S3", "bucket/RarOzurid", true, 1, 3, "critical"};
  alert.Alert = jobs::EmailStorageAlert{true, {line}};
  EXPECT_EQ(Json::Serialize(alert),
            with_type("storage_alert") +
                R"(,"alert":{"backupSuspended":true,"storage":[{"kind":"data","provider":)"
                R"("Amazon S3","location":"bucket/RarOzurid","available":true,"freeBytes":1,)"
                R"("totalBytes":3,"level":"critical"}]}})");

  jobs::EmailNotificationRequest summary = base;
  summary.ReportType = "backup_summary";
  // Both ends of the period carry their own offset of 480 minutes, so they come out as midnight at
  // +08:00, without conversion to UTC.
  summary.Period =
      jobs::EmailReportPeriod{"daily", {DateTime(2024, 2, 29), 480}, {DateTime(2024, 3, 1), 480}};
  // Just Gmail gets figures. The other metrics are plain values and not nullable, so each is still
  // written, with zeros.
  jobs::EmailDomainReport domain;
  domain.Name = "example.com";
  domain.Status = "ok";
  domain.JobCount = 2;
  domain.Gmail = jobs::EmailReportMetric{5, 1024};
  summary.Domains = std::vector<jobs::EmailDomainReport>{domain};
  summary.Storage = std::vector<jobs::EmailStorageReport>{
      {"index", "Local disk", "/var/idx", false, std::nullopt, std::nullopt, std::nullopt}};
  std::string json = Json::Serialize(summary);
  EXPECT_EQ(json,
            with_type("backup_summary") +
                R"(,"period":{"frequency":"daily","start":"2024-02-29T00:00:00+08:00",)"
                R"("endExclusive":"2024-03-01T00:00:00+08:00"},"domains":[{"name":"example.com",)"
                R"("status":"ok","jobCount":2,"successCount":0,"partialCount":0,"failedCount":0,)"
                R"("cancelledCount":0,"processingCount":0,"gmail":{"items":5,"bytes":1024},)"
                R"("drive":{"items":0,"bytes":0},"calendar":{"items":0,"bytes":0},)"
                R"("contacts":{"items":0,"bytes":0},"tasks":{"items":0,"bytes":0},)"
                R"("sharedDrives":{"items":0,"bytes":0},"total":{"items":0,"bytes":0},)"
                R"("errors":0}],"storage":[{"kind":"index","provider":"Local disk",)"
                R"("location":"/var/idx","available":false}]})");

  std::optional<jobs::EmailNotificationRequest> back =
      Json::Deserialize<jobs::EmailNotificationRequest>(json);
  // All three have to be present before the lines below look inside them.
  ASSERT_TRUE(back && back->Domains && back->Storage && back->Period);
  EXPECT_EQ(back->GeneratedAt, base.GeneratedAt);
  EXPECT_EQ(back->Period->EndExclusive, summary.Period->EndExclusive);
  EXPECT_EQ(back->Domains->at(0).Gmail.Bytes, 1024);
  EXPECT_EQ(back->Domains->at(0).Drive.Items, 0);
  // A size missing from the text must stay null; 0 would read as a full disk rather than an
  // unknown one.
  EXPECT_FALSE(back->Storage->at(0).FreeBytes);
  EXPECT_EQ(Json::Serialize(*back), json);
}

// The text of the reply is called "msg" in JSON although the member is Message. Only the
// registered name counts, so "message" in the last case is an unknown member and Message stays
// empty.
TEST(ApplicationJsonContextTest, TheServiceReplyIsReadIgnoringTheCaseOfItsNames) {
  struct Case {
    const char* json;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {R"({"code":200,"msg":"sent"})", 200, "sent"},
      {R"({"CODE":200,"MSG":"Sent"})", 200, "Sent"},
      {R"({"Code":500})", 500, ""},
      {R"({"message":"x","code":401,"extra":{}})", 401, ""},
  };
  for (const Case& c : cases) {
    std::optional<jobs::EmailApiResponse> reply = Json::Deserialize<jobs::EmailApiResponse>(c.json);
    ASSERT_TRUE(reply) << c.json;
    EXPECT_EQ(reply->Code, c.code) << c.json;
    EXPECT_EQ(reply->Message, c.message) << c.json;
  }
  EXPECT_THROW(Json::Deserialize<jobs::EmailApiResponse>(R"({"code":"200"})"), JsonReadException);
}

// The registry answers with a null pointer for a type it does not know, whereas Serialize and
// Deserialize throw. Registration goes by the exact type: an int64_t member such as UploadSize
// works, yet a vector of int64_t is unknown.
TEST(ApplicationJsonContextTest, OnlyRegisteredTypesHaveADescription) {
  const ApplicationJsonContext& context = ApplicationJsonContext::Default();
  EXPECT_EQ(context.GetTypeInfo(typeid(catalogue::RestoreLog)), nullptr);
  EXPECT_EQ(context.GetTypeInfo(typeid(std::vector<int64_t>)), nullptr);
  EXPECT_EQ(context.GetTypeInfo(typeid(std::optional<int32_t>)), nullptr);
  try {
    Json::Serialize(catalogue::RestoreLog{});
    ADD_FAILURE() << "an unregistered type was written";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "Missing JSON metadata for 'catalogue::RestoreLog'.");
  }
  // The text would be a valid empty list, so the failure comes from the type. It is a logic_error,
  // a mistake in the program, and not the JsonReadException used for bad input.
  EXPECT_THROW(Json::Deserialize<std::vector<int64_t>>("[]"), std::logic_error);

  const jobs::JsonTypeInfo* job = context.GetTypeInfo(typeid(RestoreJobDomain));
  ASSERT_NE(job, nullptr);
  // Both ways of asking lead to the same object, so descriptions can be compared by address, as
  // the checks below do.
  EXPECT_EQ(job, &ApplicationJsonContext::TypeInfo<RestoreJobDomain>());
  EXPECT_EQ(job->Kind(), jobs::JsonTypeKind::Object);
  EXPECT_EQ(job->TypeName(), "catalogue::RestoreJobDomain");
  std::vector<std::string> names;
  for (const jobs::JsonPropertyInfo& property : job->Properties())
    names.push_back(property.Name);
  // This is also the order in which the members are written, so a new or moved member changes the
  // JSON text along with this list.
  EXPECT_EQ(names, (std::vector<std::string>{"TID", "Summary", "App", "TaskJson", "CreatedAt",
                                             "StartAt", "Duration", "Status", "TotalFiles",
                                             "DoneFiles", "TotalError", "UploadSize"}));
  // The indexes 2 and 3 are App and TaskJson in the list above. TaskJson may be null, but its
  // property type is the description of RestoreTask itself.
  EXPECT_EQ(job->Properties()[2].PropertyType->Kind(), jobs::JsonTypeKind::Enum);
  EXPECT_EQ(job->Properties()[3].PropertyType, context.GetTypeInfo(typeid(catalogue::RestoreTask)));
  // No parameters means that the record is created first and then filled member by member, unlike
  // TaskDisplay below, which needs its six values at construction.
  EXPECT_TRUE(job->ConstructorParameters().empty());

  const jobs::JsonTypeInfo* reply = context.GetTypeInfo(typeid(jobs::EmailApiResponse));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Properties()[1].Name, "msg");
  // Name is what stands in the JSON; DeclaredName keeps the name used in C++.
  EXPECT_EQ(reply->Properties()[1].DeclaredName, "Message");

  const jobs::JsonTypeInfo* task = context.GetTypeInfo(typeid(catalogue::TaskDisplay));
  ASSERT_NE(task, nullptr);
  // The count is asserted first, because the next line indexes the last parameter.
  ASSERT_EQ(task->ConstructorParameters().size(), 6u);
  EXPECT_EQ(task->ConstructorParameters()[5].Name, "Deleted");

  const jobs::JsonTypeInfo* strings = context.GetTypeInfo(typeid(std::vector<std::string>));
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->Kind(), jobs::JsonTypeKind::List);
  // A list description points to the registered description of its element, not to a copy of it.
  EXPECT_EQ(strings->ElementType(), context.GetTypeInfo(typeid(std::string)));
}

}  // namespace
}  // namespace application_json_test
