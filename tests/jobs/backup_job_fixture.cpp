/*
 * Stands in for the engine around a backup run, so that a test decides what each task reports and
 * reads back what the run stored. Prepare writes settings over a temporary folder and installs
 * callbacks for disk space, status pushes, alerts and task making; the run asks the factory for
 * each task, which gets its script by e-mail and application. The callbacks capture the fixture
 * and can be called from the run's threads, so the data they share with the test is kept under one
 * mutex. The readers open the catalogues afresh after a run. Finish must come before the fixture
 * is destroyed.
 */
#include "tests/jobs/backup_job_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "backup/backuper4_user_org.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "host/logging.h"
#include "host/ruv_globals.h"
#include "jobs/engine_clock.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_backup_job.h"
#include "storage/Store/mirt_file_helper.h"
#include "tests/backup/backup_settings.h"
#include "tests/jobs/virtual_clock.h"

namespace jobs_test {
namespace fs = std::filesystem;

// TaskInfo is filled before Account is read from it; the parameter `task` has been moved from by
// then and must not be used for the e-mail.
ScriptedTask::ScriptedTask(std::shared_ptr<catalogue::DBDomainBackup> db, backup::BackupTask task,
                           ScriptedResult result)
    : result_(std::move(result)) {
  TaskInfo = std::move(task);
  DbBackup = std::move(db);
  Account = TaskInfo.Email;
}

// Status 5 is reported before During runs, so a script that blocks, cancels or copies files acts
// on a task already under way. The figures are set only after During returns, and the errors are
// saved once all of them have been pushed.
void ScriptedTask::StartBackupAsync(std::stop_token stop) {
  UpdateHistoryStatus(5);
  if (result_.During)
    result_.During(stop);
  // Errors = 2 pushes "scripted error 1" and "scripted error 2"; zero pushes none.
  for (int32_t i = 0; i < result_.Errors; ++i)
    PushErrorHistoryItem("scripted error " + std::to_string(i + 1), backup::ErrorLevel::Task);
  RaiseMaxErrorLevel(static_cast<backup::ErrorLevel>(result_.Level));
  ItemCount = result_.Items;
  FileUsed = result_.FileUsed;
  DBUsed = result_.DBUsed;
  UpdateHistoryStatus(result_.Status);
  SaveErrorHistory();
  Duration = result_.Duration;
}

void BackupJobFixture::Prepare(int32_t threads, std::optional<host::StorageOptions> storage,
                               std::shared_ptr<google::Clock> clock) {
  fs::create_directories(Index());
  fs::create_directories(Data());
  backup_test::LoadBackupSettings(
      backup_test::WriteBackupSettings(folder_.Path(), Index(), Data(), kJobPassword));
  if (storage) {
    // The assignment replaces the whole section, so the index path and password just loaded are
    // put aside and written back. Without them the run would not use the root and password with
    // which the fixture opens its catalogues.
    std::shared_ptr<host::StorageOptions> loaded = host::RuvGlobals::Options->StorageOption();
    std::string index = loaded->IndexDBPath;
    std::string password = loaded->EncryptPassword;
    *loaded = *storage;
    loaded->IndexDBPath = index;
    loaded->EncryptPassword = password;
  }
  // Kept for Finish, because the bulkhead is process-wide and later tests need the former one.
  saved_bulkhead_ = host::RuvGlobals::BackupBulkhead;
  host::RuvGlobals::BackupBulkhead = std::make_shared<host::Bulkhead>(threads);
  clock_ = clock ? clock : std::make_shared<VirtualClock>();
  jobs::EngineClock::Set(clock_);

  // 2^40 bytes in total and 2^39 free, so half of each disk is free until SetDiskSpace says
  // otherwise.
  space_.IndexTotal = space_.StorageTotal = int64_t{1} << 40;
  space_.IndexFree = space_.StorageFree = int64_t{1} << 39;
  jobs::RuvBackupJob::SetDiskSpaceSource([this] {
    std::lock_guard lock(mutex_);
    return space_;
  });
  jobs::EngineServices services;
  services.update_overview_status = [this](const std::string&, int32_t status) {
    std::lock_guard lock(mutex_);
    pushes_.push_back(status);
  };
  services.send_storage_alert = [this](jobs::EmailNotificationRequest& request, std::stop_token) {
    std::lock_guard lock(mutex_);
    alerts_.push_back(request);
    return true;
  };
  jobs::EngineServices::Install(std::move(services));
  jobs::RuvBackupJob::SetTaskFactory(
      [this](google::GOOGLE_APP app, std::shared_ptr<catalogue::DBDomainBackup> db,
             backup::BackupTask task, const std::string&, const std::vector<std::string>&,
             bool) -> std::unique_ptr<backup::BackuperBase> {
        // The same "email/APP" form that Script uses for its keys; if the two differed, a script
        // would be silently ignored and the defaults used.
        const std::string key = task.Email + "/" + google::GoogleAppName(app);
        ScriptedResult result;
        {
          // The script is copied, not taken out of the map, so it serves later runs too. A task
          // without a script gets a default result: status 10, no items and no errors.
          std::lock_guard lock(mutex_);
          made_.push_back(key);
          if (auto it = scripts_.find(key); it != scripts_.end())
            result = it->second;
        }
        return std::make_unique<ScriptedTask>(std::move(db), std::move(task), std::move(result));
      });
}

// The factory, disk-space source and services hold `this`, so they are cleared while the fixture
// still exists. The bulkhead is put back as it was, but the options are dropped and must be loaded
// again by the next Prepare.
void BackupJobFixture::Finish() {
  jobs::RuvBackupJob::SetTaskFactory(nullptr);
  jobs::RuvBackupJob::SetDiskSpaceSource(nullptr);
  jobs::EngineServices::Install({});
  jobs::EngineClock::Set(nullptr);
  host::RuvGlobals::BackupBulkhead = saved_bulkhead_;
  host::RuvGlobals::Options.reset();
}

google_test::FakeGoogle& BackupJobFixture::Fake() {
  // Created on demand, so tests on a local domain never start it. AddDomain looks at fake_ itself
  // for the same reason, since calling Fake() there would create it.
  if (!fake_) {
    fake_.emplace();
    fake_->UseFakeEndpoints();
  }
  return *fake_;
}

void BackupJobFixture::NewGoogleDomain() {
  google_test::FakeDomain made = Fake().NewDomain("run");
  domain_ = made.Name;
  info_ = catalogue::DomainInfo();
  info_.SetDomain(domain_);
  info_.AdminEmail = made.AdminEmail;
  info_.JwtJsonFile = domain_ + "/jwt.json";
  info_.IsAutoBackupNewUser = false;
}

void BackupJobFixture::NewLocalDomain() {
  // The process id separates test processes running at the same time, the counter separates names
  // within one process.
  static std::atomic<int32_t> counter{0};
  domain_ = "local-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".example";
  info_ = catalogue::DomainInfo();
  info_.SetDomain(domain_);
  info_.AdminEmail = "admin@" + domain_;
  info_.JwtJsonFile = domain_ + "/jwt.json";
  info_.IsAutoBackupNewUser = false;
}

void BackupJobFixture::AddDomain(bool write_key) {
  catalogue::DBDomains domains(Index().string(), kJobPassword);
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  // The new UID is kept in info_, where later updates of the stored domain look for it.
  info_.UID = domains.InsertDomain(info_);
  domains.CloseDB();
  ASSERT_GT(info_.UID, 0);
  if (!write_key)
    return;
  const fs::path key = Index() / info_.JwtJsonFile.value_or("");
  fs::create_directories(key.parent_path());
  // Without the fake server a minimal JSON text is enough for a file that can be read back.
  const std::string text = fake_ ? fake_->KeyJson() : std::string(R"({"type":"service_account"})");
  ASSERT_TRUE(storage::MirtFileHelper().MirtWriteJwtContentAsync(text, key.string()));
}

void BackupJobFixture::SelectUsers(const std::vector<std::string>& emails) {
  catalogue::DBDomainUsers users(Index().string(), domain_, kJobPassword);
  ASSERT_TRUE(users.OpenDB()) << users.LastErrorMsg();
  catalogue::BackupHistoryDomain history;
  backup::Backuper4UserOrg directory(info_, history, Fake().KeyJson(), {}, clock_);
  ASSERT_TRUE(directory.UpdateOrgAndUserAsync(users)) << directory.LastError().value_or("");
  // Every imported user is deselected first, so the listed ones end up as the only selection. Each
  // update must then hit exactly one row, which catches an e-mail that the directory did not bring
  // in.
  users.Update("BackupUser", "IsBackup = false", "_id > 0");
  for (const std::string& email : emails)
    ASSERT_EQ(users.UpdateEx("BackupUser", UserId(email), {{"IsBackup", true}}, "UserID"), 1)
        << email;
  users.CloseDB();
}

std::string BackupJobFixture::UserId(const std::string& email) {
  return Fake().User(email)["id"].get<std::string>();
}

void BackupJobFixture::Script(const std::string& email, google::GOOGLE_APP app,
                              ScriptedResult result) {
  std::lock_guard lock(mutex_);
  // A second script for the same key replaces the first, which lets a test change behaviour
  // between two runs.
  scripts_[email + "/" + google::GoogleAppName(app)] = std::move(result);
}

std::vector<std::string> BackupJobFixture::Made() {
  std::lock_guard lock(mutex_);
  return made_;
}

void BackupJobFixture::RunJob(std::stop_token stop) {
  jobs::RuvBackupJob job(domain_);
  job.ExecuteAsync(stop);
}

std::vector<catalogue::BackupHistoryDomain> BackupJobFixture::Runs() {
  catalogue::DBDomainBackup db(Index().string(), domain_, kJobPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  // Only page 1 is read, so the page size is raised far above what a test stores.
  db.RowsPerPage = 100000;
  std::vector<catalogue::BackupHistoryDomain> runs = db.GetDomainHistory("", {}, 1, "", false);
  db.CloseDB();
  return runs;
}

catalogue::BackupHistoryDomain BackupJobFixture::LastRun() {
  std::vector<catalogue::BackupHistoryDomain> runs = Runs();
  EXPECT_FALSE(runs.empty());
  if (runs.empty())
    return {};
  // The highest BID is searched for instead of relying on the order in which the history is
  // returned.
  catalogue::BackupHistoryDomain last = runs.front();
  for (const auto& run : runs) {
    if (run.BID > last.BID)
      last = run;
  }
  return last;
}

std::vector<catalogue::BackupHistoryDetail> BackupJobFixture::Details(int32_t bid) {
  catalogue::DBDomainBackup db(Index().string(), domain_, kJobPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  db.RowsPerPage = 100000;
  std::vector<catalogue::BackupHistoryDetail> rows = db.GetBackupDetails(bid, "", false, 1).Rows;
  db.CloseDB();
  return rows;
}

std::vector<catalogue::BackupHistoryError> BackupJobFixture::Errors(int32_t bid) {
  catalogue::DBDomainBackup db(Index().string(), domain_, kJobPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  db.RowsPerPage = 100000;
  std::vector<catalogue::BackupHistoryError> rows = db.GetBackupErrors(bid, 1).Rows;
  db.CloseDB();
  return rows;
}

std::optional<catalogue::BackupUser> BackupJobFixture::StoredUser(const std::string& email) {
  catalogue::DBDomainUsers users(Index().string(), domain_, kJobPassword);
  EXPECT_TRUE(users.OpenDB()) << users.LastErrorMsg();
  std::optional<catalogue::BackupUser> user = users.GetUserById(UserId(email));
  users.CloseDB();
  return user;
}

catalogue::DomainInfo BackupJobFixture::StoredDomain() {
  catalogue::DBDomains domains(Index().string(), kJobPassword);
  EXPECT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  std::optional<catalogue::DomainInfo> info = domains.GetDomainInfo(domain_);
  domains.CloseDB();
  EXPECT_TRUE(info.has_value());
  return info.value_or(catalogue::DomainInfo());
}

std::vector<int32_t> BackupJobFixture::StatusPushes() {
  std::lock_guard lock(mutex_);
  return pushes_;
}

std::vector<jobs::EmailNotificationRequest> BackupJobFixture::Alerts() {
  std::lock_guard lock(mutex_);
  return alerts_;
}

void BackupJobFixture::SetDiskSpace(host::DiskSpaceInformation space) {
  std::lock_guard lock(mutex_);
  space_ = space;
}

}  // namespace jobs_test
