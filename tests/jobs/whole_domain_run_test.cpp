// A whole backup run of a generated domain on the fake Google server with the real tasks, on
// each backup storage: three users and a shared drive, one user's Gmail refused by a fault
// rule. The run must record every detail with its own status, the run as a partial success, the
// counts and sizes as the sums of the details, and the usage of users, drive and domain.
#include <gtest/gtest.h>

#include <unistd.h>

#include "catalogue/db_domain_teamdrive.h"
#include "jobs/ruv_backup_job.h"
#include "tests/backup/backup_storage_kinds.h"
#include "tests/jobs/backup_job_fixture.h"

namespace jobs_test {
namespace whole_domain_run_test {

using catalogue::BackupHistoryDetail;
using catalogue::BackupRestoreStatus;
using nlohmann::json;

// Runs one complete backup job per available storage, then checks that the records it leaves agree
// with each other. The domain, its users, the shared drive and the fault rule must all be in place
// before RunJob. After it, the test reads the run's row, its details and error rows, and the
// stored usage, and compares sums rather than fixed sizes. The test parameter is the storage name,
// from which SetUp builds the options.
class WholeDomainRunTest : public ::testing::TestWithParam<std::string>, public BackupJobFixture {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running on a fixture that was not prepared.
    std::optional<host::StorageOptions> options =
        backup_test::BackupStorageOptions(GetParam(), Index().string(), Data().string());
    ASSERT_TRUE(options) << GetParam() << " is not available";
    Prepare(/*threads=*/4, options, std::make_shared<google_test::FakeClock>());
    // Comes last in SetUp, so that no task factory is in force when the job starts and the real
    // tasks run.
    jobs::RuvBackupJob::SetTaskFactory(nullptr);
  }
  void TearDown() override { Finish(); }
};

TEST_P(WholeDomainRunTest, ThreeUsersAndASharedDriveWithOneMailboxRefused) {
  NewGoogleDomain();
  // Set before AddDomain. Only users are selected further down; no call there selects the drive.
  Info().IsAutoBackupSharedDrive = true;
  AddDomain();
  // A seed of its own per process and storage, so that no two runs share a user id.
  const uint32_t seed = static_cast<uint32_t>(::getpid()) * 16 + 5 + (GetParam() == "S3" ? 1 : 0);
  // For process 1000 the seed is 16005, and 16006 on S3.
  const std::vector<json> generated = Fake().GenerateDomain(seed, {{"users", 3},
                                                                   {"messagesPerUser", 6},
                                                                   {"eventsPerUser", 4},
                                                                   {"contactsPerUser", 3},
                                                                   {"tasksPerUser", 3},
                                                                   {"filesPerUser", 3},
                                                                   {"fileSizeMin", 1000},
                                                                   {"fileSizeMax", 4000},
                                                                   {"domain", Domain()}});
  // Fatal, because the users are indexed by position from here on.
  ASSERT_EQ(generated.size(), 3u);
  std::vector<std::string> users;
  for (const json& user : generated)
    users.push_back(user["primaryEmail"].get<std::string>());
  // One file has literal text, the other 5000 generated bytes. The drive's name, "Team", is the
  // key under which its detail is found later.
  const std::string drive_id = Fake().NewSharedDrive(
      {{AdminEmail(), "organizer"}},
      json::array({{{"name", "plan.txt"}, {"content", "the plan"}},
                   {{"name", "data.bin"}, {"contentSize", 5000}, {"contentSeed", "whole"}}}),
      "Team");
  SelectUsers(users);
  // Matches only Gmail paths of the first user, so that user's Drive is still backed up, as the
  // usage check below expects.
  const int fault = Fake().AddFault({{"match", {{"path", "^/gmail/"}, {"user", users[0]}}},
                                     {"times", -1},
                                     {"fault", {{"kind", "error"}, {"preset", "backend"}}}});
  RunJob();
  Fake().RemoveFault(fault);

  const catalogue::BackupHistoryDomain row = LastRun();
  // One refused mailbox is enough to turn the whole run into a partial success.
  EXPECT_EQ(row.Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(row.StatusMsg.value_or(""), "Partial success");
  EXPECT_EQ(row.UserCount, 3);
  // The user with errors still counts as done; only the status and the error count show the
  // trouble.
  EXPECT_EQ(row.DoneUserCount, 3);
  EXPECT_EQ(row.TeamDriveCount, 1);
  EXPECT_EQ(row.DoneTeamDriveCount, 1);

  std::map<std::string, BackupHistoryDetail> details;
  for (const BackupHistoryDetail& detail : Details(row.BID))
    details.emplace(detail.UserEmail.value_or(""), detail);
  // Three users and one drive. Checked first because operator[] on the map would quietly add an
  // empty detail for a missing key.
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[users[0]].Status, BackupRestoreStatus::FinishedWithErrors);
  EXPECT_EQ(details[users[0]].MailCount, 0);
  EXPECT_GT(details[users[0]].ErrorCount, 0);
  // Starts at 1, since users[0] is the one with the refused mailbox.
  for (size_t i = 1; i < users.size(); ++i) {
    const BackupHistoryDetail& detail = details[users[i]];
    EXPECT_EQ(detail.Status, BackupRestoreStatus::Success) << users[i];
    EXPECT_EQ(detail.StatusMsg.value_or(""), "Success") << users[i];
    // The mail count must match the generator's own number exactly; the other kinds only have to
    // be above zero.
    EXPECT_EQ(detail.MailCount, generated[i]["messages"].get<int32_t>()) << users[i];
    EXPECT_GT(detail.MailTotalSize, 0) << users[i];
    EXPECT_GT(detail.CalendarCount, 0) << users[i];
    EXPECT_GT(detail.ContactCount, 0) << users[i];
    EXPECT_GT(detail.TaskCount, 0) << users[i];
    EXPECT_GT(detail.DriveFileCount, 0) << users[i];
    EXPECT_EQ(detail.ErrorCount, 0) << users[i];
  }
  const BackupHistoryDetail& team = details["Team"];
  EXPECT_EQ(team.Status, BackupRestoreStatus::Success);
  EXPECT_EQ(team.RelatedID.value_or(""), drive_id);
  EXPECT_GT(team.DriveFileCount, 0);
  // With a single shared drive, the run's drive totals equal that one detail.
  EXPECT_EQ(row.TeamDriveFileCount, team.DriveFileCount);
  EXPECT_EQ(row.TeamDriveTotalSize, team.DriveTotalSize);

  // The sums take in the "Team" detail as well, so the run's total size covers users and drive
  // together.
  int64_t total_size = 0;
  int32_t mail = 0, errors = 0;
  for (const auto& [email, detail] : details) {
    total_size += detail.TotalSize();
    mail += detail.MailCount;
    errors += detail.ErrorCount;
  }
  EXPECT_EQ(row.TotalSize, total_size);
  EXPECT_EQ(row.MailCount, mail);
  EXPECT_EQ(row.ErrorCount, errors);
  const std::vector<catalogue::BackupHistoryError> error_rows = Errors(row.BID);
  // Each counted error must have its own row, and each row must belong to the refused mailbox.
  EXPECT_EQ(static_cast<int32_t>(error_rows.size()), errors);
  for (const catalogue::BackupHistoryError& error : error_rows) {
    EXPECT_EQ(error.UserEmail.value_or(""), users[0]);
    EXPECT_EQ(error.AppName.value_or(""), "GMAIL");
  }

  // Usage: every byte counted once, for its user or drive and for the domain.
  int64_t used = 0;
  for (size_t i = 0; i < users.size(); ++i) {
    std::optional<catalogue::BackupUser> user = StoredUser(users[i]);
    // The optional is dereferenced below, so a missing user has to end the test here.
    ASSERT_TRUE(user.has_value()) << users[i];
    if (i == 0)
      EXPECT_EQ(user->GmailFileUsed, 0);
    else
      EXPECT_GT(user->GmailFileUsed, 0) << users[i];
    EXPECT_GT(user->DriveFileUsed, 0) << users[i];
    EXPECT_EQ(user->TotalUsed(), details[users[i]].TotalSize()) << users[i];
    used += user->TotalUsed();
  }
  catalogue::DBDomainTeamdrive drives(Index().string(), Domain(), kJobPassword);
  ASSERT_TRUE(drives.OpenDB());
  std::optional<catalogue::BackupSharedDrive> stored = drives.GetDriveById(drive_id);
  // Closed before the next assertion, which could leave the test early with the database still
  // open.
  drives.CloseDB();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->TotalUsed, team.DriveTotalSize);
  // Now holds the three users plus the drive, which is what the domain's own total must come to.
  used += stored->TotalUsed;
  const catalogue::DomainInfo domain = StoredDomain();
  EXPECT_EQ(domain.TotalUsed, used);
  // The domain's total is also the sum of its file and database parts, so all three fields must be
  // updated together.
  EXPECT_EQ(domain.TotalUsed, domain.FileUsed + domain.DBUsed);
  EXPECT_EQ(domain.TotalUsed, row.TotalSize);
  // Compares the whole sequence: an extra, missing or reordered push fails.
  EXPECT_EQ(StatusPushes(), (std::vector<int32_t>{5, 15}));
}

// The storage name becomes the test's suffix, so a failure shows its storage. GoogleTest needs
// these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Storage, WholeDomainRunTest,
                         ::testing::ValuesIn(backup_test::BackupStorageNames()),
                         [](const auto& info) { return info.param; });

}  // namespace whole_domain_run_test
}  // namespace jobs_test
