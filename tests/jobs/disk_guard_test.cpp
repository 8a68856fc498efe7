// The disk-space guard of a backup run: the exact byte thresholds for suspending and for the
// storage alert, and what a run short of space leaves: a failed row with the reason and its
// error row, no stopped schedule, and a low-disk-space warning that the next good check clears.
#include <gtest/gtest.h>

#include "catalogue/ruv_key_val_storage.h"
#include "globals/ruv_globals_catalogue.h"
#include "jobs/command_queue.h"
#include "jobs/ruv_backup_job.h"
#include "jobs/ruv_data_gate.h"
#include "tests/jobs/backup_job_fixture.h"

namespace jobs_test {
namespace disk_guard_test {

constexpr int64_t kPlenty = int64_t{1} << 39;
constexpr int64_t kTotal = int64_t{1} << 40;
constexpr char kNoKey[] = "Google credential file lost";

std::string Warning() {
  return host::RuvGlobalsCatalogue::KeyValStorage().Get<std::string>(
      catalogue::RuvVariables::LowDiskSpaceWarning, "");
}

class DiskSpaceGuardTest : public ::testing::Test, public BackupJobFixture {
 protected:
  void SetUp() override {
    Prepare();
    jobs::CommandQueue::Clear();
    NewLocalDomain();
    // Without a key a run that passes the guard stops at once, before any call to Google.
    AddDomain(/*write_key=*/false);
  }
  void TearDown() override {
    jobs::CommandQueue::Clear();
    host::RuvGlobalsCatalogue::KeyValStorage().Del(
        catalogue::RuvKeyValStorage::BuildKey(catalogue::RuvVariables::LowDiskSpaceWarning, ""));
    Finish();
  }
  static host::DiskSpaceInformation Space(int64_t index_free, int64_t storage_free) {
    host::DiskSpaceInformation space;
    space.IndexTotal = kTotal;
    space.IndexFree = index_free;
    space.StorageTotal = storage_free < 0 ? -1 : kTotal;
    space.StorageFree = storage_free;
    return space;
  }
};

TEST_F(DiskSpaceGuardTest, ThresholdsAreExactBytes) {
  struct Case {
    int64_t index_free;
    int64_t storage_free;
    const char* status;  // the run's text: the suspension reason, else the next step's failure
    std::vector<std::pair<std::string, std::string>> alerts;  // kind, level
  };
  const Case cases[] = {
      {10'485'760, kPlenty, kNoKey, {{"index", "warning"}}},
      {10'485'759,
       kPlenty,
       "Out of disk space(<10.0 MB) for Data Index Path, backup job suspended",
       {{"index", "critical"}}},
      {kPlenty, 15'728'640, kNoKey, {{"data", "warning"}}},
      {kPlenty,
       15'728'639,
       "Running out of Data Storage space(<15.0 MB), backup job suspended",
       {{"data", "critical"}}},
      {52'428'800, 52'428'800, kNoKey, {}},
      {52'428'799, kPlenty, kNoKey, {{"index", "warning"}}},
      {kPlenty, 52'428'799, kNoKey, {{"data", "warning"}}},
      {5'242'880,
       20'971'520,
       "Out of disk space(<5.0 MB) for Data Index Path, backup job suspended",
       {{"index", "critical"}, {"data", "warning"}}},
      {1'000,
       1'000,
       "Data Index and Data Storage are out of space, backup job suspended",
       {{"index", "critical"}, {"data", "critical"}}},
      {kPlenty, -1, kNoKey, {}},
      {-1, kPlenty, kNoKey, {}},
      {0,
       kPlenty,
       "Out of disk space(<0 Byte) for Data Index Path, backup job suspended",
       {{"index", "critical"}}},
  };
  size_t alerts_before = 0;
  for (const Case& c : cases) {
    const std::string what =
        std::to_string(c.index_free) + " index, " + std::to_string(c.storage_free) + " storage";
    SetDiskSpace(Space(c.index_free, c.storage_free));
    RunJob();
    const catalogue::BackupHistoryDomain run = LastRun();
    EXPECT_EQ(run.Status, catalogue::BackupRestoreStatus::Failed) << what;
    EXPECT_EQ(run.StatusMsg.value_or(""), c.status) << what;

    std::vector<jobs::EmailNotificationRequest> alerts = Alerts();
    ASSERT_EQ(alerts.size(), alerts_before + (c.alerts.empty() ? 0 : 1)) << what;
    if (c.alerts.empty())
      continue;
    alerts_before = alerts.size();
    const jobs::EmailNotificationRequest& alert = alerts.back();
    EXPECT_EQ(alert.ReportType, "storage_alert") << what;
    ASSERT_TRUE(alert.Alert.has_value()) << what;
    EXPECT_EQ(alert.Alert->BackupSuspended, std::string(c.status) != kNoKey) << what;
    std::vector<std::pair<std::string, std::string>> lines;
    for (const jobs::EmailStorageReport& line : alert.Alert->Storage)
      lines.emplace_back(line.Kind, line.Level.value_or(""));
    EXPECT_EQ(lines, c.alerts) << what;
  }
}

TEST_F(DiskSpaceGuardTest, AShortRunFailsWithItsReasonAndTheNextGoodCheckClearsTheWarning) {
  const std::string reason = "Out of disk space(<5.0 MB) for Data Index Path, backup job suspended";
  SetDiskSpace(Space(5'242'880, 20'971'520));
  RunJob();

  const catalogue::BackupHistoryDomain run = LastRun();
  EXPECT_EQ(run.Status, catalogue::BackupRestoreStatus::Failed);
  EXPECT_EQ(run.StatusMsg.value_or(""), reason);
  EXPECT_EQ(run.ErrorCount, 1);
  const std::vector<catalogue::BackupHistoryError> errors = Errors(run.BID);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].AppName.value_or(""), "SYSTEM");
  EXPECT_EQ(errors[0].UserType.value_or(""), "system");
  EXPECT_EQ(errors[0].UserEmail.value_or(""), AdminEmail());
  EXPECT_EQ(errors[0].Message.value_or(""), reason);
  EXPECT_EQ(StatusPushes(), std::vector<int32_t>{20});
  // The schedule is left as it is: the next run checks again.
  EXPECT_FALSE(jobs::CommandQueue::TryTake().has_value());
  EXPECT_EQ(Warning(), reason);

  SetDiskSpace(Space(kPlenty, kPlenty));
  RunJob();
  EXPECT_EQ(LastRun().StatusMsg.value_or(""), kNoKey);
  EXPECT_EQ(Warning(), "");
  EXPECT_EQ(Runs().size(), 2u);
}

TEST_F(DiskSpaceGuardTest, AFailingGuardEndsTheRunWithItsErrorAndLeavesNoRow) {
  jobs::RuvBackupJob::SetDiskSpaceSource(
      []() -> host::DiskSpaceInformation { throw std::runtime_error("no statvfs here"); });
  EXPECT_THROW(RunJob(), std::runtime_error);
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(StatusPushes().empty());
  EXPECT_EQ(jobs::RuvDataGate::ActiveDataJobs(), 0);
}

}  // namespace disk_guard_test
}  // namespace jobs_test
