// The start-up settlement of restores a kill interrupted, apart from any application: which
// journals it reads, what it leaves for the repair, what it fails as unsettled, and that the
// task's temporary files and journal never outlive it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "catalogue/db_domain_restore.h"
#include "restore/restore_journal.h"
#include "restore/restore_settlement.h"
#include "restore/restore_texts.h"
#include "tests/restore/restore_fixture.h"

namespace restore_test {
namespace {

namespace fs = std::filesystem;
using catalogue::BackupRestoreStatus;
using catalogue::RestoreLog;
using catalogue::RestoreStatus;

class RestoreSettlementTest : public ::testing::Test, public RestoreFixture {
 protected:
  void SetUp() override {
    PrepareRestore();
    NewGoogleDomain();
    AddDomain();
    user_ = Fake().NewUser(nlohmann::json::object(), "cara", Domain());
    SelectUsers({user_});
    temp_ = Index() / "restore-temp";
    fs::create_directories(temp_);
  }
  void TearDown() override { FinishRestore(); }

  // A task of `app` left as a kill leaves it: status 5, one row Suceeded, two in flight, one
  // pending; its journal and one temporary file of its own beside one of another task.
  catalogue::RestoreJobDomain Interrupted(google::GOOGLE_APP app, const std::string& container) {
    catalogue::RestoreJobDomain task = QueueUserTask(app, user_, user_, All(1));
    catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
    EXPECT_TRUE(db.OpenDB());
    EXPECT_EQ(
        db.UpdateJob(task.TID, {{"Status", catalogue::FieldEnum(BackupRestoreStatus::Processing)},
                                {"StartAt", catalogue::DateTime::Now()},
                                {"TotalFiles", 4}}),
        1);
    std::vector<RestoreLog> rows(4);
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].TID = task.TID;
      rows[i].ItemId = "item-" + std::to_string(i);
      rows[i].ItemDesc = "Item " + std::to_string(i);
      rows[i].ErrorMsg = std::string();
    }
    rows[0].Status = RestoreStatus::Suceeded;
    rows[1].ErrorMsg = rows[2].ErrorMsg = std::string(restore::kInFlightText);
    EXPECT_EQ(db.InsertRestoreLogs(rows).size(), 4u);
    db.CloseDB();
    restore::RestoreJournal journal;
    journal.TID = task.TID;
    journal.ContainerId = container;
    journal.TempFolder = temp_.string();
    journal.Write(Index().string(), Domain());
    std::ofstream(temp_ / ("R" + Tid(task.TID) + "-0a1b2c3d.tmp")) << "partial";
    std::ofstream(temp_ / "R9999-0a1b2c3d.tmp") << "another task's";
    return task;
  }

  static std::string Tid(int32_t tid) {
    std::string text = std::to_string(tid);
    return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
  }

  int32_t Repair() {
    catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
    EXPECT_TRUE(db.OpenDB());
    const int32_t repaired = db.FixInterruptedRestoreJobs();
    db.CloseDB();
    return repaired;
  }

  std::string user_;
  fs::path temp_;
};

TEST_F(RestoreSettlementTest, RowsThatCannotBeSettledSaySoAndThePendingOnesGoToTheRepair) {
  // No restorer can look into the container of an application it does not know.
  const catalogue::RestoreJobDomain task =
      Interrupted(static_cast<google::GOOGLE_APP>(100), "container-1");
  restore::SettleInterruptedRestores(Domain(), {});

  std::vector<RestoreLog> rows = Rows(task.TID);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Status, RestoreStatus::Suceeded);
  for (int i : {1, 2}) {
    EXPECT_EQ(rows[i].Status, RestoreStatus::Failed);
    EXPECT_EQ(rows[i].ErrorMsg.value_or(""), restore::kUnsettledText);
  }
  EXPECT_EQ(rows[3].Status, RestoreStatus::Pending);
  EXPECT_FALSE(fs::exists(restore::RestoreJournal::PathFor(Index().string(), Domain(), task.TID)));
  EXPECT_FALSE(fs::exists(temp_ / ("R" + Tid(task.TID) + "-0a1b2c3d.tmp")));
  EXPECT_TRUE(fs::exists(temp_ / "R9999-0a1b2c3d.tmp")) << "another task's file stays";

  EXPECT_EQ(Repair(), 1);
  rows = Rows(task.TID);
  EXPECT_EQ(rows[3].Status, RestoreStatus::Failed);
  EXPECT_EQ(rows[3].ErrorMsg.value_or(""), catalogue::DBDomainRestore::kInterruptedMessage);
  const catalogue::RestoreJobDomain stored = StoredTask(task.TID);
  EXPECT_EQ(stored.DoneFiles, 1);
  EXPECT_EQ(stored.TotalError(), 3);
}

TEST_F(RestoreSettlementTest, ATaskThatRecordedNoContainerHasNothingOfItsOwnInGoogle) {
  const catalogue::RestoreJobDomain task = Interrupted(google::GOOGLE_APP::TASKS, "");
  restore::SettleInterruptedRestores(Domain(), {});
  const std::vector<RestoreLog> rows = Rows(task.TID);
  EXPECT_EQ(rows[1].ErrorMsg.value_or(""), restore::kUnsettledText);
  EXPECT_FALSE(fs::exists(restore::RestoreJournal::PathFor(Index().string(), Domain(), task.TID)));
}

TEST_F(RestoreSettlementTest, JournalsOfFinishedTasksAndUnreadableJournalsAreOnlyRemoved) {
  catalogue::RestoreJobDomain task = Interrupted(google::GOOGLE_APP::TASKS, "list-1");
  catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
  ASSERT_TRUE(db.OpenDB());
  ASSERT_EQ(
      db.UpdateJob(task.TID, {{"Status", catalogue::FieldEnum(BackupRestoreStatus::Success)}}), 1);
  db.CloseDB();
  const fs::path broken = restore::RestoreJournal::PathFor(Index().string(), Domain(), 4040);
  std::ofstream(broken) << "{not json";
  restore::SettleInterruptedRestores(Domain(), {});
  EXPECT_EQ(Rows(task.TID)[1].ErrorMsg.value_or(""), restore::kInFlightText);
  EXPECT_FALSE(fs::exists(broken));
  EXPECT_FALSE(fs::exists(restore::RestoreJournal::PathFor(Index().string(), Domain(), task.TID)));
  EXPECT_FALSE(fs::exists(temp_ / ("R" + Tid(task.TID) + "-0a1b2c3d.tmp")));
}

TEST_F(RestoreSettlementTest, ADomainWithoutJournalsIsLeftAlone) {
  catalogue::RestoreJobDomain task = QueueUserTask(google::GOOGLE_APP::TASKS, user_, user_, All(1));
  restore::SettleInterruptedRestores(Domain(), {});
  restore::SettleInterruptedRestores("no-such-domain.example", {});
  EXPECT_EQ(StoredTask(task.TID).Status, BackupRestoreStatus::Pending);
}

}  // namespace
}  // namespace restore_test
