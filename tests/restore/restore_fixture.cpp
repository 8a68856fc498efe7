#include "tests/restore/restore_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "catalogue/db_domain_restore.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_backup_job.h"
#include "restore/restore_base.h"
#include "restore/ruv_restore_job.h"
#include "tests/backup/backup_storage_kinds.h"

namespace restore_test {

void RestoreFixture::PrepareRestore(const std::string& kind) {
  std::optional<host::StorageOptions> options =
      backup_test::BackupStorageOptions(kind, Index().string(), Data().string());
  ASSERT_TRUE(options) << kind << " is not available";
  Prepare(/*threads=*/4, options, std::make_shared<google_test::FakeClock>());
  jobs::RuvBackupJob::SetTaskFactory(nullptr);
  jobs::EngineServices services = jobs::EngineServices::Current();
  services.refresh_recent_histories = [refreshes = refreshes_](const std::string&) {
    ++*refreshes;
  };
  jobs::EngineServices::Install(std::move(services));
  retry_clock_ = std::make_shared<google_test::FakeClock>();
  restore::RestoreBase::SetRetryClockForTests(retry_clock_);
}

void RestoreFixture::FinishRestore() {
  restore::RestoreBase::SetRetryClockForTests(nullptr);
  Finish();
}

uint32_t RestoreFixture::UniqueSeed() {
  static std::atomic<uint32_t> counter{0};
  return static_cast<uint32_t>(::getpid()) * 64 + (++counter % 64);
}

std::vector<std::string> RestoreFixture::BackUpNewDomain(uint32_t seed, nlohmann::json options) {
  NewGoogleDomain();
  AddDomain();
  options["domain"] = Domain();
  std::vector<std::string> users;
  for (const nlohmann::json& user : Fake().GenerateDomain(seed, options))
    users.push_back(user["primaryEmail"].get<std::string>());
  SelectUsers(users);
  RunJob();
  return users;
}

void RestoreFixture::BackUpAgain() {
  RunJob();
}

int32_t RestoreFixture::LatestSnapshot(const std::string& owner_id, google::GOOGLE_APP app) {
  if (app == google::GOOGLE_APP::SHAREDDRIVES) {
    catalogue::DBTeamSnapshotLogs logs(Index().string(), Domain(), owner_id,
                                       jobs_test::kJobPassword);
    EXPECT_TRUE(logs.OpenDB()) << logs.LastErrorMsg();
    const int32_t id = logs.GetLastSnapshotLogID();
    logs.CloseDB();
    return id;
  }
  catalogue::DBUserSnapshotLogs logs(Index().string(), Domain(), owner_id, app,
                                     jobs_test::kJobPassword);
  EXPECT_TRUE(logs.OpenDB()) << logs.LastErrorMsg();
  const int32_t id = logs.GetLastSnapshotLogID();
  logs.CloseDB();
  return id;
}

catalogue::RestoreJobDomain RestoreFixture::QueueTask(google::GOOGLE_APP app,
                                                      catalogue::RestoreFrom from,
                                                      catalogue::RestoreTo to,
                                                      catalogue::RestoreSelection selection) {
  catalogue::RestoreJobDomain task;
  task.App = app;
  task.TaskJson = catalogue::RestoreTask{std::move(from), std::move(to), std::move(selection)};
  task.CreatedAt = catalogue::DateTime::Now();
  catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  EXPECT_GT(db.InsertRestoreTask(task), 0) << db.LastErrorMsg();
  db.CloseDB();
  return task;
}

catalogue::RestoreJobDomain RestoreFixture::QueueUserTask(google::GOOGLE_APP app,
                                                          const std::string& from_email,
                                                          const std::string& to_email,
                                                          catalogue::RestoreSelection selection,
                                                          const std::string& target_name) {
  catalogue::RestoreFrom from;
  from.Domain = Domain();
  from.UserId = UserId(from_email);
  catalogue::RestoreTo to;
  to.Domain = Domain();
  to.UserId = UserId(to_email);
  to.TargetFolderName = target_name;
  return QueueTask(app, std::move(from), std::move(to), std::move(selection));
}

catalogue::RestoreSelection RestoreFixture::All(int32_t snapshot_id) {
  catalogue::RestoreSelection selection;
  selection.SnapshotId = snapshot_id;
  selection.IsAll = true;
  return selection;
}

catalogue::RestoreJobDomain RestoreFixture::RunRestore(const catalogue::RestoreJobDomain& task,
                                                       std::stop_token stop) {
  {
    restore::RuvRestoreJob job(Domain(), task);
    job.ExecuteAsync(stop);
  }
  return StoredTask(task.TID);
}

catalogue::RestoreJobDomain RestoreFixture::StoredTask(int32_t tid) {
  catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::optional<catalogue::RestoreJobDomain> task = db.GetRestoreJob(tid);
  db.CloseDB();
  EXPECT_TRUE(task) << "restore task #" << tid << " is not stored";
  return task.value_or(catalogue::RestoreJobDomain());
}

std::vector<catalogue::RestoreLog> RestoreFixture::Rows(int32_t tid) {
  catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
  EXPECT_TRUE(db.OpenDB()) << db.LastErrorMsg();
  std::vector<catalogue::RestoreLog> rows = db.GetAllRestoreLogs(tid);
  db.CloseDB();
  return rows;
}

}  // namespace restore_test
