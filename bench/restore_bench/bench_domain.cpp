#include "bench/restore_bench/bench_domain.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "backup/backuper4_user_org.h"
#include "bench/backup_bench/task_runs.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/catalogue_enums.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "globals/ruv_globals_catalogue.h"
#include "host/option_helper.h"
#include "host/ruv_globals.h"
#include "jobs/ruv_backup_job.h"
#include "restore/ruv_restore_job.h"
#include "storage/Store/mirt_file_helper.h"

namespace restore_bench {

namespace {

namespace fs = std::filesystem;
using catalogue::BackupRestoreStatus;
using google::GOOGLE_APP;

constexpr char kPassword[] = "restore-bench-catalogue-password";
constexpr int32_t kBackupThreads = 8;
constexpr size_t kFailuresShown = 5;

// Opens a catalogue object of the installation; throws with its error when it does not open.
template <class Db>
void Open(Db& db) {
  if (!db.OpenDB())
    throw std::runtime_error("a catalogue did not open: " + db.LastErrorMsg());
}

// The user's id in an open directory catalogue; throws when it has no such user.
std::string FindUserId(catalogue::DBDomainUsers& users, const std::string& email) {
  users.RowsPerPage = 100000;
  for (const catalogue::BackupUser& user : users.UIGetUsers()) {
    if (user.PrimaryEmail.value_or("") == email && user.UserID)
      return *user.UserID;
  }
  throw std::runtime_error("the directory has no user " + email);
}

void CloseLocalIndex() {
  if (host::RuvGlobalsCatalogue::LocalFileDB)
    host::RuvGlobalsCatalogue::LocalFileDB->CloseDB();
  host::RuvGlobalsCatalogue::LocalFileDB.reset();
}

}  // namespace

BenchDomain::BenchDomain(DomainSetup setup)
    : setup_(std::move(setup)), index_(setup_.folder / "index"), data_(setup_.folder / "data") {
  fs::create_directories(index_);
  fs::create_directories(data_);
  nlohmann::json storage = {{"Method", "Local"},
                            {"IndexDBPath", index_.string()},
                            {"IsCompress", true},
                            {"EncryptPassword", kPassword},
                            {"WorkThreads", setup_.work_threads},
                            {"LocalStorageOption", {{"BasePath", data_.string()}}}};
  nlohmann::json settings = {
      {"Setting", {{"IsInit", true}, {"BackupThreads", kBackupThreads}, {"Proxy", ""}}},
      {"Storage", storage}};
  const fs::path file = setup_.folder / "appsettings.json";
  std::ofstream(file) << settings.dump(2);
  CloseLocalIndex();
  auto options = std::make_shared<host::OptionHelper>(file.string());
  options->LoadSettings();
  host::RuvGlobals::Options = options;
  if (!host::RuvGlobals::BackupBulkhead)
    host::RuvGlobals::UpdateMaxBackupThreads();
  StoreDomain();
}

BenchDomain::~BenchDomain() {
  CloseLocalIndex();
  host::RuvGlobals::Options.reset();
}

int32_t BenchDomain::WorkThreads() const {
  return host::RuvGlobals::Options->StorageOption()->WorkThreads();
}

void BenchDomain::StoreDomain() {
  catalogue::DomainInfo info;
  info.SetDomain(setup_.domain);
  info.AdminEmail = setup_.admin_email;
  info.JwtJsonFile = setup_.domain + "/jwt.json";
  info.IsAutoBackupNewUser = false;
  auto has = [&](GOOGLE_APP app) {
    return std::find(setup_.apps.begin(), setup_.apps.end(), app) != setup_.apps.end();
  };
  info.IsGmail = has(GOOGLE_APP::GMAIL);
  info.IsDrive = has(GOOGLE_APP::DRIVES);
  info.IsCalendar = has(GOOGLE_APP::CALENDARS);
  info.IsTasks = has(GOOGLE_APP::TASKS);
  info.IsContacts = has(GOOGLE_APP::CONTACTS);
  catalogue::DBDomains domains(index_.string(), kPassword);
  Open(domains);
  const int32_t uid = domains.InsertDomain(info);
  domains.CloseDB();
  if (uid <= 0)
    throw std::runtime_error("the domain record of " + setup_.domain + " was not stored");
  const fs::path key = index_ / *info.JwtJsonFile;
  fs::create_directories(key.parent_path());
  if (!storage::MirtFileHelper().MirtWriteJwtContentAsync(setup_.key_json, key.string()))
    throw std::runtime_error("the service-account key of " + setup_.domain + " was not stored");
}

double BenchDomain::BackUp(const std::vector<std::string>& emails) {
  {
    catalogue::DBDomains domains(index_.string(), kPassword);
    Open(domains);
    std::optional<catalogue::DomainInfo> info = domains.GetDomainInfo(setup_.domain);
    domains.CloseDB();
    catalogue::DBDomainUsers users(index_.string(), setup_.domain, kPassword);
    Open(users);
    catalogue::BackupHistoryDomain history;
    backup::Backuper4UserOrg directory(info, history, setup_.key_json, {});
    if (!directory.UpdateOrgAndUserAsync(users))
      throw std::runtime_error("the directory of " + setup_.domain +
                               " was not read: " + directory.LastError().value_or(""));
    users.Update("BackupUser", "IsBackup = false", "_id > 0");
    for (const std::string& email : emails) {
      if (users.UpdateEx("BackupUser", FindUserId(users, email), {{"IsBackup", true}}, "UserID") !=
          1)
        throw std::runtime_error("the user " + email + " could not be selected");
    }
    users.CloseDB();
  }
  const auto start = std::chrono::steady_clock::now();
  jobs::RuvBackupJob(setup_.domain).ExecuteAsync({});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  catalogue::DBDomainBackup db(index_.string(), setup_.domain, kPassword);
  Open(db);
  std::vector<catalogue::BackupHistoryDomain> runs = db.GetDomainHistory("", {}, 1, "", false);
  db.CloseDB();
  auto last = std::max_element(runs.begin(), runs.end(),
                               [](const auto& a, const auto& b) { return a.BID < b.BID; });
  if (last == runs.end() || last->Status != BackupRestoreStatus::Success)
    throw std::runtime_error("the backup of " + setup_.domain + " did not succeed: " +
                             (last == runs.end()
                                  ? std::string("no run row")
                                  : last->StatusMsg.value_or("") + ", " +
                                        std::to_string(last->ErrorCount) + " error(s)"));
  return seconds;
}

std::string BenchDomain::UserId(const std::string& email) {
  catalogue::DBDomainUsers users(index_.string(), setup_.domain, kPassword);
  Open(users);
  struct Closer {
    catalogue::DBDomainUsers& db;
    ~Closer() { db.CloseDB(); }
  } closer{users};
  return FindUserId(users, email);
}

int32_t BenchDomain::LatestDriveSnapshot(const std::string& user_id) {
  catalogue::DBUserSnapshotLogs logs(index_.string(), setup_.domain, user_id, GOOGLE_APP::DRIVES,
                                     kPassword);
  Open(logs);
  const int32_t id = logs.GetLastSnapshotLogID();
  logs.CloseDB();
  if (id < 1)
    throw std::runtime_error("no Drive snapshot of user " + user_id);
  return id;
}

RestoreFigures BenchDomain::Restore(GOOGLE_APP app, const std::string& from_email,
                                    const std::string& to_email, int32_t snapshot_id,
                                    const std::string& target_name) {
  catalogue::RestoreFrom from;
  from.Domain = setup_.domain;
  from.UserId = UserId(from_email);
  catalogue::RestoreTo to;
  to.Domain = setup_.domain;
  to.UserId = UserId(to_email);
  to.TargetFolderName = target_name;
  catalogue::RestoreSelection selection;
  selection.SnapshotId = snapshot_id;
  selection.IsAll = true;
  catalogue::RestoreJobDomain task;
  task.App = app;
  task.TaskJson = catalogue::RestoreTask{std::move(from), std::move(to), std::move(selection)};
  task.CreatedAt = catalogue::DateTime::Now();

  catalogue::DBDomainRestore db(index_.string(), setup_.domain, kPassword);
  Open(db);
  if (db.InsertRestoreTask(task) <= 0)
    throw std::runtime_error("the restore task was not stored: " + db.LastErrorMsg());
  db.CloseDB();

  RestoreFigures figures;
  const double cpu_start = backup_bench::ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  restore::RuvRestoreJob(setup_.domain, task).ExecuteAsync({});
  figures.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpu_seconds = backup_bench::ProcessCpuSeconds() - cpu_start;

  Open(db);
  std::optional<catalogue::RestoreJobDomain> stored = db.GetRestoreJob(task.TID);
  std::vector<catalogue::RestoreLog> rows = db.GetAllRestoreLogs(task.TID);
  db.CloseDB();
  if (!stored)
    throw std::runtime_error("restore task #" + std::to_string(task.TID) + " is not stored");
  figures.stored = *stored;
  if (stored->Status == BackupRestoreStatus::Success && stored->TotalError() == 0)
    return figures;
  std::string failed;
  size_t shown = 0;
  for (const catalogue::RestoreLog& row : rows) {
    if (row.Status == catalogue::RestoreStatus::Suceeded || shown == kFailuresShown)
      continue;
    failed += "\n  " + row.ItemDesc.value_or(row.ItemId.value_or("")) + ": " +
              row.ErrorMsg.value_or("(pending)");
    ++shown;
  }
  throw std::runtime_error("restore task #" + std::to_string(task.TID) + " ended with status " +
                           std::to_string(static_cast<int32_t>(stored->Status)) + ", " +
                           std::to_string(stored->DoneFiles) + " of " +
                           std::to_string(stored->TotalFiles) + " done, " +
                           std::to_string(stored->TotalError()) + " error(s)" + failed);
}

}  // namespace restore_bench
