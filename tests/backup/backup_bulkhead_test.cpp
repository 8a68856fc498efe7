// Backup tasks submitted through the process-wide bulkhead with BackupThreads 2: four Drive and
// two shared-drive tasks must all finish, since their transfers run in windows of their own and
// never wait for a place in the bulkhead that the waiting tasks hold.
#include <gtest/gtest.h>

#include <future>

#include "host/bulkhead.h"
#include "tests/backup/drive_backup_fixture.h"

namespace backup_test {
namespace backup_bulkhead_test {

using nlohmann::json;

class BackupBulkheadTest : public ::testing::Test, public DriveBackupFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Prepare("Local"));
    host::RuvGlobals::Options->AppOption()->BackupThreads = 2;
    saved_ = host::RuvGlobals::BackupBulkhead;
    host::RuvGlobals::BackupBulkhead = std::make_shared<host::Bulkhead>(2);
  }
  void TearDown() override {
    host::RuvGlobals::BackupBulkhead = saved_;
    Finish();
  }
  static json Files(int count) {
    json files = json::array();
    for (int i = 0; i < count; ++i)
      files.push_back({{"name", "f" + std::to_string(i) + ".bin"}, {"contentSize", 1500 + 31 * i}});
    return files;
  }

  std::shared_ptr<host::Bulkhead> saved_;
};

TEST_F(BackupBulkheadTest, SixTasksOnTwoPlacesFinish) {
  std::vector<std::string> users;
  std::vector<std::string> drives;
  std::vector<std::unique_ptr<backup::BackuperBase>> tasks;
  for (int i = 0; i < 4; ++i) {
    users.push_back(NewDriveUser(Files(12)));
    tasks.push_back(DriveTask(users.back()));
  }
  for (int i = 0; i < 2; ++i) {
    drives.push_back(NewSharedDrive(Files(12)));
    tasks.push_back(SharedTask(drives.back()));
  }
  std::shared_ptr<host::Bulkhead> bulkhead = host::RuvGlobals::BackupBulkhead;
  std::vector<std::future<void>> runs;
  for (auto& task : tasks) {
    backup::BackuperBase* one = task.get();
    runs.push_back(std::async(std::launch::async, [bulkhead, one] {
      bulkhead->Execute([one] { one->StartBackupAsync({}); });
    }));
  }
  // A guard against a hang, not a time limit: a deadlock would never end.
  for (auto& run : runs)
    ASSERT_EQ(run.wait_for(std::chrono::minutes(10)), std::future_status::ready) << "deadlock";
  for (auto& task : tasks)
    EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
  for (const std::string& email : users) {
    std::vector<std::string> faults = CheckDrive(email);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
  }
  for (const std::string& drive : drives) {
    std::vector<std::string> faults = CheckShared(drive);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
  }
}

}  // namespace backup_bulkhead_test
}  // namespace backup_test
