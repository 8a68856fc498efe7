// A catalogue tree written once by this system and committed under golden/tree: every later build
// must open each file through its class and read every collection to the same records, so a
// change of the stored form, the mapper or the engine that would strand existing catalogues
// fails here. With RAROZURID_WRITE_GOLDEN=1 and no committed tree, the tree and the expected
// records are written anew (once, by the developer who changes what is stored).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "catalogue/backup_file.h"
#include "catalogue/backup_file_snapshot.h"
#include "catalogue/backup_gmail_label.h"
#include "catalogue/backup_gmail_message.h"
#include "catalogue/backup_gmail_thread.h"
#include "catalogue/calendar_event_data.h"
#include "catalogue/contact_data.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_sys_admin.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/db_user_drives_local_index.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "catalogue/snapshot_calendar_event.h"
#include "catalogue/snapshot_calendar_list.h"
#include "catalogue/snapshot_contact.h"
#include "catalogue/snapshot_contact_group.h"
#include "catalogue/snapshot_task_list.h"
#include "catalogue/snapshot_tasks.h"
#include "catalogue/task_data.h"
#include "docdb/client/zolt_database.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/support/corpus.h"

namespace catalogue {
namespace {
// Its own namespace: the names below are common ones, and the tests compile in batches.
namespace tree_golden {

namespace fs = std::filesystem;

constexpr const char* kPassword = "golden-tree-password";
constexpr const char* kDomain = "example.com";
constexpr const char* kUser = "1001";
constexpr const char* kDrive = "0AdriveX";

DateTime At(int day, int hour) {
  return DateTime(2026, 3, day, hour, 15, 30, 250, docdb::DateTimeKind::Local);
}

docdb::ZoltDatabase Open(const std::string& root, const std::string& relative) {
  docdb::EngineSettings settings;
  settings.Filename = root + "/" + relative;
  settings.Password = kPassword;
  return docdb::ZoltDatabase(std::move(settings), docdb::ConnectionType::Shared);
}

// Appends every record of T's collection, as the mapper writes it back, one per line.
template <class T>
void DumpCollection(docdb::ZoltDatabase& db, std::string& out) {
  docdb::ZoltCollection<T> collection = db.GetCollection<T>();
  out += "  " + collection.Name() + "\n";
  for (T& record : collection.FindAll())
    out += "    " + fixtures::StoredJson(record) + "\n";
}

struct StoredFile {
  std::string relative;
  std::function<void(docdb::ZoltDatabase&, std::string&)> dump;
};

std::vector<StoredFile> Files() {
  const std::string user = std::string(kDomain) + "/" + kUser + "/";
  const std::string drive = std::string(kDomain) + "/teamdrives/" + kDrive + "/";
  return {
      {"domains.db9",
       [](auto& db, auto& out) {
         DumpCollection<DomainInfo>(db, out);
         DumpCollection<DriveFilter>(db, out);
       }},
      {"sysadmin.db9", [](auto& db, auto& out) { DumpCollection<SystemUser>(db, out); }},
      {"localfiles.db9", [](auto& db, auto& out) { DumpCollection<LocalIndexFile>(db, out); }},
      {std::string(kDomain) + "/users.db9",
       [](auto& db, auto& out) {
         DumpCollection<BackupUser>(db, out);
         DumpCollection<BackupUserOrgUnit>(db, out);
       }},
      {std::string(kDomain) + "/shareddrive.db9",
       [](auto& db, auto& out) {
         DumpCollection<BackupSharedDrive>(db, out);
         DumpCollection<BackupUserSharedDrive>(db, out);
       }},
      {std::string(kDomain) + "/backup.db9",
       [](auto& db, auto& out) {
         DumpCollection<BackupHistoryDomain>(db, out);
         DumpCollection<BackupHistoryDetail>(db, out);
         DumpCollection<BackupHistoryError>(db, out);
       }},
      {std::string(kDomain) + "/restore.db9",
       [](auto& db, auto& out) {
         DumpCollection<RestoreJobDomain>(db, out);
         DumpCollection<RestoreLog>(db, out);
       }},
      {user + "drives/drives.db9",
       [](auto& db, auto& out) { DumpCollection<BackupFile>(db, out); }},
      {user + "drives/snapshot_1700000000.db9",
       [](auto& db, auto& out) { DumpCollection<BackupFileSnapshot>(db, out); }},
      {user + "drives/localfiles.db9",
       [](auto& db, auto& out) { DumpCollection<LocalIndexFile>(db, out); }},
      {user + "drives/snapshots.db9",
       [](auto& db, auto& out) { DumpCollection<SnapshotLog>(db, out); }},
      {user + "gmail/gmail.db9",
       [](auto& db, auto& out) {
         DumpCollection<BackupGmailLabel>(db, out);
         DumpCollection<BackupGmailThread>(db, out);
         DumpCollection<BackupGmailMessage>(db, out);
       }},
      {user + "calendars/calendars.db9",
       [](auto& db, auto& out) { DumpCollection<CalendarEventData>(db, out); }},
      {user + "calendars/snapshot_1700000000.db9",
       [](auto& db, auto& out) {
         DumpCollection<SnapshotCalendarList>(db, out);
         DumpCollection<SnapshotCalendarEvent>(db, out);
       }},
      {user + "contacts/contacts.db9",
       [](auto& db, auto& out) { DumpCollection<ContactData>(db, out); }},
      {user + "contacts/snapshot_1700000000.db9",
       [](auto& db, auto& out) {
         DumpCollection<SnapshotContact>(db, out);
         DumpCollection<SnapshotContactGroup>(db, out);
       }},
      {user + "tasks/tasks.db9", [](auto& db, auto& out) { DumpCollection<TaskData>(db, out); }},
      {user + "tasks/snapshot_1700000000.db9",
       [](auto& db, auto& out) {
         DumpCollection<SnapshotTaskList>(db, out);
         DumpCollection<SnapshotTasks>(db, out);
       }},
      {drive + "drivefiles.db9",
       [](auto& db, auto& out) { DumpCollection<BackupTeamFile>(db, out); }},
      {drive + "snapshot_1700000000.db9",
       [](auto& db, auto& out) { DumpCollection<BackupFileSnapshot>(db, out); }},
      {drive + "snapshots.db9",
       [](auto& db, auto& out) { DumpCollection<TeamSnapshotLog>(db, out); }},
  };
}

std::string ReadTree(const std::string& root) {
  std::string out;
  for (const StoredFile& file : Files()) {
    out += file.relative + "\n";
    docdb::ZoltDatabase db = Open(root, file.relative);
    file.dump(db, out);
  }
  return out;
}

// Records with the values that show the stored rules: trimmed and empty texts, lists with empty
// items, nested restore requests, write-only totals, offsets, 64-bit sizes.
template <class T>
void InsertInto(const std::string& root, const std::string& relative, std::vector<T> records) {
  docdb::ZoltDatabase db = Open(root, relative);
  docdb::ZoltCollection<T> collection = db.GetCollection<T>();
  for (T& record : records)
    collection.Insert(record);
}

void WriteTree(const std::string& root) {
  {
    DBDomains domains(root, kPassword);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    DomainInfo info;
    info.SetDomain(std::string("Example.COM"));
    info.AdminEmail = "  admin@example.com ";
    info.BakCrontab = "0 2 * * *";
    info.Retentions = 30;
    ASSERT_GT(domains.InsertDomain(info), 0);
    ASSERT_TRUE(domains.SaveDriveSettings(kDomain, true, {"name contains 'report'", " ", ""}));
    ASSERT_TRUE(domains.CloseDB());
  }
  {
    DBSysAdmin admins(root, kPassword);
    ASSERT_TRUE(admins.OpenDB());
    SystemUser account;
    account.Uname = "Admin";
    account.Email = "admin@example.com";
    account.Salt = "c2FsdA==";
    account.Password = "pbkdf2-sha256$600000$c2FsdA==$aGFzaA==";
    account.Role = SystemUserRole::DomainAdmin;
    account.Domains = std::vector<OptionalText>{std::string(kDomain), std::string()};
    account.CreatedAt = At(1, 9);
    ASSERT_TRUE(admins.InsertUpdateSysUser(account)) << admins.LastErrorMsg();
    ASSERT_TRUE(admins.CloseDB());
  }
  {
    DBLocalIndex index(root, kPassword, RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
    ASSERT_TRUE(index.OpenDB());
    LocalIndexFile file;
    file.FilePath = "example.com/users.db9";
    file.Size = int64_t{5} << 33;
    file.Status = 1;
    ASSERT_EQ(index.ReplaceLocalFiles({file}), 1);
    ASSERT_TRUE(index.CloseDB());
  }
  {
    DBDomainUsers users(root, kDomain, kPassword);
    ASSERT_TRUE(users.OpenDB()) << users.LastErrorMsg();
    BackupUserOrgUnit unit;
    unit.OrgName = "Sales";
    unit.OrgPath = "/Sales";
    unit.ParentOrgPath = "/";
    unit.IsAutoBackup = true;
    ASSERT_EQ(users.InsertOrgUnits({unit}), 1);
    BackupUser user;
    user.UserID = kUser;
    user.PrimaryEmail = "ann@example.com";
    user.FullName = "Ann Example";
    user.OrgPath = "/Sales";
    user.LastLoginTime = DateTimeOffset{DateTime(2026, 3, 2, 10, 0, 0, 125), 120};
    ASSERT_EQ(users.InsertUpdateUsers({user}, true), 1);
    BackupUserUsageDelta usage;
    usage.DriveFileUsed = 3000000000;
    usage.GmailDBUsed = 4096;
    usage.LastBackup = At(3, 2);
    ASSERT_EQ(users.AddUsageDelta(kUser, usage), 1);
    ASSERT_TRUE(users.CloseDB());
  }
  {
    DBDomainTeamdrive drives(root, kDomain, kPassword);
    ASSERT_TRUE(drives.OpenDB());
    BackupSharedDrive drive;
    drive.TeamDriveId = kDrive;
    drive.TeamDriveName = "Projects";
    drive.CreatedTime = DateTimeOffset{DateTime(2025, 1, 2, 3, 4, 5, 6), -330};
    drive.IsBackup = true;
    ASSERT_EQ(drives.InsertBackupTeamdrives({drive}), 1);
    BackupUserSharedDrive link;
    link.TeamDriveId = kDrive;
    link.UserID = kUser;
    ASSERT_EQ(drives.ReplaceAllBackupUserTeamdrives({link}), 1);
    ASSERT_TRUE(drives.CloseDB());
  }
  {
    DBDomainBackup backup(root, kDomain, kPassword);
    ASSERT_TRUE(backup.OpenDB());
    std::optional<BackupHistoryDomain> run = backup.AddNewBackupHistory();
    ASSERT_TRUE(run.has_value());
    BackupHistoryDetail detail;
    detail.BID = run->BID;
    detail.RelatedID = kUser;
    detail.UserEmail = "ann@example.com";
    detail.SetStartAt(At(3, 2));
    detail.DriveFileCount = 12;
    detail.MailTotalSize = int64_t{7} << 32;
    ASSERT_GT(backup.InsertDetailHistory(detail), 0);
    BackupHistoryError error;
    error.BID = run->BID;
    error.CreatedAt = At(3, 3);
    error.UserID = kUser;
    error.AppName = "DRIVES";
    error.Message = "<script>alert(1)</script> quota";
    std::vector<BackupHistoryError> errors{error};
    ASSERT_EQ(backup.InsertErrorHistory(errors), 1);
    ASSERT_TRUE(backup.CloseDB());
  }
  {
    DBDomainRestore restore(root, kDomain, kPassword);
    ASSERT_TRUE(restore.OpenDB());
    RestoreJobDomain job;
    job.Summary = "Restore 2 files of ann@example.com";
    job.App = google::GOOGLE_APP::DRIVES;
    RestoreTask task;
    task.From = RestoreFrom{std::string(kDomain), std::string(kUser), std::nullopt};
    task.To =
        RestoreTo{std::string(kDomain), std::string(kUser), std::nullopt, std::string("Restored")};
    task.Selection->SnapshotId = 1700000000;
    task.Selection->Items = std::vector<OptionalText>{std::string("fileA"), std::string()};
    job.TaskJson = task;
    job.CreatedAt = At(4, 8);
    job.Status = BackupRestoreStatus::FinishedWithErrors;
    job.SetUploadSize(int64_t{9} << 31);
    ASSERT_GT(restore.InsertRestoreTask(job), 0);
    RestoreLog log;
    log.TID = job.TID;
    log.ItemId = "fileA";
    log.ItemDesc = "report.pdf";
    log.RestoreAt = At(4, 9);
    log.Status = RestoreStatus::Failed;
    log.ErrorMsg = "Access Forbidden: Check your permissions.";
    ASSERT_EQ(restore.InsertRestoreLogs({log}).at(0).UID, 1);
    ASSERT_TRUE(restore.CloseDB());
  }
  {
    DBUserDrivesLocalIndex index(root, kPassword, kDomain, kUser);
    ASSERT_TRUE(index.OpenDB());
    LocalIndexFile file;
    file.FilePath = "example.com/1001/drives/fileA_3";
    file.Size = 42;
    ASSERT_EQ(index.ReplaceLocalFiles({file}), 1);
    ASSERT_TRUE(index.CloseDB());
  }
  {
    DBUserSnapshotLogs logs(root, kDomain, kUser, google::GOOGLE_APP::DRIVES, kPassword);
    ASSERT_TRUE(logs.OpenDB());
    ASSERT_TRUE(logs.InsertSnapshotLog(SnapshotLog{1700000000, 1700000000}));
    ASSERT_TRUE(logs.CloseDB());
    DBTeamSnapshotLogs team_logs(root, kDomain, kDrive, kPassword);
    ASSERT_TRUE(team_logs.OpenDB());
    ASSERT_TRUE(team_logs.InsertSnapshotLog(TeamSnapshotLog{1700000000, 1700000000}));
    ASSERT_TRUE(team_logs.CloseDB());
  }
  // The per-application files, as their stored records.
  const std::string user = std::string(kDomain) + "/" + kUser + "/";
  const std::string drive = std::string(kDomain) + "/teamdrives/" + kDrive + "/";
  fs::create_directories(fs::path(root) / user / "drives");
  for (const char* app : {"gmail", "calendars", "contacts", "tasks"})
    fs::create_directories(fs::path(root) / user / app);
  BackupFile file;
  file.FileId = "fileA";
  file.Version = 3;
  file.Name = " report.pdf ";
  file.MimeType = "application/pdf";
  file.Size = file.FileSize = 6000000000;
  file.md5Checksum = "";
  file.RemotePath = "example.com/1001/drives/fileA_3";
  file.CreatedTime = DateTimeOffset{DateTime(2026, 1, 5, 8, 0, 0, 999), 60};
  file.ModifiedTime = DateTimeOffset{DateTime(2026, 2, 5, 8, 0, 0), 0};
  file.BackupAt = At(3, 2);
  InsertInto<BackupFile>(root, user + "drives/drives.db9", {file});
  BackupTeamFile team_file;
  static_cast<BackupFile&>(team_file) = file;
  team_file.UID = 0;
  InsertInto<BackupTeamFile>(root, drive + "drivefiles.db9", {team_file});
  BackupFileSnapshot entry;
  entry.FolderId = "root";
  entry.FileId = "fileA";
  entry.Version = 3;
  entry.Name = "report.pdf";
  entry.IsStarred = true;
  InsertInto<BackupFileSnapshot>(root, user + "drives/snapshot_1700000000.db9", {entry});
  InsertInto<BackupFileSnapshot>(root, drive + "snapshot_1700000000.db9", {entry});
  BackupGmailLabel label;
  label.LabelId = "CATEGORY_SOCIAL";
  label.Name = "CATEGORY_SOCIAL";
  InsertInto<BackupGmailLabel>(root, user + "gmail/gmail.db9", {label});
  BackupGmailThread thread;
  thread.ThreadId = "t1";
  thread.LabelIds = std::vector<OptionalText>{std::string("INBOX"), std::string()};
  thread.InternalDate = 1767225600000;
  thread.HasAttachment = true;
  InsertInto<BackupGmailThread>(root, user + "gmail/gmail.db9", {thread});
  BackupGmailMessage message;
  message.ThreadId = "t1";
  message.MsgID = "m1";
  message.Subject = "Quarterly";
  message.LabelIds = std::vector<OptionalText>{std::string("INBOX")};
  message.Attachments = std::vector<OptionalText>{};
  message.FileSize = 3000000000;
  message.IsDeleted = 1;
  InsertInto<BackupGmailMessage>(root, user + "gmail/gmail.db9", {message});
  CalendarEventData event;
  event.ParentId = "primary";
  event.Id = "e1";
  event.Etag = "\"3181\"";
  event.Data = R"({"id":"e1","summary":"Review"})";
  event.BackupAt = At(3, 2);
  InsertInto<CalendarEventData>(root, user + "calendars/calendars.db9", {event});
  SnapshotCalendarList calendar;
  calendar.Id = "primary";
  calendar.Summary = "Ann";
  calendar.Updated = At(2, 1);
  InsertInto<SnapshotCalendarList>(root, user + "calendars/snapshot_1700000000.db9", {calendar});
  SnapshotCalendarEvent snapshot_event;
  snapshot_event.ParentId = "primary";
  snapshot_event.Id = "e1";
  snapshot_event.Etag = "\"3181\"";
  snapshot_event.Summary = "Review";
  snapshot_event.TimeRange = "10:00 - 11:00";
  snapshot_event.CreatedAt = At(1, 1);
  InsertInto<SnapshotCalendarEvent>(root, user + "calendars/snapshot_1700000000.db9",
                                    {snapshot_event});
  ContactData contact;
  contact.ResourceName = "people/c1";
  contact.Etag = "%EgUBAgMFBw==";
  contact.Data = R"({"resourceName":"people/c1"})";
  contact.BackupAt = At(3, 2);
  InsertInto<ContactData>(root, user + "contacts/contacts.db9", {contact});
  SnapshotContact snapshot_contact;
  snapshot_contact.ResourceName = "people/c1";
  snapshot_contact.Etag = "%EgUBAgMFBw==";
  snapshot_contact.GroupIDs = std::vector<OptionalText>{std::string("contactGroups/myContacts")};
  snapshot_contact.DisplayName = "Bob";
  InsertInto<SnapshotContact>(root, user + "contacts/snapshot_1700000000.db9", {snapshot_contact});
  SnapshotContactGroup group;
  group.ResourceName = "contactGroups/myContacts";
  group.Name = "myContacts";
  group.GroupType = "SYSTEM_CONTACT_GROUP";
  InsertInto<SnapshotContactGroup>(root, user + "contacts/snapshot_1700000000.db9", {group});
  TaskData task_data;
  task_data.ParentId = "list1";
  task_data.Id = "task1";
  task_data.Etag = "\"e\"";
  task_data.Data = R"({"id":"task1","title":"Call"})";
  task_data.BackupAt = At(3, 2);
  InsertInto<TaskData>(root, user + "tasks/tasks.db9", {task_data});
  SnapshotTaskList task_list;
  task_list.Id = "list1";
  task_list.Summary = "My Tasks";
  task_list.Updated = At(2, 2);
  InsertInto<SnapshotTaskList>(root, user + "tasks/snapshot_1700000000.db9", {task_list});
  SnapshotTasks snapshot_task;
  snapshot_task.status = "needsAction";
  snapshot_task.ParentId = "list1";
  snapshot_task.Id = "task1";
  snapshot_task.Etag = "\"e\"";
  snapshot_task.Summary = "Call";
  snapshot_task.CreatedAt = At(1, 2);
  InsertInto<SnapshotTasks>(root, user + "tasks/snapshot_1700000000.db9", {snapshot_task});
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CatalogueTreeGoldenTest : public fixtures::CatalogueTest {};

TEST_F(CatalogueTreeGoldenTest, ACommittedTreeReadsToTheSameRecords) {
  fs::path committed = test_support::SourcePath("tests/catalogue/golden/tree");
  fs::path expected = test_support::SourcePath("tests/catalogue/golden/tree.txt");
  if (!fs::exists(committed)) {
    const char* write = std::getenv("RAROZURID_WRITE_GOLDEN");
    ASSERT_TRUE(write != nullptr && std::string(write) == "1") << "no committed tree " << committed;
    fs::create_directories(committed);
    ASSERT_NO_FATAL_FAILURE(WriteTree(committed.string()));
    std::ofstream(expected, std::ios::binary) << ReadTree(committed.string());
    FAIL() << "wrote the tree " << committed << "; check " << expected << " and run again";
  }
  // Opening writes to a file (checkpoints, header), so the committed tree stays as it is.
  fs::copy(committed, RootPath(), fs::copy_options::recursive);
  EXPECT_EQ(ReadTree(Root()), ReadText(expected));

  // Every class opens the old files as they are and finds their records.
  DBDomains domains(Root(), kPassword);
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  ASSERT_TRUE(domains.GetDomainInfo("EXAMPLE.com").has_value());
  EXPECT_EQ(domains.GetFilters(kDomain), std::vector<std::string>{"name contains 'report'"});
  EXPECT_TRUE(domains.CloseDB());
  DBSysAdmin admins(Root(), kPassword);
  ASSERT_TRUE(admins.OpenDB());
  std::optional<SystemUser> account = admins.UIGetSysUser(std::string("ADMIN@example.com"));
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->Password, "pbkdf2-sha256$600000$c2FsdA==$aGFzaA==");
  EXPECT_TRUE(admins.CloseDB());
  DBDomainUsers users(Root(), kDomain, kPassword);
  ASSERT_TRUE(users.OpenDB());
  EXPECT_EQ(users.GetAllUsers().size(), 1u);
  EXPECT_TRUE(users.CloseDB());
  DBDomainBackup backup(Root(), kDomain, kPassword);
  ASSERT_TRUE(backup.OpenDB());
  EXPECT_EQ(backup.UIGetLast5Events().size(), 1u);
  EXPECT_TRUE(backup.CloseDB());
  DBDomainRestore restore(Root(), kDomain, kPassword);
  ASSERT_TRUE(restore.OpenDB());
  EXPECT_EQ(restore.UIGetLast5Events().size(), 1u);
  EXPECT_TRUE(restore.CloseDB());
  DBUserSnapshotLogs logs(Root(), kDomain, kUser, google::GOOGLE_APP::DRIVES, kPassword);
  ASSERT_TRUE(logs.OpenDB());
  EXPECT_EQ(logs.GetLastSnapshotLogID(), 1700000000);
  EXPECT_TRUE(logs.CloseDB());
}

}  // namespace tree_golden
}  // namespace
}  // namespace catalogue
