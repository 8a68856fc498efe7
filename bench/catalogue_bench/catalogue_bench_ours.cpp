// Our side of the catalogue benchmark: the catalogue classes on users.db9, backup.db9 and one
// snapshots.db9 per user, in the windows the backup job, the snapshot tasks and the web console
// open them in.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/catalogue_bench/catalogue_bench_sides.h"
#include "bench/docdb_bench_support.h"
#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_user.h"
#include "catalogue/backup_user_org_unit.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "catalogue/dovu_ro_aot_mappings.h"
#include "catalogue/snapshot_log.h"
#include "docdb/client/bson_mapper.h"

namespace catalogue_bench {
namespace {

using catalogue::BackupHistoryDetail;
using catalogue::BackupHistoryDomain;
using catalogue::BackupRestoreStatus;
using catalogue::BackupUser;
using catalogue::BackupUserOrgUnit;
using catalogue::DBDomainBackup;
using catalogue::DBDomainUsers;
using catalogue::DBUserSnapshotLogs;
using docdb_bench::Milliseconds;

docdb::DateTime OursTime(int64_t unix_ms) {
  return docdb::DateTime(
      docdb::DateTime::kUnixEpochTicks + unix_ms * docdb::DateTime::kTicksPerMillisecond,
      docdb::DateTimeKind::Utc);
}

// Opens `db` and fails the benchmark when it does not open.
template <class Db>
Db& Opened(Db& db) {
  if (!db.OpenDB())
    throw std::runtime_error("OpenDB failed: " + db.LastErrorMsg());
  return db;
}

BackupUserOrgUnit OursUnit(int k) {
  UnitSpec spec = MakeUnit(k);
  BackupUserOrgUnit unit;
  unit.OrgName = spec.org_name;
  unit.Description = spec.description;
  unit.OrgPath = spec.org_path;
  unit.ParentOrgPath = spec.parent_org_path;
  unit.IsAutoBackup = UnitAutoBackup(k);
  return unit;
}

BackupUser OursUser(int i, bool changed) {
  UserSpec spec = MakeUser(i, changed);
  BackupUser user;
  user.UserID = spec.user_id;
  user.PrimaryEmail = spec.primary_email;
  user.FullName = spec.full_name;
  user.OrgPath = spec.org_path;
  user.Photo = spec.photo;
  user.IsAdmin = spec.is_admin;
  user.IsSuspended = spec.is_suspended;
  user.LastLoginTime = docdb::DateTimeOffset{OursTime(spec.last_login_ms), 0};
  return user;
}

// --- step 1: the directory merge ---

// `changed` receives the sum of the rows the merges changed.
double OursDirectoryMerge(const std::string& root, int64_t& changed) {
  std::vector<BackupUserOrgUnit> units;
  for (int k = 0; k < kUnits; ++k)
    units.push_back(OursUnit(k));
  std::vector<BackupUser> users;
  std::vector<BackupUser> changed_users;
  for (int i = 0; i < kUsers; ++i) {
    users.push_back(OursUser(i, false));
    changed_users.push_back(OursUser(i, true));
  }
  return Milliseconds([&] {
    for (const std::vector<BackupUser>* list : {&users, &changed_users}) {
      {
        DBDomainUsers db(root, kDomain, kPassword);
        changed += Opened(db).InsertOrgUnits(units);
        db.CloseDB();
      }
      DBDomainUsers db(root, kDomain, kPassword);
      changed += Opened(db).InsertUpdateUsers(*list, true);
      db.CloseDB();
    }
  });
}

// --- step 2: a run's writes ---

void OursAddResult(BackupHistoryDetail& detail, const UserResult& result) {
  detail.DriveFileCount = result.counts[0];
  detail.DriveTotalSize = result.file_bytes[0] + result.db_bytes[0];
  detail.MailCount = result.counts[1];
  detail.MailTotalSize = result.file_bytes[1] + result.db_bytes[1];
  detail.CalendarCount = result.counts[2];
  detail.CalendarTotalSize = result.file_bytes[2] + result.db_bytes[2];
  detail.ContactCount = result.counts[3];
  detail.ContactTotalSize = result.file_bytes[3] + result.db_bytes[3];
  detail.TaskCount = result.counts[4];
  detail.TaskTotalSize = result.file_bytes[4] + result.db_bytes[4];
  detail.SetTotalCount(detail.DriveFileCount + detail.MailCount + detail.CalendarCount +
                       detail.ContactCount + detail.TaskCount);
  detail.SetTotalSize(detail.DriveTotalSize + detail.MailTotalSize + detail.CalendarTotalSize +
                      detail.ContactTotalSize + detail.TaskTotalSize);
  detail.ErrorCount = result.errors;
  detail.Duration = result.duration;
  detail.Status = BackupRestoreStatus::Success;
  detail.StatusMsg = "Success";
}

// The five result updates of a user, as SqliteRunIncrementSql makes them.
void OursRunIncrements(DBDomainBackup& db, int32_t bid, const UserResult& result) {
  auto size = [&](int app) { return result.file_bytes[app] + result.db_bytes[app]; };
  db.UpdateBackupHistory(bid, {{"+DriveFileCount", result.counts[0]},
                               {"+DriveTotalSize", size(0)},
                               {"+TotalCount", result.counts[0]},
                               {"+TotalSize", size(0)}});
  db.UpdateBackupHistory(bid, {{"+MailCount", result.counts[1]},
                               {"+MailTotalSize", size(1)},
                               {"+TotalCount", result.counts[1]},
                               {"+TotalSize", size(1)}});
  db.UpdateBackupHistory(bid, {{"+CalendarCount", result.counts[2]},
                               {"+CalendarTotalSize", size(2)},
                               {"+TotalCount", result.counts[2]},
                               {"+TotalSize", size(2)}});
  db.UpdateBackupHistory(bid, {{"+ContactCount", result.counts[3]},
                               {"+ContactTotalSize", size(3)},
                               {"+TotalCount", result.counts[3]},
                               {"+TotalSize", size(3)}});
  db.UpdateBackupHistory(bid, {{"+TaskCount", result.counts[4]},
                               {"+TaskTotalSize", size(4)},
                               {"+TotalCount", result.counts[4]},
                               {"+TotalSize", size(4)},
                               {"+DoneUserCount", int32_t{1}},
                               {"+ErrorCount", result.errors},
                               {"+Duration", result.duration}});
}

void OursAddToRun(BackupHistoryDomain& run, const BackupHistoryDetail& detail) {
  run.DoneUserCount += 1;
  run.DriveFileCount += detail.DriveFileCount;
  run.DriveTotalSize += detail.DriveTotalSize;
  run.MailCount += detail.MailCount;
  run.MailTotalSize += detail.MailTotalSize;
  run.CalendarCount += detail.CalendarCount;
  run.CalendarTotalSize += detail.CalendarTotalSize;
  run.ContactCount += detail.ContactCount;
  run.ContactTotalSize += detail.ContactTotalSize;
  run.TaskCount += detail.TaskCount;
  run.TaskTotalSize += detail.TaskTotalSize;
  run.TotalCount += detail.TotalCount();
  run.TotalSize += detail.TotalSize();
  run.ErrorCount += detail.ErrorCount;
  run.Duration += detail.Duration;
}

catalogue::BackupUserUsageDelta OursUsage(const UserResult& result) {
  catalogue::BackupUserUsageDelta usage;
  usage.DriveFileUsed = result.file_bytes[0];
  usage.DriveDBUsed = result.db_bytes[0];
  usage.GmailFileUsed = result.file_bytes[1];
  usage.GmailDBUsed = result.db_bytes[1];
  usage.CalendarFileUsed = result.file_bytes[2];
  usage.CalendarDBUsed = result.db_bytes[2];
  usage.ContactFileUsed = result.file_bytes[3];
  usage.ContactDBUsed = result.db_bytes[3];
  usage.TasksFileUsed = result.file_bytes[4];
  usage.TasksDBUsed = result.db_bytes[4];
  usage.LastBackup = OursTime(kRunStartMs + 3600000);
  return usage;
}

// `bid` receives the run number.
double OursRunWrites(const std::string& root, int32_t& bid) {
  return Milliseconds([&] {
    DBDomainUsers users(root, kDomain, kPassword);
    DBDomainBackup backup(root, kDomain, kPassword);
    Opened(users);
    Opened(backup);
    std::optional<BackupHistoryDomain> created = backup.AddNewBackupHistory();
    if (!created)
      throw std::runtime_error("AddNewBackupHistory failed: " + backup.LastErrorMsg());
    BackupHistoryDomain run = *created;
    bid = run.BID;
    for (int i = 0; i < kUsers; ++i) {
      UserSpec user = MakeUser(i);
      BackupHistoryDetail detail;
      detail.BID = run.BID;
      detail.RelatedID = user.user_id;
      detail.UserEmail = user.primary_email;
      detail.SetStartAt(OursTime(kRunStartMs + i));
      detail.Status = BackupRestoreStatus::Processing;
      detail.UID = backup.InsertDetailHistory(detail);
      if (detail.UID == 0)
        throw std::runtime_error("InsertDetailHistory failed: " + backup.LastErrorMsg());
      UserResult result = MakeResult(i);
      OursAddResult(detail, result);
      backup.UpdateDetailHistory(detail);
      OursRunIncrements(backup, run.BID, result);
      OursAddToRun(run, detail);
      users.AddUsageDelta(user.user_id, OursUsage(result));
    }
    run.Status = BackupRestoreStatus::Success;
    run.StatusMsg = "Success";
    backup.UpdateBackupHistory(run);
    backup.CloseDB();
    users.CloseDB();
  });
}

// --- step 3: the snapshot logs ---

double OursSnapshotLogs(const std::string& root, int32_t run_time) {
  return Milliseconds([&] {
    for (int i = 0; i < kUsers; ++i) {
      DBUserSnapshotLogs log(root, kDomain, MakeUser(i).user_id, google::GOOGLE_APP::DRIVES,
                             kPassword);
      Opened(log);
      catalogue::SnapshotLog row;
      row.SID = run_time;
      row.SnapshotId = log.GetLastSnapshotLogID() + 1;
      if (!log.InsertSnapshotLog(row))
        throw std::runtime_error("InsertSnapshotLog failed: " + log.LastErrorMsg());
      log.CloseDB();
    }
  });
}

// --- step 4: the console ---

int64_t OursConsoleRequest(const std::string& root, int request, int32_t bid) {
  switch (KindOf(request)) {
    case ConsoleKind::UsersPage: {
      DBDomainUsers db(root, kDomain, kPassword);
      auto page = Opened(db).UIGetUsers(UsersPageUnit(request), UsersPageNumber(request));
      db.CloseDB();
      return static_cast<int64_t>(page.Users.size()) + page.Total + page.BackupCount;
    }
    case ConsoleKind::DetailSearch: {
      DBDomainBackup db(root, kDomain, kPassword);
      auto page = Opened(db).GetBackupDetails(bid, DetailKeyword(request), false, 1);
      db.CloseDB();
      return static_cast<int64_t>(page.Rows.size()) + page.TotalPages;
    }
    case ConsoleKind::Top10: {
      DBDomainUsers db(root, kDomain, kPassword);
      auto top = Opened(db).UIGetTop10Users();
      db.CloseDB();
      return static_cast<int64_t>(top.size());
    }
    case ConsoleKind::UsageOverview: {
      DBDomainUsers db(root, kDomain, kPassword);
      auto overview = Opened(db).UIGetUsageOverview();
      db.CloseDB();
      return overview.Drive;
    }
    case ConsoleKind::HistoryPage: {
      DBDomainBackup db(root, kDomain, kPassword);
      auto runs =
          Opened(db).GetDomainHistory("Status = @0 OR Status = @1",
                                      {docdb::BsonValue(10), docdb::BsonValue(15)}, 1, "_id", true);
      db.CloseDB();
      return static_cast<int64_t>(runs.size());
    }
    case ConsoleKind::UserById: {
      DBDomainUsers db(root, kDomain, kPassword);
      auto user = Opened(db).GetUserById(MakeUser(UserIndexOf(request)).user_id);
      db.CloseDB();
      return user ? 1 : 0;
    }
  }
  return 0;
}

}  // namespace

StepTimes RunOurs(const std::filesystem::path& root_path) {
  docdb::BsonMapper::Global().EnumsAsIntegers = true;
  catalogue::DovuRoAotMappings::Register(&docdb::BsonMapper::Global());
  std::filesystem::create_directories(root_path);
  const std::string root = root_path.string();
  StepTimes times;
  times.directory_merge = OursDirectoryMerge(root, times.merged_rows);
  int32_t bid = 0;
  times.run_writes = OursRunWrites(root, bid);
  times.snapshot_logs =
      OursSnapshotLogs(root, kFirstSnapshotRun) + OursSnapshotLogs(root, kSecondSnapshotRun);
  times.console_requests = Milliseconds([&] {
    for (int request = 0; request < kConsoleRequests; ++request)
      times.console_rows += OursConsoleRequest(root, request, bid);
  });
  return times;
}

}  // namespace catalogue_bench
