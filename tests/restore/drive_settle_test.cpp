// A Drive restore a kill interrupted while uploads were on their way: at the next start its rows
// in flight are settled against the folders it made, so that what landed counts once and what
// did not is left for the repair.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/db_domain_restore.h"
#include "jobs/engine_clock.h"
#include "restore/restore_journal.h"
#include "restore/restore_settlement.h"
#include "restore/restore_texts.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/restore/drive_restore_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace restore_test {
namespace {

namespace fs = std::filesystem;
using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using nlohmann::json;

class DriveSettleTest : public ::testing::Test, public DriveRestoreFixture {
 protected:
  void SetUp() override { PrepareDrive(); }
  void TearDown() override { FinishRestore(); }
};

TEST_F(DriveSettleTest, RowsInFlightAreSettledByWhatTheirFoldersHold) {
  const std::string user = NewDriveUser(
      "hal", json::array({{{"name", "same.txt"}, {"mimeType", "text/plain"}, {"content", "one"}},
                          {{"name", "same.txt"}, {"mimeType", "text/plain"}, {"content", "two"}},
                          {{"name", "gone.txt"}, {"mimeType", "text/plain"}, {"content", "x"}},
                          {{"name", "kept.txt"}, {"mimeType", "text/plain"}, {"content", "y"}}}));
  BackUp({user});
  ClearWritten();
  const catalogue::RestoreJobDomain task =
      QueueDrive(user, user, Snapshot(UserId(user), google::GOOGLE_APP::DRIVES));
  RunRestore(task);
  const json written = Fake().Admin("GET", "written?user=" + user)["entries"];
  ASSERT_EQ(written.size(), 5u);
  std::map<std::string, std::vector<std::string>> ids;  // by name
  for (const json& entry : written)
    ids[entry["body"].value("name", "")].push_back(entry.value("id", ""));

  // The state a kill leaves: the task running, rows on their way, one item never landed (its
  // copy is gone), one of two namesakes landed.
  std::vector<RestoreLog> rows = Rows(task.TID);
  ASSERT_EQ(rows.size(), 5u);
  catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
  ASSERT_TRUE(db.OpenDB());
  ASSERT_EQ(
      db.UpdateJob(task.TID,
                   {{"Status", catalogue::FieldEnum(catalogue::BackupRestoreStatus::Processing)}}),
      1);
  std::vector<RestoreLog> doctored;
  std::string same_id;
  for (RestoreLog row : rows) {
    const std::string name = row.ItemDesc.value_or("");
    if (name == "Restored" || name == "kept.txt")
      continue;
    row.Status = RestoreStatus::Pending;
    row.ErrorMsg = std::string(restore::kInFlightText);
    doctored.push_back(row);
  }
  ASSERT_EQ(db.UpdateRestoreLogs(doctored), 3);
  db.CloseDB();
  ASSERT_TRUE(Fake().DeleteDriveFile(user, ids["gone.txt"].at(0)));
  // Both namesakes landed in the run; take one away.
  ASSERT_TRUE(Fake().DeleteDriveFile(user, ids["same.txt"].at(0)));
  restore::RestoreJournal journal;
  journal.TID = task.TID;
  journal.ContainerId = ids["Restored"].at(0);
  journal.Write(Index().string(), Domain());

  test_support::SysLogCapture log;
  // The settlement's time limit runs on the engine clock: a virtual one that never moves here.
  std::shared_ptr<google::Clock> engine = jobs::EngineClock::Shared();
  jobs::EngineClock::Set(std::make_shared<jobs_test::VirtualClock>());
  restore::SettleInterruptedRestores(Domain(), {});
  jobs::EngineClock::Set(engine);
  SCOPED_TRACE(log.Text());
  std::map<std::string, std::vector<RestoreLog>> after;
  for (const RestoreLog& row : Rows(task.TID))
    after[row.ItemDesc.value_or("")].push_back(row);
  EXPECT_EQ(after["kept.txt"][0].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(after["gone.txt"][0].Status, RestoreStatus::Pending);
  ASSERT_EQ(after["same.txt"].size(), 2u);
  EXPECT_EQ(after["same.txt"][0].Status, RestoreStatus::Suceeded);
  EXPECT_EQ(after["same.txt"][0].ErrorMsg.value_or(""), "success");
  EXPECT_EQ(after["same.txt"][1].Status, RestoreStatus::Pending);
  EXPECT_FALSE(fs::exists(restore::RestoreJournal::PathFor(Index().string(), Domain(), task.TID)));
}

}  // namespace
}  // namespace restore_test
