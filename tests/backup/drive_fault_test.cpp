// Drive runs that meet a fault on one file (media refused, a body cut short, an upload refused by
// the storage), a revoked grant or a cancellation: the run must not end as a plain success, the
// file must leave the snapshot unstored (or be stored whole after a resumed download), the
// backup must stay restorable, and the next run without the fault must take the failed file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <stop_token>
#include <tuple>

#include "host/network_throttling.h"
#include "tests/backup/drive_backup_fixture.h"

namespace backup_test {
namespace drive_fault_test {

using nlohmann::json;
using Op = FaultyStorage::Operation;

class DriveFaultTest;

struct FaultCase {
  const char* name;
  // Sets the fault up for the file `victim` of the user.
  std::function<void(DriveFaultTest&, const std::string& email, const std::string& victim)> apply;
  // The victim is stored in the faulty run all the same (a resumed download).
  bool stored_anyway;
  // A text one of the My Drive run's error rows holds ("": none is asked for).
  const char* row;
};
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class DriveFaultTest : public ::testing::TestWithParam<std::tuple<FaultCase, bool>>,
                       public DriveBackupFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Prepare("Local")); }
  void TearDown() override {
    RemoveFaults();
    host::NetworkThrottling::Apply(host::ThrottlingSettings{}, 120);
    Finish();
  }

 public:
  // A rule on the victim's content requests.
  void MediaFault(const std::string& victim, const json& fault, int times) {
    fault_ids_.push_back(
        fake_.AddFault({{"match", {{"path", victim}, {"user", email_}, {"media", true}}},
                        {"times", times},
                        {"fault", fault}}));
  }
  // A stalled body ends by the network timeout, one second here.
  void StallFault(const std::string& victim, int times) {
    host::NetworkThrottling::Apply(host::ThrottlingSettings{}, 1);
    MediaFault(victim, {{"kind", "stall"}, {"after", 5000}}, times);
  }
  void StorageFault(const std::string& victim, bool metadata) {
    auto match = [victim, metadata](const std::string& name) {
      return name.find("/" + victim + "_") != std::string::npos &&
             name.ends_with(".json") == metadata;
    };
    storage_->AddFault(Op::SaveFile, match, FaultyStorage::Fault::ReturnFalse);
    storage_->AddFault(Op::SaveStream, match, FaultyStorage::Fault::Throw);
  }

  // Only this test's rules: others may act as the same administrator.
  void RemoveFaults() {
    for (int id : fault_ids_)
      fake_.RemoveFault(id);
    fault_ids_.clear();
  }

  std::string email_;
  std::vector<int> fault_ids_;
};

const FaultCase kCases[] = {
    {"Media503",
     [](auto& t, auto&, auto& v) {
       t.MediaFault(v, {{"kind", "error"}, {"status", 503}}, -1);
     },
     false, ""},
    {"Media403",
     [](auto& t, auto&, auto& v) {
       t.MediaFault(v, {{"kind", "error"}, {"status", 403}, {"reason", "forbidden"}}, -1);
     },
     false, ""},
    {"CutOnceResumed",
     [](auto& t, auto&, auto& v) {
       t.MediaFault(v, {{"kind", "cut"}, {"after", 5000}}, 1);
     },
     true, ""},
    {"CutForGood",
     [](auto& t, auto&, auto& v) {
       t.MediaFault(v, {{"kind", "cut"}, {"after", 5000}}, -1);
     },
     false, ""},
    {"StallOnceResumed", [](auto& t, auto&, auto& v) { t.StallFault(v, 1); }, true, ""},
    {"StallForGood", [](auto& t, auto&, auto& v) { t.StallFault(v, -1); }, false, ""},
    {"DataUploadRefused", [](auto& t, auto&, auto& v) { t.StorageFault(v, false); }, false,
     "Sync. to storage failed"},
    {"MetadataUploadRefused", [](auto& t, auto&, auto& v) { t.StorageFault(v, true); }, false,
     "meta data file to storage failed"},
};

TEST_P(DriveFaultTest, FailedFileLeavesTheSnapshotAndTheRerunTakesIt) {
  const FaultCase& c = std::get<0>(GetParam());
  const bool shared = std::get<1>(GetParam());
  const std::string victim = "victim" + std::to_string(::getpid()) + c.name + (shared ? "S" : "U");
  const json files =
      json::array({{{"name", "fine.txt"}, {"content", "fine"}},
                   {{"id", victim}, {"name", "victim.bin"}, {"contentSize", 40000}}});
  // The user the fault rules are scoped to: the one the task acts as.
  std::string drive;
  if (shared) {
    drive = NewSharedDrive(files);
    email_ = fake_.AdminEmail();
  } else {
    email_ = NewDriveUser(files);
  }
  auto run = [&]() -> std::unique_ptr<backup::BackuperBase> {
    if (shared)
      return RunShared(drive);
    return RunDrive(email_);
  };
  auto newest = [&] { return shared ? NewestSharedIds(drive) : NewestIds(email_); };
  auto check = [&] { return shared ? CheckShared(drive) : CheckDrive(email_); };

  c.apply(*this, email_, victim);
  auto task = run();
  // Only the faulty run needs a stall's short network timeout: under load, the checks below may
  // wait on the fake longer than that.
  host::NetworkThrottling::Apply(host::ThrottlingSettings{}, 120);
  if (c.stored_anyway) {
    EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
    EXPECT_TRUE(newest().count(victim));
  } else {
    EXPECT_EQ(task->Status(), 15) << Joined(Messages(*task));
    EXPECT_TRUE(HasMessage(*task, victim)) << Joined(Messages(*task));
    // The shared drive's rows keep only the item's "#" and id.
    if (*c.row && !shared) {
      EXPECT_TRUE(HasMessage(*task, c.row)) << Joined(Messages(*task));
    }
    EXPECT_FALSE(newest().count(victim));
  }
  std::vector<std::string> faults = check();
  EXPECT_TRUE(faults.empty()) << Joined(faults);

  RemoveFaults();
  storage_->ClearFaults();
  auto rerun = run();
  EXPECT_EQ(rerun->Status(), 10) << Joined(Messages(*rerun));
  EXPECT_TRUE(newest().count(victim));
  bool taken = false;
  for (const std::string& name : SavedObjects())
    taken = taken || name.find("/" + victim + "_") != std::string::npos;
  EXPECT_EQ(taken, !c.stored_anyway) << Joined(SavedObjects());
  faults = check();
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

INSTANTIATE_TEST_SUITE_P(Table, DriveFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "SharedDrive" : "MyDrive");
                         });

class DriveRunFaultTest : public ::testing::Test, public DriveBackupFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Prepare("Local")); }
  void TearDown() override { Finish(); }
};

// A revoked grant fails the run as a whole; the next run with the grant back stores everything.
TEST_F(DriveRunFaultTest, RevokedGrantFailsTheRun) {
  const std::string email = NewDriveUser(json::array({{{"name", "a.txt"}, {"content", "a"}}}));
  int rule = fake_.AddFault({{"match", {{"path", "^/token$"}, {"user", email}}},
                             {"times", -1},
                             {"fault", {{"kind", "oauthError"}, {"status", 400}}}});
  auto task = RunDrive(email);
  EXPECT_EQ(task->Status(), 20) << Joined(Messages(*task));
  fake_.RemoveFault(rule);
  auto rerun = RunDrive(email);
  EXPECT_EQ(rerun->Status(), 10) << Joined(Messages(*rerun));
  std::vector<std::string> faults = CheckDrive(email);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// A run cancelled while it uploads keeps no snapshot that lists an unstored file; the next run
// completes the backup.
TEST_F(DriveRunFaultTest, CancelledRunThenRerun) {
  const std::string email = NewDriveUser(json::array({{{"name", "first.txt"}, {"content", "1"}}}));
  ASSERT_EQ(RunDrive(email)->Status(), 10);
  json files = json::array();
  for (int i = 0; i < 12; ++i)
    files.push_back({{"name", "f" + std::to_string(i) + ".bin"}, {"contentSize", 3000 + i}});
  const std::vector<std::string> ids = fake_.AddDriveFiles(email, files);
  std::stop_source stop;
  OnSave([&](const std::string& name) {
    if (!name.ends_with(".db9") && !name.ends_with(".cfg"))
      stop.request_stop();
  });
  auto task = RunDrive(email, false, {}, stop.get_token());
  OnSave({});
  EXPECT_NE(task->Status(), 10) << Joined(Messages(*task));
  std::vector<std::string> faults = CheckDrive(email);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
  auto rerun = RunDrive(email);
  EXPECT_EQ(rerun->Status(), 10) << Joined(Messages(*rerun));
  const std::set<std::string> newest = NewestIds(email);
  for (const std::string& id : ids)
    EXPECT_TRUE(newest.count(id)) << id;
  faults = CheckDrive(email);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

}  // namespace drive_fault_test
}  // namespace backup_test
