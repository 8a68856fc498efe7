// The stored form of the backup history and restore records, byte for byte, with the restore
// request embedded in its job (nested documents without _id).
#include <gtest/gtest.h>

#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "catalogue/restore_task.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

using fixtures::ExpectGolden;
using fixtures::StoredJson;

// 2024-03-01 10:15:30.123 UTC with sub-millisecond ticks that the stored form drops.
DateTime HistoryUtcTime(int minute = 15) {
  // The minute can be varied so that one record can hold two different times, as RestoreJobDomain
  // does with 10:15 and 10:16.
  return DateTime(2024, 3, 1, 10, minute, 30, 123, docdb::DateTimeKind::Utc).AddTicks(4567);
}

// These values go into two goldens, that of RestoreFrom and that of RestoreJobDomain, so a change
// here alters both. The same holds for SampleTo and SampleSelection.
RestoreFrom SampleFrom() {
  RestoreFrom from;
  from.Domain = " example.com ";
  from.UserId = "1001";
  // SharedDriveId absent: left out.
  return from;
}

RestoreTo SampleTo() {
  RestoreTo to;
  to.Domain = "example.com";
  // A value that is set but empty, in contrast to the absent SharedDriveId of SampleFrom; the
  // goldens fix how each is stored.
  to.UserId = "";
  to.SharedDriveId = "0AbCdEf";
  to.TargetFolderName = " Restored ";
  return to;
}

RestoreSelection SampleSelection() {
  RestoreSelection selection;
  selection.SnapshotId = 42;
  selection.IsAll = false;
  // One list holds an empty text and the next an absent one, so both are covered as list elements
  // too.
  selection.Groups = std::vector<OptionalText>{"inbox", ""};
  selection.Items = std::vector<OptionalText>{" m1 ", std::nullopt};
  return selection;
}

TEST(HistoryRecordsGoldenTest, RestoreFrom) {
  ExpectGolden("RestoreFrom", StoredJson(SampleFrom()));
}

TEST(HistoryRecordsGoldenTest, RestoreTo) {
  ExpectGolden("RestoreTo", StoredJson(SampleTo()));
}

TEST(HistoryRecordsGoldenTest, RestoreSelection) {
  ExpectGolden("RestoreSelection", StoredJson(SampleSelection()));
}

TEST(HistoryRecordsGoldenTest, RestoreTask) {
  // Initial values: no From, no To, a selection of 0, false and two empty lists.
  ExpectGolden("RestoreTask", StoredJson(RestoreTask()));
}

TEST(HistoryRecordsGoldenTest, BackupHistoryDetail) {
  BackupHistoryDetail r;
  r.UID = 11;
  r.BID = 3;
  r.RelatedID = "1001";
  r.RelatedType = BackupRelatedType::TeamDrive;
  r.UserEmail = " Team Drive ";
  r.SetStartAt(HistoryUtcTime());
  // The counts are 1, 2, 3, 4 and 5, which gives the sum of 15. The sizes add up to only 150, far
  // from the total set below, so the golden shows whether the set total or the sum was stored.
  r.DriveFileCount = 1;
  r.DriveTotalSize = 10;
  r.MailCount = 2;
  r.MailTotalSize = 20;
  r.TaskCount = 3;
  r.TaskTotalSize = 30;
  r.CalendarCount = 4;
  r.CalendarTotalSize = 40;
  r.ContactCount = 5;
  r.ContactTotalSize = 50;
  // TotalCount left 0: the sum 15 is stored. TotalSize set: its own value is stored.
  r.SetTotalSize(6'000'000'000);
  r.ErrorCount = 1;
  r.Duration = 90;
  r.Status = BackupRestoreStatus::FinishedWithErrors;
  ExpectGolden("BackupHistoryDetail", StoredJson(r));
}

TEST(HistoryRecordsGoldenTest, BackupHistoryDomain) {
  BackupHistoryDomain r;
  r.BID = 3;
  r.StartAt = HistoryUtcTime();
  r.UserCount = 4;
  // This differs from UserCount, so swapping the two fields would change the stored text.
  r.DoneUserCount = 3;
  r.TeamDriveCount = 1;
  r.DoneTeamDriveCount = 1;
  r.TeamDriveFileCount = 6;
  r.TeamDriveTotalSize = 60;
  r.DriveFileCount = 1;
  r.DriveTotalSize = 10;
  r.MailCount = 2;
  r.MailTotalSize = 20;
  r.CalendarCount = 4;
  r.CalendarTotalSize = 40;
  r.TaskCount = 3;
  r.TaskTotalSize = 30;
  r.ContactCount = 5;
  r.ContactTotalSize = 50;
  // The total is assigned here and agrees with the parts: 6 + 1 + 2 + 4 + 3 + 5 = 21.
  r.TotalCount = 21;
  // The part sizes add up to 210, so a total recomputed from them would not match the golden. The
  // value also needs more than 32 bits.
  r.TotalSize = 5'000'000'000;
  r.ErrorCount = 2;
  r.Duration = 600;
  r.Status = BackupRestoreStatus::Success;
  r.StatusMsg = " Done ";
  ExpectGolden("BackupHistoryDomain", StoredJson(r));
}

TEST(HistoryRecordsGoldenTest, BackupHistoryError) {
  BackupHistoryError r;
  r.UID = 8;
  r.CreatedAt = HistoryUtcTime();
  r.BID = 3;
  // The empty UserID and the absent Message below put both kinds of missing text into one record.
  r.UserID = "";
  r.UserType = "system";
  r.UserEmail = "admin@example.com";
  r.AppName = "SYSTEM";
  r.Message = std::nullopt;
  ExpectGolden("BackupHistoryError", StoredJson(r));
}

TEST(HistoryRecordsGoldenTest, RestoreJobDomain) {
  RestoreJobDomain r;
  r.TID = 6;
  r.Summary = " Restore mail ";
  r.App = google::GOOGLE_APP::GMAIL;
  // The request is embedded as a record, not as text, and its three parts are given in the order
  // source, target, selection.
  r.TaskJson = RestoreTask{SampleFrom(), SampleTo(), SampleSelection()};
  r.CreatedAt = HistoryUtcTime(15);
  r.StartAt = HistoryUtcTime(16);
  r.Duration = 12;
  r.Status = BackupRestoreStatus::Processing;
  r.TotalFiles = 10;
  r.DoneFiles = 4;
  // The error count is raised through its method, whereas the file counts above are assigned
  // directly.
  r.IncrementTotalError();
  // Seven thousand million does not fit in 32 bits, so a narrower stored size would show up in the
  // golden.
  r.SetUploadSize(7'000'000'000);
  ExpectGolden("RestoreJobDomain", StoredJson(r));
}

TEST(HistoryRecordsGoldenTest, RestoreLog) {
  RestoreLog r;
  r.UID = 13;
  r.TID = 6;
  r.ItemId = "m1";
  r.ItemDesc = " Subject ";
  r.RestoreAt = HistoryUtcTime();
  r.Status = RestoreStatus::Failed;
  // A failed item with an empty message: the text is present but blank, unlike the absent Message
  // of BackupHistoryError.
  r.ErrorMsg = "";
  ExpectGolden("RestoreLog", StoredJson(r));
}

}  // namespace
}  // namespace catalogue
