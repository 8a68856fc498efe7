// Reading the application records back: what a missing field, a stored null and a date-time with
// offset give, and that the two file-version types store alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/backup_gmail_label.h"
#include "catalogue/backup_gmail_message.h"
#include "catalogue/backup_gmail_thread.h"
#include "catalogue/calendar_event_data.h"
#include "catalogue/contact_data.h"
#include "catalogue/snapshot_calendar_event.h"
#include "catalogue/snapshot_calendar_list.h"
#include "catalogue/snapshot_contact.h"
#include "catalogue/snapshot_contact_group.h"
#include "catalogue/snapshot_log.h"
#include "catalogue/snapshot_task_list.h"
#include "catalogue/snapshot_tasks.h"
#include "catalogue/task_data.h"
#include "docdb/document/platform_errors.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

using docdb::BsonArray;
using docdb::BsonDocument;
using docdb::BsonValue;
using docdb::DateTimeKind;

// Checks how records pass through the document mapper in both directions. Read turns a document,
// often one built by hand, into a record; RoundTrip lets the mapper write a record and hands the
// result to Read. Both reach the mapper through Mapper(), which makes sure the mappings are
// registered before it returns the global instance, so a test can also run alone. The first tests
// look at values: missing, empty, null, of another kind or with a time offset. The later ones look
// at field names and their order, down to the registered members of the types.
const docdb::BsonMapper& Mapper() {
  fixtures::EnsureMappings();
  return docdb::BsonMapper::Global();
}

// Takes a document instead of a record, so a test can offer what the mapper would not write
// itself: missing fields, stray names or values of the wrong kind.
template <class T>
T Read(const BsonDocument& document) {
  return Mapper().Deserialize<T>(BsonValue(document));
}

template <class T>
T RoundTrip(const T& record) {
  return Read<T>(Mapper().ToDocument(record));
}

TEST(ApplicationRecordsRoundTripTest, MissingFieldsKeepTheFactoryValues) {
  BackupGmailLabel label = Read<BackupGmailLabel>(BsonDocument{{"_id", 3}, {"LabelId", "X"}});
  EXPECT_EQ(label.UID, 3);
  EXPECT_EQ(label.LabelId, "X");
  // The document has no Type, so the value comes from the newly made record that the mapper fills.
  EXPECT_EQ(label.Type, "system");
  EXPECT_EQ(label.Name, "");

  BackupFile file = Read<BackupFile>(BsonDocument{{"_id", 1}, {"Name", "a.txt"}});
  // Compared with an empty string and not with nullopt: the member is present but empty. The next
  // test shows that this difference does not survive being stored.
  EXPECT_EQ(file.md5Checksum, std::string());
  EXPECT_EQ(file.Modifiedby, std::string());
  EXPECT_EQ(file.Name, "a.txt");
}

TEST(ApplicationRecordsRoundTripTest, EmptyTextsReadBackAbsentNotAsTheFactoryText) {
  BackupFile file;
  file.md5Checksum = "";
  // Texts are trimmed, and one with nothing left counts as empty, so blanks and a tab end up the
  // same as "".
  file.Owners = " \t ";
  file.Name = "  kept  ";
  BackupFile back = RoundTrip(file);
  EXPECT_EQ(back.md5Checksum, std::nullopt);
  EXPECT_EQ(back.Owners, std::nullopt);
  EXPECT_EQ(back.FileId, std::nullopt) << "the factory's empty text is stored as null too";
  EXPECT_EQ(back.Name, "kept");

  BackupGmailLabel label;
  label.Type = "";
  // A stored null overrides the factory's "system"; only a field that is missing altogether would
  // leave it in place.
  EXPECT_EQ(RoundTrip(label).Type, std::nullopt);
}

TEST(ApplicationRecordsRoundTripTest, DateTimesWithOffsetReadBackAsTheSameInstantAtOffsetZero) {
  struct Case {
    int16_t offset_minutes;
    int hour;  // the UTC hour of 10:20 at that offset
    int minute;
  };
  // 10:20 at +120 minutes is 08:20 UTC, and at -330 minutes, five and a half hours behind, it is
  // 15:50 UTC. Offset 0 is the case where the clock stays as it is.
  for (Case c : {Case{120, 8, 20}, Case{-330, 15, 50}, Case{0, 10, 20}}) {
    SCOPED_TRACE(c.offset_minutes);
    BackupTeamFile file;
    // 9,999 ticks are one short of a further millisecond. The expected instant still ends in 456,
    // so the rest has to be cut off and not rounded up to 457.
    file.CreatedTime = {DateTime(2023, 5, 6, 10, 20, 30, 456).AddTicks(9'999), c.offset_minutes};
    file.ModifiedTime = file.CreatedTime;
    BackupTeamFile back = RoundTrip(file);
    DateTime instant(2023, 5, 6, c.hour, c.minute, 30, 456, DateTimeKind::Utc);
    for (const DateTimeOffset& value : {back.CreatedTime, back.ModifiedTime}) {
      EXPECT_EQ(value.offset_minutes, 0);
      EXPECT_EQ(value.clock.Ticks(), instant.Ticks()) << "to the millisecond";
      EXPECT_EQ(value.clock.Kind(), DateTimeKind::Utc);
    }
  }
}

TEST(ApplicationRecordsRoundTripTest, FileAndTeamFileStoreTheSameFieldsInTheSameOrder) {
  // Takes the base type by reference, so the same lambda fills both records and they cannot differ
  // by their input.
  auto fill = [](BackupFile& file) {
    file.UID = 9;
    file.FileId = "f";
    file.Version = 4;
    file.md5Checksum = "d41d8cd98f00b204e9800998ecf8427e";
    file.CreatedTime = {DateTime(2022, 1, 2, 3, 4, 5, 6), 60};
    file.BackupAt = DateTime(2022, 1, 2, 3, 4, 5, 7, DateTimeKind::Utc);
  };
  BackupFile file;
  BackupTeamFile team;
  fill(file);
  fill(team);
  BsonDocument stored = Mapper().ToDocument(file);
  EXPECT_EQ(Mapper().ToDocument(team).Keys(), stored.Keys());
  EXPECT_EQ(fixtures::StoredJson(team), fixtures::StoredJson(file));
  // fill sets six members, yet all 14 fields are present. The texts it leaves alone hold the
  // factory's empty text, which is stored as null; a member that is absent (nullopt) would be left
  // out instead, as the SnapshotTasks test below shows.
  EXPECT_EQ(stored.Count(), 14);
  // The layout is shared but the collections are not: each type is stored under its own name.
  EXPECT_EQ(Mapper().CollectionName<BackupFile>(), "BackupFile");
  EXPECT_EQ(Mapper().CollectionName<BackupTeamFile>(), "BackupTeamFile");

  // The document was written from a BackupFile, so this reads one type's stored form as the other.
  BackupTeamFile back = Read<BackupTeamFile>(stored);
  EXPECT_EQ(back.UID, 9);
  EXPECT_EQ(back.Version, 4);
  EXPECT_EQ(back.md5Checksum, file.md5Checksum);
}

TEST(ApplicationRecordsRoundTripTest, ListsKeepEmptyArraysAndNullItemsAndLoseAbsentOnes) {
  BackupGmailMessage message;
  // One item for each way a text can be stored: plain, empty, absent, and with blanks around it.
  // The empty and the absent item both come back as nullopt, but they keep their places, so the
  // list still has four items.
  message.LabelIds = std::vector<OptionalText>{"INBOX", "", std::nullopt, " SENT "};
  message.Attachments = std::vector<OptionalText>{};
  BackupGmailMessage back = RoundTrip(message);
  ASSERT_TRUE(back.LabelIds.has_value());
  EXPECT_EQ(*back.LabelIds,
            (std::vector<OptionalText>{"INBOX", std::nullopt, std::nullopt, "SENT"}));
  ASSERT_TRUE(back.Attachments.has_value()) << "an empty list is stored as an empty array";
  EXPECT_TRUE(back.Attachments->empty());

  // An absent list writes no field at all, which is what keeps it apart from the empty list above
  // when it is read back.
  message.Attachments.reset();
  BsonDocument stored = Mapper().ToDocument(message);
  EXPECT_FALSE(stored.ContainsKey("Attachments"));
  EXPECT_FALSE(Read<BackupGmailMessage>(stored).Attachments.has_value());

  // A stored null instead of the array: no list.
  BackupGmailThread thread =
      Read<BackupGmailThread>(BsonDocument{{"_id", 2}, {"LabelIds", BsonValue::Null}});
  EXPECT_FALSE(thread.LabelIds.has_value());
  SnapshotContact contact = Read<SnapshotContact>(
      BsonDocument{{"_id", 2}, {"GroupIDs", BsonArray(std::vector<BsonValue>{BsonValue("g")})}});
  EXPECT_EQ(contact.GroupIDs, (std::vector<OptionalText>{"g"}));
}

TEST(ApplicationRecordsRoundTripTest, FieldNamesMatchIgnoringCaseAndUnknownFieldsAreIgnored) {
  // The registered names are md5Checksum and Modifiedby, so both fields here differ from them in
  // case alone. Extra matches no member and is passed over without an error.
  BackupFile file = Read<BackupFile>(
      BsonDocument{{"_id", 5}, {"MD5CHECKSUM", "abc"}, {"modifiedBy", "bo"}, {"Extra", 1}});
  EXPECT_EQ(file.md5Checksum, "abc");
  EXPECT_EQ(file.Modifiedby, "bo");
  SnapshotTasks task = Read<SnapshotTasks>(BsonDocument{{"_id", 6}, {"Status", "completed"}});
  EXPECT_EQ(task.status, "completed");
}

TEST(ApplicationRecordsRoundTripTest, AStoredValueOfAnotherKindIsRefused) {
  // IsDeleted is a number, not a flag; Version a 64-bit number, and a null is no number.
  EXPECT_ANY_THROW(Read<BackupGmailThread>(BsonDocument{{"_id", 1}, {"IsDeleted", true}}));
  // Digits in a text are not converted to a number.
  EXPECT_ANY_THROW(Read<BackupFile>(BsonDocument{{"_id", 1}, {"Version", "12"}}));
  // Null is accepted for texts and lists, where it reads as absent, but Size has no absent state
  // to take it.
  EXPECT_ANY_THROW(Read<BackupFile>(BsonDocument{{"_id", 1}, {"Size", BsonValue::Null}}));
  // A single text is not wrapped into a list of one.
  EXPECT_ANY_THROW(Read<BackupGmailMessage>(BsonDocument{{"_id", 1}, {"Attachments", "a"}}));
}

// The mapper's document keeps the registration order, status first; the document writers put
// `_id` first on output, whatever its place.
TEST(ApplicationRecordsRoundTripTest, OnlySnapshotTasksStoresAStatus) {
  SnapshotTasks task;
  task.status = "completed";
  task.Id = "t1";
  // ParentId, Etag, Summary and TimeRange were never set and are left out, while CreatedAt is
  // written without being set.
  EXPECT_EQ(Mapper().ToDocument(task).Keys(),
            (std::vector<std::string>{"status", "_id", "Id", "CreatedAt"}));
  EXPECT_EQ(RoundTrip(task).status, "completed");
  SnapshotCalendarEvent event;
  event.Id = "t1";
  EXPECT_EQ(Mapper().ToDocument(event).Keys(),
            (std::vector<std::string>{"_id", "Id", "CreatedAt"}));
}

// Every registered member carries the auto-id flag, and the fields keep their table order.
template <class T>
void ExpectMembers(const std::vector<std::string>& fields) {
  const docdb::EntityMapper& entity = Mapper().GetEntityMapper<T>();
  std::vector<std::string> names;
  for (const docdb::MemberMapper& member : entity.Members) {
    names.push_back(member.FieldName);
    EXPECT_TRUE(member.AutoId) << member.MemberName;
    EXPECT_TRUE(member.Read) << member.MemberName << " is read back";
  }
  // Compares the whole list, so a member that is missing, added or moved fails here.
  EXPECT_EQ(names, fields);
  // Ends the helper before the next line would follow a null pointer.
  ASSERT_NE(entity.Id(), nullptr);
  EXPECT_EQ(entity.Id()->FieldName, "_id");
}

TEST(ApplicationRecordsRoundTripTest, EveryTypeRegistersItsMembersInTableOrder) {
  // One list for both file types, so a field registered for only one of them fails the other's
  // check.
  const std::vector<std::string> file = {"_id",          "FileId",  "Version",    "Name",
                                         "MimeType",     "Size",    "FileSize",   "md5Checksum",
                                         "RemotePath",   "Owners",  "Modifiedby", "CreatedTime",
                                         "ModifiedTime", "BackupAt"};
  ExpectMembers<BackupFile>(file);
  ExpectMembers<BackupTeamFile>(file);
  ExpectMembers<BackupFileSnapshot>({"_id", "FolderId", "FileId", "Version", "Name", "IsFolder",
                                     "IsTrashed", "IsStarred", "IsSharedWithMe"});
  const std::vector<std::string> item = {"_id", "ParentId", "Id", "Etag", "Data", "BackupAt"};
  ExpectMembers<CalendarEventData>(item);
  ExpectMembers<TaskData>(item);
  ExpectMembers<ContactData>({"_id", "ResourceName", "Etag", "Data", "BackupAt"});
  // Not const, because the tasks check below reuses it with one more field.
  std::vector<std::string> entry = {"_id",     "ParentId",  "Id",       "Etag",
                                    "Summary", "TimeRange", "CreatedAt"};
  ExpectMembers<SnapshotCalendarEvent>(entry);
  // SnapshotTasks registers status ahead of the shared members, so it comes even before "_id".
  entry.insert(entry.begin(), "status");
  ExpectMembers<SnapshotTasks>(entry);
  const std::vector<std::string> list = {"_id", "Id", "Summary", "Updated"};
  ExpectMembers<SnapshotCalendarList>(list);
  ExpectMembers<SnapshotTaskList>(list);
  ExpectMembers<SnapshotContact>(
      {"_id", "ResourceName", "Etag", "GroupIDs", "DisplayName", "Email", "Photo", "Summary"});
  ExpectMembers<SnapshotContactGroup>(
      {"_id", "ResourceName", "Name", "FormattedName", "GroupType"});
  ExpectMembers<BackupGmailLabel>(
      {"_id", "LabelId", "Name", "Type", "MessageListVisibility", "LabelListVisibility"});
  ExpectMembers<BackupGmailThread>({"_id", "LabelIds", "ThreadId", "From", "To", "Subject",
                                    "Snippet", "InternalDate", "IsDeleted", "HasAttachment"});
  ExpectMembers<BackupGmailMessage>({"_id", "LabelIds", "ThreadId", "MsgID", "From", "To",
                                     "Subject", "Snippet", "InternalDate", "MimeFilePath",
                                     "FileSize", "Attachments", "IsDeleted"});
  ExpectMembers<SnapshotLog>({"_id", "SnapshotId"});
  ExpectMembers<TeamSnapshotLog>({"_id", "SnapshotId"});
}

}  // namespace
}  // namespace catalogue
