/*
 * Tells the document mapper how restore tasks, restore jobs and backup history records are laid
 * out when stored. Each function registers one type with a factory for an empty record and a list
 * that ties a stored name to a field or to a getter and setter pair. The functions share no state
 * beyond the mapper they are given. C++ cannot list a class's fields at run time, so a field added
 * to one of these records has to be added here too if it is to be stored.
 */
#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/record_mappings.h"
#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "catalogue/restore_task.h"

namespace catalogue::record_mappings {
namespace {

// Every catalogue member carries the auto-id flag; only the key's matters.
constexpr bool kHistoryMemberAutoId = true;

}  // namespace

// The quoted names are what stored documents carry, separate from the C++ identifiers after &R::.
// Renaming a C++ field needs a change to the pointer alone; changing the quoted name would no
// longer match documents already written.
void RegisterRestoreFrom(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<RestoreFrom>([] { return RestoreFrom(); },
                                     [](docdb::EntityMappingBuilder<RestoreFrom>& b) {
                                       using R = RestoreFrom;
                                       b.Member("Domain", &R::Domain)
                                           .Member("UserId", &R::UserId)
                                           .Member("SharedDriveId", &R::SharedDriveId);
                                     });
}

// Has the three names of RestoreFrom plus TargetFolderName, but is registered separately because
// the two are distinct types; a field meant for both ends must be added in both functions.
void RegisterRestoreTo(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<RestoreTo>([] { return RestoreTo(); },
                                   [](docdb::EntityMappingBuilder<RestoreTo>& b) {
                                     using R = RestoreTo;
                                     b.Member("Domain", &R::Domain)
                                         .Member("UserId", &R::UserId)
                                         .Member("SharedDriveId", &R::SharedDriveId)
                                         .Member("TargetFolderName", &R::TargetFolderName);
                                   });
}

void RegisterRestoreSelection(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<RestoreSelection>([] { return RestoreSelection(); },
                                          [](docdb::EntityMappingBuilder<RestoreSelection>& b) {
                                            using R = RestoreSelection;
                                            // Groups and Items hold several values, hence
                                            // Collection instead of Member. The mapping does not
                                            // reconcile them with IsAll: a selection with IsAll
                                            // set and Groups filled is passed on with both.
                                            b.Member("SnapshotId", &R::SnapshotId)
                                                .Member("IsAll", &R::IsAll)
                                                .Collection("Groups", &R::Groups)
                                                .Collection("Items", &R::Items);
                                          });
}

// No Id is declared here or for the three types above, unlike the history, job and log records
// below, which each name a key.
void RegisterRestoreTask(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<RestoreTask>(
      [] { return RestoreTask(); },
      [](docdb::EntityMappingBuilder<RestoreTask>& b) {
        using R = RestoreTask;
        // These three members are records themselves, and their layouts come from
        // RegisterRestoreFrom, RegisterRestoreTo and RegisterRestoreSelection, so those
        // registrations belong on the same mapper as this one.
        b.Member("From", &R::From).Member("To", &R::To).Member("Selection", &R::Selection);
      });
}

void RegisterBackupHistoryDetail(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<BackupHistoryDetail>(
      [] { return BackupHistoryDetail(); },
      [](docdb::EntityMappingBuilder<BackupHistoryDetail>& b) {
        using R = BackupHistoryDetail;
        // The key is UID. BID is an ordinary member here although it is the key of
        // BackupHistoryDomain, so many detail rows can carry the same BID.
        b.Id("UID", &R::UID)
            .Member("BID", &R::BID)
            .Member("RelatedID", &R::RelatedID)
            .Enum("RelatedType", &R::RelatedType)
            .Member("UserEmail", &R::UserEmail);
        // StartAt is reached through a getter and a setter, so no field pointer is given. Loading
        // a row therefore runs SetStartAt, and whatever that setter does also happens on each load
        // that carries the value.
        b.AddMember(b.CreateMember<DateTime>(
            "StartAt", "StartAt", [](const R& r) { return r.StartAt(); },
            [](R& r, DateTime value) { r.SetStartAt(value); }, kHistoryMemberAutoId));
        b.Member("DriveFileCount", &R::DriveFileCount)
            .Member("DriveTotalSize", &R::DriveTotalSize)
            .Member("MailCount", &R::MailCount)
            .Member("MailTotalSize", &R::MailTotalSize)
            .Member("TaskCount", &R::TaskCount)
            .Member("TaskTotalSize", &R::TaskTotalSize)
            .Member("CalendarCount", &R::CalendarCount)
            .Member("CalendarTotalSize", &R::CalendarTotalSize)
            .Member("ContactCount", &R::ContactCount)
            .Member("ContactTotalSize", &R::ContactTotalSize);
        // The totals go through accessors as well, while the counts and sizes above are bound
        // directly to their fields. Loading those fields bypasses any setter.
        b.AddMember(b.CreateMember<int32_t>(
            "TotalCount", "TotalCount", [](const R& r) { return r.TotalCount(); },
            [](R& r, int32_t value) { r.SetTotalCount(value); }, kHistoryMemberAutoId));
        // The type argument has to be as wide as the accessors' value: a total of 3221225472 bytes
        // (3 GiB) is above the int32_t limit of 2147483647 and would not survive the narrower type
        // used for TotalCount.
        b.AddMember(b.CreateMember<int64_t>(
            "TotalSize", "TotalSize", [](const R& r) { return r.TotalSize(); },
            [](R& r, int64_t value) { r.SetTotalSize(value); }, kHistoryMemberAutoId));
        b.Member("ErrorCount", &R::ErrorCount)
            .Member("Duration", &R::Duration)
            .Enum("Status", &R::Status)
            .Member("StatusMsg", &R::StatusMsg);
      });
}

void RegisterBackupHistoryDomain(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<BackupHistoryDomain>(
      [] { return BackupHistoryDomain(); },
      [](docdb::EntityMappingBuilder<BackupHistoryDomain>& b) {
        using R = BackupHistoryDomain;
        // BID is the key, so there is one record per BID. StartAt, TotalCount and TotalSize are
        // plain fields in this type, unlike in BackupHistoryDetail. Nothing here adds up the
        // separate counts, so the totals are stored exactly as the record holds them.
        b.Id("BID", &R::BID)
            .Member("StartAt", &R::StartAt)
            .Member("UserCount", &R::UserCount)
            .Member("DoneUserCount", &R::DoneUserCount)
            .Member("TeamDriveCount", &R::TeamDriveCount)
            .Member("DoneTeamDriveCount", &R::DoneTeamDriveCount)
            .Member("TeamDriveFileCount", &R::TeamDriveFileCount)
            .Member("TeamDriveTotalSize", &R::TeamDriveTotalSize)
            .Member("DriveFileCount", &R::DriveFileCount)
            .Member("DriveTotalSize", &R::DriveTotalSize)
            .Member("MailCount", &R::MailCount)
            .Member("MailTotalSize", &R::MailTotalSize)
            .Member("CalendarCount", &R::CalendarCount)
            .Member("CalendarTotalSize", &R::CalendarTotalSize)
            .Member("TaskCount", &R::TaskCount)
            .Member("TaskTotalSize", &R::TaskTotalSize)
            .Member("ContactCount", &R::ContactCount)
            .Member("ContactTotalSize", &R::ContactTotalSize)
            .Member("TotalCount", &R::TotalCount)
            .Member("TotalSize", &R::TotalSize)
            .Member("ErrorCount", &R::ErrorCount)
            .Member("Duration", &R::Duration)
            .Enum("Status", &R::Status)
            .Member("StatusMsg", &R::StatusMsg);
      });
}

void RegisterBackupHistoryError(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<BackupHistoryError>([] { return BackupHistoryError(); },
                                            [](docdb::EntityMappingBuilder<BackupHistoryError>& b) {
                                              using R = BackupHistoryError;
                                              // Has its own key, so several errors can share one
                                              // BID. UserType is bound with Member, whereas
                                              // RelatedType in BackupHistoryDetail is bound with
                                              // Enum.
                                              b.Id("UID", &R::UID)
                                                  .Member("CreatedAt", &R::CreatedAt)
                                                  .Member("BID", &R::BID)
                                                  .Member("UserID", &R::UserID)
                                                  .Member("UserType", &R::UserType)
                                                  .Member("UserEmail", &R::UserEmail)
                                                  .Member("AppName", &R::AppName)
                                                  .Member("Message", &R::Message);
                                            });
}

void RegisterRestoreJobDomain(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<RestoreJobDomain>(
      [] { return RestoreJobDomain(); },
      [](docdb::EntityMappingBuilder<RestoreJobDomain>& b) {
        using R = RestoreJobDomain;
        // TID is the key here and an ordinary member of RestoreLog, which lets one job have many
        // log rows.
        b.Id("TID", &R::TID)
            .Member("Summary", &R::Summary)
            .Enum("App", &R::App)
            .Member("TaskJson", &R::TaskJson)
            .Member("CreatedAt", &R::CreatedAt)
            .Member("StartAt", &R::StartAt)
            .Member("Duration", &R::Duration)
            .Enum("Status", &R::Status)
            .Member("TotalFiles", &R::TotalFiles)
            .Member("DoneFiles", &R::DoneFiles);
        // TotalError and UploadSize come through accessors, so they are added one by one after the
        // chain of field pointers. The lambdas capture nothing and work on the record passed in,
        // so one registration serves all records of the type.
        b.AddMember(b.CreateMember<int32_t>(
            "TotalError", "TotalError", [](const R& r) { return r.TotalError(); },
            [](R& r, int32_t value) { r.SetTotalError(value); }, kHistoryMemberAutoId));
        // Bytes need int64_t here for the same reason as TotalSize in BackupHistoryDetail.
        b.AddMember(b.CreateMember<int64_t>(
            "UploadSize", "UploadSize", [](const R& r) { return r.UploadSize(); },
            [](R& r, int64_t value) { r.SetUploadSize(value); }, kHistoryMemberAutoId));
      });
}

void RegisterRestoreLog(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<RestoreLog>([] { return RestoreLog(); },
                                    [](docdb::EntityMappingBuilder<RestoreLog>& b) {
                                      using R = RestoreLog;
                                      // UID keeps log rows apart even when the same ItemId is
                                      // logged twice under one TID.
                                      b.Id("UID", &R::UID)
                                          .Member("TID", &R::TID)
                                          .Member("ItemId", &R::ItemId)
                                          .Member("ItemDesc", &R::ItemDesc)
                                          .Member("RestoreAt", &R::RestoreAt)
                                          .Enum("Status", &R::Status)
                                          .Member("ErrorMsg", &R::ErrorMsg);
                                    });
}

}  // namespace catalogue::record_mappings
