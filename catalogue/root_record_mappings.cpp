#include "catalogue/backup_shared_drive.h"
#include "catalogue/backup_user.h"
#include "catalogue/backup_user_org_unit.h"
#include "catalogue/backup_user_shared_drive.h"
#include "catalogue/domain_info.h"
#include "catalogue/drive_filter.h"
#include "catalogue/local_index_file.h"
#include "catalogue/record_mappings.h"
#include "catalogue/system_user.h"

namespace catalogue::record_mappings {
namespace {

// Every catalogue member carries the auto-id flag; only the key's matters.
constexpr bool kRootMemberAutoId = true;

}  // namespace

void RegisterDomainInfo(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<DomainInfo>(
      [] { return DomainInfo(); },
      [](docdb::EntityMappingBuilder<DomainInfo>& b) {
        using R = DomainInfo;
        b.Id("UID", &R::UID);
        b.AddMember(b.CreateMember<OptionalText>(
            "Domain", "Domain", [](const R& r) { return OptionalText(r.Domain()); },
            [](R& r, OptionalText value) { r.SetDomain(value); }, kRootMemberAutoId));
        b.Member("AdminEmail", &R::AdminEmail)
            .Member("TotalUsed", &R::TotalUsed)
            .Member("FileUsed", &R::FileUsed)
            .Member("DBUsed", &R::DBUsed)
            .Member("IsGmail", &R::IsGmail)
            .Member("IsDrive", &R::IsDrive)
            .Member("IsCalendar", &R::IsCalendar)
            .Member("IsTasks", &R::IsTasks)
            .Member("IsContacts", &R::IsContacts)
            .Member("IsSharedWithMe", &R::IsSharedWithMe)
            .Member("IsAutoBackupNewUser", &R::IsAutoBackupNewUser)
            .Member("IsAutoBackupSharedDrive", &R::IsAutoBackupSharedDrive)
            .Member("Retentions", &R::Retentions)
            .Member("BakType", &R::BakType)
            .Member("BakInterval", &R::BakInterval)
            .Member("BakCrontab", &R::BakCrontab)
            .Member("JwtJsonFile", &R::JwtJsonFile)
            .Member("Status", &R::Status);
      });
}

void RegisterDriveFilter(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<DriveFilter>(
      [] { return DriveFilter(); },
      [](docdb::EntityMappingBuilder<DriveFilter>& b) {
        using R = DriveFilter;
        b.Id("UID", &R::UID).Member("Domain", &R::Domain).Member("Expr", &R::Expr);
      });
}

void RegisterLocalIndexFile(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<LocalIndexFile>([] { return LocalIndexFile(); },
                                        [](docdb::EntityMappingBuilder<LocalIndexFile>& b) {
                                          using R = LocalIndexFile;
                                          b.Id("UID", &R::UID)
                                              .Member("FilePath", &R::FilePath)
                                              .Member("Size", &R::Size)
                                              .Member("Status", &R::Status);
                                        });
}

void RegisterSystemUser(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<SystemUser>([] { return SystemUser(); },
                                    [](docdb::EntityMappingBuilder<SystemUser>& b) {
                                      using R = SystemUser;
                                      b.Id("UID", &R::UID)
                                          .Member("Uname", &R::Uname)
                                          .Member("Email", &R::Email)
                                          .Member("Salt", &R::Salt)
                                          .Member("Password", &R::Password)
                                          .Member("CompanyName", &R::CompanyName)
                                          .Enum("Role", &R::Role)
                                          .Member("Comment", &R::Comment)
                                          .Collection("Domains", &R::Domains)
                                          .Member("CreatedAt", &R::CreatedAt)
                                          .Member("IsActived", &R::IsActived);
                                    });
}

void RegisterBackupSharedDrive(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<BackupSharedDrive>([] { return BackupSharedDrive(); },
                                           [](docdb::EntityMappingBuilder<BackupSharedDrive>& b) {
                                             using R = BackupSharedDrive;
                                             // The usage members are the base's: their pointers
                                             // convert to R's explicitly typed.
                                             b.Id("UTID", &R::UTID)
                                                 .Member("TeamDriveId", &R::TeamDriveId)
                                                 .Member("TeamDriveName", &R::TeamDriveName)
                                                 .Member("CreatedTime", &R::CreatedTime)
                                                 .Member("BgImageLink", &R::BgImageLink)
                                                 .Member("IsBackup", &R::IsBackup)
                                                 .Member("IsDeleted", &R::IsDeleted)
                                                 .Member<int64_t>("TotalUsed", &R::TotalUsed)
                                                 .Member<int64_t>("DBUsed", &R::DBUsed)
                                                 .Member<int64_t>("FileUsed", &R::FileUsed)
                                                 .Member<DateTime>("LastBackup", &R::LastBackup);
                                           });
}

void RegisterBackupUserSharedDrive(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<BackupUserSharedDrive>(
      [] { return BackupUserSharedDrive(); },
      [](docdb::EntityMappingBuilder<BackupUserSharedDrive>& b) {
        using R = BackupUserSharedDrive;
        b.Id("UID", &R::UID)
            .Member("TeamDriveId", &R::TeamDriveId)
            .Member("UserID", &R::UserID)
            .Member("IsEditAble", &R::IsEditAble);
      });
}

void RegisterBackupUser(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<BackupUser>(
      [] { return BackupUser(); },
      [](docdb::EntityMappingBuilder<BackupUser>& b) {
        using R = BackupUser;
        b.Id("UID", &R::UID)
            .Member("UserID", &R::UserID)
            .Member("PrimaryEmail", &R::PrimaryEmail)
            .Member("FullName", &R::FullName)
            .Member("OrgPath", &R::OrgPath)
            .Member("Photo", &R::Photo)
            .Member("IsAdmin", &R::IsAdmin)
            .Member("IsSuspended", &R::IsSuspended)
            .Member("IsDeleted", &R::IsDeleted)
            .Member("IsBackup", &R::IsBackup)
            .Member("LastLoginTime", &R::LastLoginTime)
            // Computed from the usage: stored for queries, never read back.
            .WriteOnly<int64_t>("TotalUsed", [](const R& r) { return r.TotalUsed(); })
            .WriteOnly<int64_t>("TotalFileUsed", [](const R& r) { return r.TotalFileUsed(); })
            .WriteOnly<int64_t>("TotalDBUsed", [](const R& r) { return r.TotalDBUsed(); })
            .Member<int64_t>("DriveFileUsed", &R::DriveFileUsed)
            .Member<int64_t>("DriveDBUsed", &R::DriveDBUsed)
            .Member<int64_t>("GmailFileUsed", &R::GmailFileUsed)
            .Member<int64_t>("GmailDBUsed", &R::GmailDBUsed)
            .Member<int64_t>("CalendarFileUsed", &R::CalendarFileUsed)
            .Member<int64_t>("CalendarDBUsed", &R::CalendarDBUsed)
            .Member<int64_t>("ContactFileUsed", &R::ContactFileUsed)
            .Member<int64_t>("ContactDBUsed", &R::ContactDBUsed)
            .Member<int64_t>("TasksFileUsed", &R::TasksFileUsed)
            .Member<int64_t>("TasksDBUsed", &R::TasksDBUsed)
            .Member<DateTime>("LastBackup", &R::LastBackup);
      });
}

void RegisterBackupUserOrgUnit(docdb::BsonMapper& mapper) {
  mapper.RegisterEntity<BackupUserOrgUnit>([] { return BackupUserOrgUnit(); },
                                           [](docdb::EntityMappingBuilder<BackupUserOrgUnit>& b) {
                                             using R = BackupUserOrgUnit;
                                             b.Id("UID", &R::UID)
                                                 .Member("OrgName", &R::OrgName)
                                                 .Member("Description", &R::Description)
                                                 .Member("OrgPath", &R::OrgPath)
                                                 .Member("ParentOrgPath", &R::ParentOrgPath)
                                                 .Member("IsAutoBackup", &R::IsAutoBackup);
                                           });
}

}  // namespace catalogue::record_mappings
