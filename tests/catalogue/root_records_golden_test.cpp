// The stored form of the root, domain-directory and console records, byte for byte: field order,
// names, BSON kinds, trimmed texts, empty texts as null, absent texts left out.
#include <gtest/gtest.h>

#include "catalogue/backup_shared_drive.h"
#include "catalogue/backup_user.h"
#include "catalogue/backup_user_org_unit.h"
#include "catalogue/backup_user_shared_drive.h"
#include "catalogue/domain_info.h"
#include "catalogue/drive_filter.h"
#include "catalogue/local_index_file.h"
#include "catalogue/system_user.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

using fixtures::ExpectGolden;
using fixtures::StoredJson;

// 2024-03-01 10:15:30.123 UTC with sub-millisecond ticks that the stored form drops.
DateTime RootUtcTime() {
  return DateTime(2024, 3, 1, 10, 15, 30, 123, docdb::DateTimeKind::Utc).AddTicks(4567);
}

// 12:00 at +02:00: stored as the instant 10:00 UTC.
DateTimeOffset RootOffsetTime() {
  return DateTimeOffset{DateTime(2024, 3, 1, 12, 0, 0), 120};
}

TEST(RootRecordsGoldenTest, DomainInfo) {
  DomainInfo r;
  r.UID = 7;
  r.SetDomain("  MiXeD.Example.COM ");  // lower-cased, then trimmed on writing
  // AdminEmail absent: left out.
  r.TotalUsed = 5'000'000'000;
  r.FileUsed = 4'000'000'000;
  r.DBUsed = 1'000'000'000;
  r.IsDrive = false;
  r.IsSharedWithMe = true;
  r.Retentions = 30;
  r.BakType = 2;
  r.BakInterval = 60;
  r.BakCrontab = "   ";  // empty after trimming: null
  r.JwtJsonFile = " key.bin ";
  r.Status = 4;
  ExpectGolden("DomainInfo", StoredJson(r));
}

TEST(RootRecordsGoldenTest, DriveFilter) {
  DriveFilter r;  // id 0 is still written
  r.Domain = "example.com";
  r.Expr = "";
  ExpectGolden("DriveFilter", StoredJson(r));
}

TEST(RootRecordsGoldenTest, LocalIndexFile) {
  LocalIndexFile r;
  r.UID = 12;
  r.FilePath = "\tdrives/u1/abc.bin\n";
  r.Size = 3'000'000'000;
  r.Status = 1;
  ExpectGolden("LocalIndexFile", StoredJson(r));
}

TEST(RootRecordsGoldenTest, SystemUser) {
  SystemUser r;
  r.UID = 3;
  r.Uname = " operator ";
  r.Email = "op@example.com";
  // Salt and Password absent: left out.
  r.CompanyName = "";
  r.Role = SystemUserRole::DomainOperator;
  r.Domains = std::vector<OptionalText>{"a.com", "", std::nullopt, " b.com "};
  r.CreatedAt = RootUtcTime();
  r.IsActived = false;
  ExpectGolden("SystemUser", StoredJson(r));
}

TEST(RootRecordsGoldenTest, BackupSharedDrive) {
  BackupSharedDrive r;
  r.UTID = 4;
  r.TeamDriveId = "0AbCdEf";
  r.TeamDriveName = " Team Drive ";
  r.CreatedTime = RootOffsetTime();
  r.BgImageLink = std::nullopt;
  r.IsBackup = true;
  r.TotalUsed = 30;
  r.DBUsed = 10;
  r.FileUsed = 20;
  // LastBackup left at the smallest date-time.
  ExpectGolden("BackupSharedDrive", StoredJson(r));
}

TEST(RootRecordsGoldenTest, BackupUserSharedDrive) {
  BackupUserSharedDrive r;
  r.UID = 9;
  r.TeamDriveId = "0AbCdEf";
  r.UserID = "1001";
  r.IsEditAble = false;
  ExpectGolden("BackupUserSharedDrive", StoredJson(r));
}

TEST(RootRecordsGoldenTest, BackupUser) {
  BackupUser r;
  r.UID = 5;
  r.UserID = "1001";
  r.PrimaryEmail = " user@example.com ";
  r.FullName = "A User";
  r.OrgPath = "/";
  r.Photo = "";
  r.IsAdmin = true;
  r.IsBackup = true;
  r.LastLoginTime = RootOffsetTime();
  // The totals are written from these: files 1+3+5+7+9 = 25, catalogue 2+4+6+8+10 = 30.
  r.DriveFileUsed = 1;
  r.DriveDBUsed = 2;
  r.GmailFileUsed = 3;
  r.GmailDBUsed = 4;
  r.CalendarFileUsed = 5;
  r.CalendarDBUsed = 6;
  r.ContactFileUsed = 7;
  r.ContactDBUsed = 8;
  r.TasksFileUsed = 9;
  r.TasksDBUsed = 10;
  r.LastBackup = RootUtcTime();
  ExpectGolden("BackupUser", StoredJson(r));
}

TEST(RootRecordsGoldenTest, BackupUserOrgUnit) {
  BackupUserOrgUnit r;
  r.UID = 2;
  r.OrgName = "Sales";
  // Description keeps its empty initial value: null. OrgPath absent: left out.
  r.ParentOrgPath = "/";
  r.IsAutoBackup = true;
  ExpectGolden("BackupUserOrgUnit", StoredJson(r));
}

}  // namespace
}  // namespace catalogue
