// Runs of a domain whose catalogue files are damaged between two runs: every catalogue file of
// the domain, of a user and of a shared drive, cut to half, with one page overwritten, emptied, or
// made under another password, with automatic restore from storage on and off. A failure is never
// silent: the run's row and an error row name the file; a damaged user or drive file is kept
// beside the stored copy that takes its place, and the next run backs up every item.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalogue/catalogue_file_check.h"
#include "docdb/client/zolt_database.h"
#include "jobs/ruv_backup_job.h"
#include "storage/Local/local_storage_provider.h"
#include "tests/backup/backup_storage_kinds.h"
#include "tests/backup/restorability_checker.h"
#include "tests/backup/restorability_drive.h"
#include "tests/jobs/backup_job_fixture.h"
#include "tests/jobs/sys_log_lines.h"
#include "tests/support/sys_log_capture.h"

namespace jobs_test {
namespace damaged_catalogue_test {

namespace fs = std::filesystem;
using catalogue::BackupRestoreStatus;
using catalogue::CatalogueFileCheck;
using nlohmann::json;

enum class Damage { Half, Page, Empty, OtherPassword };
enum class Owner { Domain, User, SharedDrive };

struct Case {
  Owner owner;
  // The folder under the domain's catalogue folder ("" for the domain's own files, "gmail" of
  // the user, "" of the shared drive) and the file; "snapshot_" is the newest snapshot there.
  std::string folder;
  std::string file;
  Damage damage;
  bool auto_restore;
};

std::string DamageName(Damage damage);
std::string CaseName(const ::testing::TestParamInfo<Case>& info);

void PrintTo(const Case& c, std::ostream* out) {
  *out << CaseName({c, 0});
}

std::string DamageName(Damage damage) {
  switch (damage) {
    case Damage::Half:
      return "Half";
    case Damage::Page:
      return "Page";
    case Damage::Empty:
      return "Empty";
    case Damage::OtherPassword:
      return "OtherPassword";
  }
  return "";
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = (info.param.owner == Owner::Domain ? "Domain_"
                      : info.param.owner == Owner::User ? "User_"
                                                        : "Drive_") +
                     info.param.folder + "_" + info.param.file + "_" +
                     DamageName(info.param.damage) + (info.param.auto_restore ? "_On" : "_Off");
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DamagedCatalogueTest : public ::testing::TestWithParam<Case>, public BackupJobFixture {
 protected:
  void SetUp() override {
    std::optional<host::StorageOptions> options =
        backup_test::BackupStorageOptions("Local", Index().string(), Data().string());
    ASSERT_TRUE(options);
    options->IsAutoRestoreDBFromStore = GetParam().auto_restore;
    Prepare(/*threads=*/2, options, std::make_shared<google_test::FakeClock>());
    jobs::RuvBackupJob::SetTaskFactory(nullptr);
  }
  void TearDown() override { Finish(); }

  // A user with a little of everything and a shared drive, backed up once.
  void FirstRun() {
    NewGoogleDomain();
    Info().IsAutoBackupSharedDrive = true;
    AddDomain();
    seed_ = static_cast<uint32_t>(::getpid()) * 1024 + ++counter_;
    const std::vector<json> users = Fake().GenerateDomain(seed_, {{"users", 1},
                                                                  {"messagesPerUser", 4},
                                                                  {"eventsPerUser", 2},
                                                                  {"contactsPerUser", 2},
                                                                  {"tasksPerUser", 2},
                                                                  {"filesPerUser", 2},
                                                                  {"fileSizeMin", 500},
                                                                  {"fileSizeMax", 2000},
                                                                  {"domain", Domain()}});
    ASSERT_EQ(users.size(), 1u);
    email_ = users[0]["primaryEmail"].get<std::string>();
    user_id_ = users[0]["id"].get<std::string>();
    drive_id_ =
        Fake().NewSharedDrive({{AdminEmail(), "organizer"}},
                              json::array({{{"name", "plan.txt"}, {"content", "plan"}}}), "Team");
    SelectUsers({email_});
    RunJob();
    ASSERT_EQ(LastRun().Status, BackupRestoreStatus::Success) << LastRun().StatusMsg.value_or("");
  }

  fs::path DomainFolder() { return Index() / Domain(); }
  fs::path OwnerFolder() {
    switch (GetParam().owner) {
      case Owner::Domain:
        return DomainFolder();
      case Owner::User:
        return DomainFolder() / user_id_ / GetParam().folder;
      case Owner::SharedDrive:
        return DomainFolder() / "teamdrives" / drive_id_;
    }
    return {};
  }
  // The case's file; the newest of the folder's snapshots for "snapshot_".
  fs::path Target() {
    const fs::path folder = OwnerFolder();
    if (GetParam().file != "snapshot_")
      return folder / GetParam().file;
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("snapshot_") && name.ends_with(".db9") &&
          name.find("-log") == std::string::npos && entry.path() > newest)
        newest = entry.path();
    }
    return newest;
  }

  void Damage(const fs::path& path) {
    switch (GetParam().damage) {
      case Damage::Half:
        fs::resize_file(path, fs::file_size(path) / 2);
        break;
      case Damage::Page: {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(8192);
        const std::string garbage(8192, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        break;
      }
      case Damage::Empty:
        fs::resize_file(path, 0);
        break;
      case Damage::OtherPassword: {
        fs::remove(path);
        docdb::EngineSettings settings;
        settings.Filename = path.string();
        settings.Password = "another-password";
        docdb::ZoltDatabase other(std::move(settings), docdb::ConnectionType::Shared);
        other.Execute("INSERT INTO things VALUES {a: 1}");
        other.Checkpoint();
        other.Dispose();
        break;
      }
    }
  }

  std::vector<fs::path> KeptBeside(const fs::path& path) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      if (entry.path().filename().string().starts_with(path.filename().string() + ".damaged-"))
        kept.push_back(entry.path());
    return kept;
  }

  std::vector<std::string> Faults() {
    host::LocalProviderOptions options;
    options.BasePath = Data().string();
    storage::LocalStorageProvider storage(&options);
    std::vector<std::unique_ptr<backup_test::AppRestorability>> apps =
        backup_test::MailAndSnapshotApps();
    apps.push_back(backup_test::DriveRestorability());
    apps.push_back(backup_test::SharedDriveRestorability(drive_id_, AdminEmail()));
    backup_test::RestorabilityChecker checker(
        {Index().string(), Domain(), user_id_, email_, kJobPassword}, storage, Fake(),
        std::move(apps));
    return checker.Check();
  }

  std::string ErrorTexts(int32_t bid) {
    std::string texts;
    for (const catalogue::BackupHistoryError& error : Errors(bid))
      texts += error.Message.value_or("") + "\n";
    return texts;
  }

  static inline uint32_t counter_ = 0;
  uint32_t seed_ = 0;
  std::string email_;
  std::string user_id_;
  std::string drive_id_;
};

TEST_P(DamagedCatalogueTest, IsNeverSilentAndRecoveredWhereItCanBe) {
  ASSERT_NO_FATAL_FAILURE(FirstRun());
  const int32_t first_bid = LastRun().BID;
  const fs::path target = Target();
  ASSERT_FALSE(target.empty());
  ASSERT_TRUE(fs::exists(target)) << target;
  const std::string name = target.filename().string();
  Damage(target);
  const std::string damaged = Bytes(target);
  Fake().Mutate(seed_, email_, {{"newMessages", 2}, {"events", 1}, {"tasks", 1}, {"contacts", 1}});

  test_support::SysLogCapture log;
  RunJob();
  const bool password = GetParam().damage == Damage::OtherPassword;
  // A sync state is only a place to resume from: a damaged one is set aside and every item
  // listed again, with or without automatic restore.
  const bool sync_state = name.ends_with(".cfg");
  const bool recovered =
      sync_state || (GetParam().owner != Owner::Domain && GetParam().auto_restore && !password);

  if (GetParam().file == "backup.db9") {
    // No row can be written: the log says so, naming the file and what to do.
    bool named = false;
    for (const std::string& line : SysLogLines(log.Text(), "error"))
      named = named || (line.find(target.string()) != std::string::npos &&
                        line.find("move it aside") != std::string::npos);
    EXPECT_TRUE(named) << log.Text();
    EXPECT_TRUE(Bytes(target) == damaged) << "changed: " << target;
    EXPECT_TRUE(KeptBeside(target).empty());
    return;
  }

  const catalogue::BackupHistoryDomain run = LastRun();
  ASSERT_GT(run.BID, first_bid);
  const std::string errors = ErrorTexts(run.BID);
  if (recovered) {
    EXPECT_EQ(run.Status, BackupRestoreStatus::Success) << errors;
    ASSERT_EQ(KeptBeside(target).size(), 1u);
    EXPECT_TRUE(Bytes(KeptBeside(target).front()) == damaged);
    if (sync_state) {
      EXPECT_TRUE(fs::exists(target));
      EXPECT_NE(log.Text().find("The sync state " + target.string() + " is damaged"),
                std::string::npos);
    } else {
      EXPECT_EQ(CatalogueFileCheck::Of(target.string(), kJobPassword).Result,
                CatalogueFileCheck::State::Sound);
      const bool index = name == "localfiles.db9";
      EXPECT_NE(log.Text().find(index ? "Rebuilding the damaged local index"
                                      : "Replaced the damaged catalogue file"),
                std::string::npos);
    }
    // The next run starts from the copy and leaves every item backed up.
    Fake().Mutate(seed_ + 1, email_, {{"newMessages", 1}, {"events", 1}});
    RunJob();
    EXPECT_EQ(LastRun().Status, BackupRestoreStatus::Success) << ErrorTexts(LastRun().BID);
    const std::vector<std::string> faults = Faults();
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    return;
  }

  EXPECT_NE(run.Status, BackupRestoreStatus::Success);
  if (GetParam().owner == Owner::Domain) {
    EXPECT_EQ(run.Status, BackupRestoreStatus::Failed);
  }
  EXPECT_NE(errors.find(name), std::string::npos) << errors;
  if (password) {
    EXPECT_NE(errors.find("catalogue password"), std::string::npos) << errors;
  } else if (GetParam().owner != Owner::Domain) {
    EXPECT_NE(errors.find("automatic restore from storage is off"), std::string::npos) << errors;
  }
  // Left as it was, run after run.
  EXPECT_TRUE(Bytes(target) == damaged) << "changed: " << target;
  EXPECT_TRUE(KeptBeside(target).empty());
  RunJob();
  EXPECT_GT(LastRun().BID, run.BID);
  EXPECT_NE(ErrorTexts(LastRun().BID).find(name), std::string::npos);
  EXPECT_TRUE(Bytes(target) == damaged) << "changed: " << target;
}

// The stored copy is cut to half as well: nothing takes the file's place, and nothing is lost.
class DamagedStoredCopyTest : public DamagedCatalogueTest {};

TEST_P(DamagedStoredCopyTest, FailsTheTaskAndLeavesBothFiles) {
  ASSERT_NO_FATAL_FAILURE(FirstRun());
  const fs::path target = Target();
  ASSERT_FALSE(target.empty());
  const fs::path stored = Data() / "rarozurid" / fs::relative(target, Index());
  ASSERT_TRUE(fs::exists(stored)) << stored;
  fs::resize_file(stored, fs::file_size(stored) / 2);
  const std::string stored_bytes = Bytes(stored);
  Damage(target);
  const std::string damaged = Bytes(target);

  RunJob();
  const catalogue::BackupHistoryDomain run = LastRun();
  EXPECT_NE(run.Status, BackupRestoreStatus::Success);
  const std::string errors = ErrorTexts(run.BID);
  EXPECT_NE(errors.find(target.filename().string() + " is damaged ("), std::string::npos) << errors;
  EXPECT_NE(errors.find("the copy in storage is damaged"), std::string::npos) << errors;
  EXPECT_TRUE(Bytes(target) == damaged);
  EXPECT_TRUE(Bytes(stored) == stored_bytes);
  EXPECT_TRUE(KeptBeside(target).empty());
  for (const auto& entry : fs::directory_iterator(target.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".download-"), std::string::npos)
        << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedStoredCopyTest,
    ::testing::Values(Case{Owner::User, "gmail", "gmail.db9", Damage::Half, true},
                      Case{Owner::User, "contacts", "snapshots.db9", Damage::Page, true},
                      Case{Owner::User, "drives", "drives.db9", Damage::Empty, true},
                      Case{Owner::SharedDrive, "", "drivefiles.db9", Damage::Half, true}),
    CaseName);

std::vector<Case> Cases() {
  const std::vector<std::tuple<Owner, std::string, std::string>> files = {
      {Owner::Domain, "", "users.db9"},
      {Owner::Domain, "", "shareddrive.db9"},
      {Owner::Domain, "", "backup.db9"},
      {Owner::User, "gmail", "gmail.db9"},
      {Owner::User, "calendars", "calendars.db9"},
      {Owner::User, "calendars", "snapshots.db9"},
      {Owner::User, "calendars", "snapshot_"},
      {Owner::User, "contacts", "contacts.db9"},
      {Owner::User, "contacts", "snapshots.db9"},
      {Owner::User, "contacts", "snapshot_"},
      {Owner::User, "tasks", "tasks.db9"},
      {Owner::User, "tasks", "snapshots.db9"},
      {Owner::User, "tasks", "snapshot_"},
      {Owner::User, "drives", "drives.db9"},
      {Owner::User, "drives", "snapshots.db9"},
      {Owner::User, "drives", "snapshot_"},
      {Owner::User, "drives", "localfiles.db9"},
      {Owner::SharedDrive, "", "drivefiles.db9"},
      {Owner::SharedDrive, "", "snapshots.db9"},
      {Owner::SharedDrive, "", "snapshot_"},
      {Owner::SharedDrive, "", "localfiles.db9"},
  };
  const std::vector<std::tuple<Owner, std::string, std::string>> sync_states = {
      {Owner::User, "gmail", "gmail.cfg"},
      {Owner::User, "drives", "drives.cfg"},
      {Owner::SharedDrive, "", "shareddrive.cfg"},
  };
  std::vector<Case> cases;
  for (bool on : {true, false}) {
    for (const auto& [owner, folder, file] : files)
      for (Damage damage : {Damage::Half, Damage::Page, Damage::Empty, Damage::OtherPassword})
        cases.push_back({owner, folder, file, damage, on});
    // A record of 208 bytes: no page to overwrite, no password.
    for (const auto& [owner, folder, file] : sync_states)
      for (Damage damage : {Damage::Half, Damage::Empty})
        cases.push_back({owner, folder, file, damage, on});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedCatalogueTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace damaged_catalogue_test
}  // namespace jobs_test
