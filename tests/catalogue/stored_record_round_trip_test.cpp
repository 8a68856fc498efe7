// Reading stored documents back into records: the factory's values for missing fields, empty
// texts read as absent, written-only members ignored, names matched ignoring case, and stored
// values of the wrong kind refused rather than replaced.
#include <gtest/gtest.h>

#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_user.h"
#include "catalogue/backup_user_shared_drive.h"
#include "catalogue/domain_info.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "catalogue/system_user.h"
#include "docdb/document/platform_errors.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

using docdb::BsonArray;
using docdb::BsonDocument;
using docdb::BsonValue;

// Sends the record through the process-wide mapper, the writing half of each round trip.
// EnsureMappings comes first because gtest may run any single test alone, and the mapper throws
// for a type that has not been registered.
template <class T>
BsonDocument Stored(const T& record) {
  fixtures::EnsureMappings();
  return docdb::BsonMapper::Global().ToDocument(record);
}

// The reading half. It takes a document rather than a record, so a test can pass either the output
// of Stored or a hand-made document that no record would produce.
template <class T>
T ReadStored(const BsonDocument& document) {
  fixtures::EnsureMappings();
  return docdb::BsonMapper::Global().Deserialize<T>(BsonValue(document));
}

// With `_id` as the sole field, each other value checked here must come from the record's factory
// and not from the document.
TEST(StoredRecordRoundTripTest, MissingFieldsKeepTheFactorysValues) {
  BsonDocument only_id{{"_id", 1}};
  DomainInfo domain = ReadStored<DomainInfo>(only_id);
  EXPECT_EQ(domain.UID, 1);
  EXPECT_EQ(domain.Domain(), "");
  // A present empty text and an absent one are different states: the factory gives BakCrontab the
  // first and AdminEmail the second.
  EXPECT_EQ(domain.BakCrontab, std::optional<std::string>(""));
  EXPECT_FALSE(domain.AdminEmail.has_value());
  EXPECT_EQ(domain.Retentions, -7);
  EXPECT_EQ(domain.BakInterval, 30);
  EXPECT_TRUE(domain.IsGmail && domain.IsAutoBackupNewUser);

  SystemUser user = ReadStored<SystemUser>(only_id);
  EXPECT_EQ(user.Comment, std::optional<std::string>("User"));
  EXPECT_EQ(user.Role, SystemUserRole::SystemAdmin);
  // ASSERT stops the test here, since the next line dereferences the optional list.
  ASSERT_TRUE(user.Domains.has_value());
  EXPECT_TRUE(user.Domains->empty());
  EXPECT_TRUE(user.IsActived);

  EXPECT_EQ(ReadStored<BackupHistoryDomain>(only_id).StatusMsg,
            std::optional<std::string>("Pending"));
  BackupHistoryDetail detail = ReadStored<BackupHistoryDetail>(only_id);
  EXPECT_EQ(detail.StatusMsg, std::optional<std::string>("Waiting for backup"));
  EXPECT_EQ(detail.RelatedType, BackupRelatedType::User);
  EXPECT_TRUE(detail.StartAt().IsMinValue());

  RestoreJobDomain job = ReadStored<RestoreJobDomain>(only_id);
  EXPECT_EQ(job.App, google::GOOGLE_APP::CALENDARS);
  EXPECT_FALSE(job.TaskJson.has_value());
  EXPECT_TRUE(ReadStored<BackupUserSharedDrive>(only_id).IsEditAble);
}

// Blank text is trimmed to nothing and stored as an explicit null. That null counts as a stored
// field, so it overrides the factory: BakCrontab reads back absent, whereas a document without the
// field would give the factory's empty text.
TEST(StoredRecordRoundTripTest, AnEmptyTextReadsBackAbsentNotAsTheFactorysEmptyText) {
  DomainInfo domain;
  domain.BakCrontab = " \t ";
  BsonDocument document = Stored(domain);
  EXPECT_TRUE(document["BakCrontab"].IsNull());
  EXPECT_TRUE(document["Domain"].IsNull()) << "the empty domain name is an empty text too";
  EXPECT_FALSE(document.ContainsKey("AdminEmail")) << "an absent text is not stored";
  DomainInfo read = ReadStored<DomainInfo>(document);
  EXPECT_FALSE(read.BakCrontab.has_value());
  EXPECT_EQ(read.Domain(), "") << "a null domain name reads as the empty text";
}

// Lower-casing happens on both paths. SetDomain trims and lowers " Example.COM " before it is
// stored, and the second check passes a document with capitals straight to the reader, so
// mixed-case names already in a file come out lowered too.
TEST(StoredRecordRoundTripTest, TheDomainNameIsStoredAndReadInLowerCase) {
  DomainInfo domain;
  domain.SetDomain(" Example.COM ");
  EXPECT_EQ(Stored(domain)["Domain"].AsString(), "example.com");
  EXPECT_EQ(ReadStored<DomainInfo>(BsonDocument{{"Domain", "UPPER.Example"}}).Domain(),
            "upper.example");
}

// The totals are computed from the parts when a record is written: 5 for files plus 2 for
// databases gives TotalUsed 7.
TEST(StoredRecordRoundTripTest, WrittenOnlyTotalsAreNotReadBack) {
  BackupUser user;
  user.DriveFileUsed = 5;
  user.GmailDBUsed = 2;
  BsonDocument document = Stored(user);
  EXPECT_EQ(document["TotalUsed"].AsInt64(), 7);
  EXPECT_EQ(document["TotalFileUsed"].AsInt64(), 5);
  EXPECT_EQ(document["TotalDBUsed"].AsInt64(), 2);
  // Edited in the file, and even of the wrong kind: reading does not look at them.
  document.Set("TotalUsed", BsonValue(int64_t{999}));
  // A member that was read would raise InvalidCastException for this text, so the read below
  // succeeding shows that the field is skipped, not just overwritten later.
  document.Set("TotalFileUsed", BsonValue("not a number"));
  document.Set("TotalDBUsed", BsonValue::Null);
  BackupUser read = ReadStored<BackupUser>(document);
  EXPECT_EQ(read.TotalUsed(), 7);
  EXPECT_EQ(read.TotalFileUsed(), 5);
  // Writing the record again computes 7 from the parts; the edited 999 has left no trace.
  EXPECT_EQ(Stored(read)["TotalUsed"].AsInt64(), 7);
}

// The id field follows the same rule as the others: `_ID` fills UID.
TEST(StoredRecordRoundTripTest, FieldNamesAreMatchedIgnoringCase) {
  DomainInfo read = ReadStored<DomainInfo>(BsonDocument{
      {"_ID", 4}, {"domain", "a.com"}, {"RETENTIONS", 30}, {"bakcrontab", "0 1 * * *"}});
  EXPECT_EQ(read.UID, 4);
  EXPECT_EQ(read.Domain(), "a.com");
  EXPECT_EQ(read.Retentions, 30);
  EXPECT_EQ(read.BakCrontab, std::optional<std::string>("0 1 * * *"));
}

// Unknown fields are skipped whatever their kind, here an array and a text, so documents holding
// more fields than the record still load.
TEST(StoredRecordRoundTripTest, ExtraFieldsAreIgnored) {
  SystemUser read = ReadStored<SystemUser>(
      BsonDocument{{"_id", 2}, {"Uname", "op"}, {"Unknown", BsonArray{1, 2}}, {"Theme", "dark"}});
  EXPECT_EQ(read.UID, 2);
  EXPECT_EQ(read.Uname, std::optional<std::string>("op"));
}

// A text `_type` field is refused instead of being skipped like other unknown fields.
TEST(StoredRecordRoundTripTest, TypeMetadataIsRefused) {
  EXPECT_THROW(ReadStored<DomainInfo>(BsonDocument{{"_id", 1}, {"_type", "Other, Assembly"}}),
               docdb::NotSupportedException);
  // The embedded task is deserialized as a record of its own, so the check applies inside it as
  // well as at the top level.
  BsonDocument job{{"_id", 1}, {"TaskJson", BsonDocument{{"_type", "Derived"}}}};
  EXPECT_THROW(ReadStored<RestoreJobDomain>(job), docdb::NotSupportedException);
}

// Reading does not convert between kinds even when the value would fit: an Int64 of 30 is refused
// for the 32-bit Retentions, and an Int32 of 30 for the 64-bit TotalUsed. In DomainInfo TotalUsed
// is read back, unlike the member of that name in BackupUser.
TEST(StoredRecordRoundTripTest, AFieldOfTheWrongKindIsRefused) {
  struct Case {
    const char* what;
    BsonDocument document;
  };
  const std::vector<Case> cases = {
      {"text in a boolean", BsonDocument{{"IsGmail", "yes"}}},
      {"Int64 in a 32-bit integer", BsonDocument{{"Retentions", int64_t{30}}}},
      {"Int32 in a 64-bit integer", BsonDocument{{"TotalUsed", 30}}},
      {"null in a number", BsonDocument{{"BakInterval", BsonValue::Null}}},
      {"null in a boolean", BsonDocument{{"IsDrive", BsonValue::Null}}},
      {"number in a text", BsonDocument{{"AdminEmail", 5}}},
  };
  // Each document has a single field, so the exception can have no other cause; the case's text
  // tells which one failed.
  for (const Case& c : cases)
    EXPECT_THROW(ReadStored<DomainInfo>(c.document), docdb::InvalidCastException) << c.what;
  // A lone text is not taken as a list of one item, nor, below, a date written as text as a date,
  // nor a null as a time with offset.
  EXPECT_THROW(ReadStored<SystemUser>(BsonDocument{{"Domains", "a.com"}}),
               docdb::InvalidCastException);
  EXPECT_THROW(ReadStored<SystemUser>(BsonDocument{{"CreatedAt", "2024-03-01"}}),
               docdb::InvalidCastException);
  EXPECT_THROW(ReadStored<BackupUser>(BsonDocument{{"LastLoginTime", BsonValue::Null}}),
               docdb::InvalidCastException);
}

// Items follow the text rules one by one but keep their places: the blank second item becomes null
// like the absent third, and the list still has three entries.
TEST(StoredRecordRoundTripTest, ListsKeepEmptyItemsAndAStoredNullGivesNoList) {
  SystemUser user;
  user.Domains = std::vector<OptionalText>{"a.com", "  ", std::nullopt};
  SystemUser read = ReadStored<SystemUser>(Stored(user));
  ASSERT_TRUE(read.Domains.has_value());
  EXPECT_EQ(*read.Domains, (std::vector<OptionalText>{"a.com", std::nullopt, std::nullopt}));
  // A stored null clears the list, while a missing field leaves the factory's empty one.
  EXPECT_FALSE(ReadStored<SystemUser>(BsonDocument{{"Domains", BsonValue::Null}}).Domains);
  SystemUser no_list;
  no_list.Domains.reset();
  // The absent list is left out of the document, so reading that document back would yield the
  // factory's empty list, not an absent one.
  EXPECT_FALSE(Stored(no_list).ContainsKey("Domains"));
}

// The stored numbers are part of the file format: changing an enumerator's value would change the
// meaning of existing documents.
TEST(StoredRecordRoundTripTest, EnumerationsAreStoredAsTheirNumbers) {
  SystemUser user;
  user.Role = SystemUserRole::DomainAdmin;
  BsonDocument document = Stored(user);
  ASSERT_TRUE(document["Role"].IsInt32());
  EXPECT_EQ(document["Role"].AsInt32(), 90);
  EXPECT_EQ(ReadStored<SystemUser>(BsonDocument{{"Role", 80}}).Role,
            SystemUserRole::DomainOperator);
  RestoreLog log;
  log.Status = RestoreStatus::Failed;
  EXPECT_EQ(Stored(log)["Status"].AsInt32(), 20);
  // Null is accepted for an enumeration and gives Pending, although a plain number refuses it.
  EXPECT_EQ(ReadStored<RestoreLog>(BsonDocument{{"Status", BsonValue::Null}}).Status,
            RestoreStatus::Pending);
}

// Writing stores the sums, 4 + 3 = 7 for the count and 40 for the size, and reading puts them into
// the record beside the separate counts.
TEST(StoredRecordRoundTripTest, ADetailReadsItsStartAndItsOwnTotals) {
  BackupHistoryDetail detail;
  detail.SetStartAt(docdb::DateTime(2024, 3, 1, 9, 0, 0, 0, docdb::DateTimeKind::Utc));
  detail.MailCount = 4;
  detail.TaskCount = 3;
  detail.MailTotalSize = 40;
  BackupHistoryDetail read = ReadStored<BackupHistoryDetail>(Stored(detail));
  EXPECT_EQ(read.StartAt(), detail.StartAt());
  // The stored sums became the record's own totals.
  read.MailCount = read.TaskCount = 0;
  // With the parts cleared, adding them up would give 0, so the 7 and 40 below can come just from
  // the stored totals.
  read.MailTotalSize = 0;
  EXPECT_EQ(read.TotalCount(), 7);
  EXPECT_EQ(read.TotalSize(), 40);
}

// An absent task leaves no field behind, and the record read from that document has no task
// either.
TEST(StoredRecordRoundTripTest, ARestoreJobKeepsItsEmbeddedTask) {
  RestoreJobDomain job;
  BsonDocument without_task = Stored(job);
  EXPECT_FALSE(without_task.ContainsKey("TaskJson"));
  EXPECT_FALSE(ReadStored<RestoreJobDomain>(without_task).TaskJson.has_value());

  RestoreTask task;
  task.From = RestoreFrom{"example.com", "1001", std::nullopt};
  task.To = RestoreTo{"example.com", "1002", std::nullopt, "Restored"};
  // Selection already exists in a new RestoreTask and can be filled at once, whereas From and To
  // are assigned above.
  task.Selection->SnapshotId = 42;
  task.Selection->Items = std::vector<OptionalText>{"m1", "m2"};
  job.TaskJson = task;
  // Larger than a 32-bit integer can hold, so a narrowing anywhere on the way would show in the
  // value read back.
  job.SetUploadSize(7'000'000'000);
  job.IncrementTotalError();
  RestoreJobDomain read = ReadStored<RestoreJobDomain>(Stored(job));
  // Each level is optional and must be present before the checks below dereference it.
  ASSERT_TRUE(read.TaskJson && read.TaskJson->From && read.TaskJson->To &&
              read.TaskJson->Selection);
  EXPECT_EQ(read.TaskJson->From->UserId, std::optional<std::string>("1001"));
  EXPECT_FALSE(read.TaskJson->From->SharedDriveId.has_value());
  EXPECT_EQ(read.TaskJson->To->TargetFolderName, std::optional<std::string>("Restored"));
  EXPECT_EQ(read.TaskJson->Selection->SnapshotId, 42);
  EXPECT_EQ(read.TaskJson->Selection->Items, task.Selection->Items);
  // Groups was not touched above: its default empty list comes back as a present, empty list.
  ASSERT_TRUE(read.TaskJson->Selection->Groups.has_value());
  EXPECT_TRUE(read.TaskJson->Selection->Groups->empty());
  EXPECT_EQ(read.UploadSize(), 7'000'000'000);
  EXPECT_EQ(read.TotalError(), 1);
}

TEST(StoredRecordRoundTripTest, DateTimesKeepWholeMillisecondsAndOffsetsBecomeUtc) {
  BackupUser user;
  // A tick is 100 nanoseconds, so 4567 ticks add 0.4567 ms to the 123 ms. Storage drops that
  // fraction, hence the truncated value in the comparison.
  user.LastBackup =
      docdb::DateTime(2024, 3, 1, 10, 15, 30, 123, docdb::DateTimeKind::Utc).AddTicks(4567);
  user.LastLoginTime = DateTimeOffset{docdb::DateTime(2024, 3, 1, 12, 0, 0), 120};
  BackupUser read = ReadStored<BackupUser>(Stored(user));
  // ToUniversalTime puts the value read on the same clock as the UTC original before the two are
  // compared.
  EXPECT_EQ(read.LastBackup.ToUniversalTime(), user.LastBackup.TruncateToMilliseconds());
  EXPECT_EQ(read.LastLoginTime.offset_minutes, 0);
  // Noon at an offset of 120 minutes is 10:00 UTC. The instant survives while the original offset
  // is lost; comparing ticks leaves the clock's kind out of it.
  EXPECT_EQ(read.LastLoginTime.clock.Ticks(), docdb::DateTime(2024, 3, 1, 10, 0, 0).Ticks());
}

}  // namespace
}  // namespace catalogue
