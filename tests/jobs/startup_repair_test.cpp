// The engine's start on real catalogues in a temporary root: which stray folders go and which
// stay, what an empty or unreadable domains catalogue does to the setup flag, and the repair of
// the backup runs and restore jobs an earlier process left unfinished.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domains.h"
#include "tests/jobs/schedule_manager_fixture.h"

namespace {

namespace fs = std::filesystem;
using catalogue::BackupRestoreStatus;
using manager_test::LogWatch;
using manager_test::ManagerHarness;

constexpr const char* kSetupLine =
    "Please run the Setup Wizard to configure the server and initial domain";

class EngineStartupTest : public ::testing::Test {
 protected:
  static void Start(ManagerHarness& harness, LogWatch& log) {
    harness.Start();
    ASSERT_TRUE(log.WaitFor("RarOzurid service started")) << log.Text();
  }
  // Stops the engine and checks that it ended quietly.
  void Stop(ManagerHarness& harness) {
    harness.RequestStop();
    ASSERT_TRUE(harness.WaitForEnd());
    EXPECT_EQ(harness.ErrorMessage(), "");
  }
  static int32_t AddDomain(ManagerHarness& harness, const std::string& name, int32_t status,
                           const std::string& password = ManagerHarness::kPassword) {
    catalogue::DBDomains domains(harness.Root().string(), password);
    EXPECT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    catalogue::DomainInfo info;
    info.SetDomain(name);
    info.AdminEmail = "admin@" + name;
    info.BakCrontab = "0 1 * * *";
    info.Status = status;
    int32_t uid = domains.InsertDomain(info);
    EXPECT_GT(uid, 0);
    domains.CloseDB();
    return uid;
  }
  static void MakeEmptyDomainsCatalogue(ManagerHarness& harness) {
    catalogue::DBDomains domains(harness.Root().string(), ManagerHarness::kPassword);
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    domains.CloseDB();
  }
  // Adds `count` unfinished runs, every other one Processing and the rest Pending.
  static void AddUnfinishedRuns(ManagerHarness& harness, const std::string& domain, int count) {
    catalogue::DBDomainBackup backup(harness.Root().string(), domain, ManagerHarness::kPassword);
    ASSERT_TRUE(backup.OpenDB()) << backup.LastErrorMsg();
    for (int i = 0; i < count; ++i) {
      std::optional<catalogue::BackupHistoryDomain> run = backup.AddNewBackupHistory();
      ASSERT_TRUE(run);
      if (i % 2 == 1) {
        run->Status = BackupRestoreStatus::Processing;
        ASSERT_TRUE(backup.UpdateBackupHistory(*run));
      }
    }
    backup.CloseDB();
  }
  static std::vector<BackupRestoreStatus> RunStatuses(ManagerHarness& harness,
                                                      const std::string& domain) {
    catalogue::DBDomainBackup backup(harness.Root().string(), domain, ManagerHarness::kPassword);
    EXPECT_TRUE(backup.OpenDB()) << backup.LastErrorMsg();
    backup.RowsPerPage = 1000;
    std::vector<BackupRestoreStatus> statuses;
    for (const catalogue::BackupHistoryDomain& run : backup.GetDomainHistory("", {}, 1, "", false))
      statuses.push_back(run.Status);
    backup.CloseDB();
    return statuses;
  }
  static bool SavedIsInit(ManagerHarness& harness) {
    std::ifstream in(harness.SettingsFile());
    return nlohmann::json::parse(in)["Setting"]["IsInit"].get<bool>();
  }
};

TEST_F(EngineStartupTest, OnlyFoldersWithoutAnyFileAreRemoved) {
  LogWatch log;
  ManagerHarness harness;
  const fs::path root = harness.Root();
  struct Folder {
    const char* name;
    std::vector<const char*> files;  // made empty; a name ending in '/' is a folder
    bool stays;
    std::string warning;  // the Warn line naming it, if any
  };
  const std::vector<Folder> folders = {
      {"only-restore", {"restore.db9"}, true, "database files exist."},
      {"users-and-more", {"users.db9", "notes/a.txt"}, true, "database files exist."},
      {"empty", {}, false, ""},
      {"empty-tree", {"a/", "a/b/"}, false, ""},
      {"credentials", {"jwt.json"}, true, ""},
      {"credentials-and-catalogue", {"jwt.json", "backup.db9"}, true, ""},
      {"someone-elses", {"photos/2023/img.jpg"}, true, "it holds other files."},
  };
  for (const Folder& f : folders) {
    fs::create_directories(root / f.name);
    for (std::string file : f.files) {
      if (file.ends_with('/')) {
        fs::create_directories(root / f.name / file);
      } else {
        fs::create_directories((root / f.name / file).parent_path());
        std::ofstream(root / f.name / file) << "x";
      }
    }
  }
  std::ofstream(root / "loose-file.txt") << "x";
  fs::create_directory_symlink(root / "empty-tree", root / "link-to-empty");

  Start(harness, log);
  for (const Folder& f : folders) {
    SCOPED_TRACE(f.name);
    const std::string path = (root / f.name).string();
    EXPECT_EQ(fs::exists(root / f.name), f.stays);
    if (f.warning == "database files exist.") {
      EXPECT_TRUE(log.HasLine("warning|Skip deleting domain folder without jwt.json: " + path +
                              ", database files exist."))
          << log.Text();
    } else if (!f.warning.empty()) {
      EXPECT_TRUE(log.HasLine("warning|Skip deleting folder without jwt.json: " + path +
                              ", it holds other files."))
          << log.Text();
    } else {
      EXPECT_FALSE(log.Has(path + ",")) << "no line names it";
    }
  }
  for (const char* file : {"users-and-more/notes/a.txt", "someone-elses/photos/2023/img.jpg",
                           "credentials/jwt.json"}) {
    EXPECT_TRUE(fs::exists(root / file)) << file;
  }
  EXPECT_TRUE(fs::exists(root / "loose-file.txt"));
  EXPECT_TRUE(fs::is_symlink(root / "link-to-empty")) << "a link is not a folder of the root";
  Stop(harness);
}

TEST_F(EngineStartupTest, BeforeSetupNoFolderIsRemovedAndTheWizardIsAskedFor) {
  LogWatch log;
  ManagerHarness harness(/*is_init=*/false);
  fs::create_directories(harness.Root() / "empty");
  Start(harness, log);
  ASSERT_TRUE(log.WaitFor(kSetupLine));
  EXPECT_TRUE(log.HasLine(std::string("warning|") + kSetupLine)) << log.Text();
  EXPECT_TRUE(fs::exists(harness.Root() / "empty"));
  Stop(harness);
}

TEST_F(EngineStartupTest, AnEmptyDomainsCatalogueClearsTheLoadedSetupFlagOnly) {
  LogWatch log;
  ManagerHarness harness;
  MakeEmptyDomainsCatalogue(harness);
  Start(harness, log);
  ASSERT_TRUE(log.WaitFor(std::string("error|") + kSetupLine)) << log.Text();
  EXPECT_FALSE(host::RuvGlobals::Options->AppOption()->IsInit);
  EXPECT_TRUE(SavedIsInit(harness)) << "the change is not saved";
  EXPECT_FALSE(jobs::RuvScheduleManager::IsSystemInitialized());
  Stop(harness);
  EXPECT_TRUE(harness.Events().Matching("Create ").empty());
}

TEST_F(EngineStartupTest, AnUnreadableDomainsCatalogueKeepsSetupClosedAndStartsNoSchedule) {
  struct Case {
    const char* what;
    std::function<void(ManagerHarness&)> prepare;
  };
  const std::vector<Case> cases = {
      {"damaged file",
       [](ManagerHarness& h) {
         std::ofstream(h.Root() / catalogue::DBDomains::kFileName) << std::string(20000, '\x5a');
       }},
      {"another password", [](ManagerHarness& h) { AddDomain(h, "a.test", 0, "another-pass"); }},
      {"missing file", [](ManagerHarness&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogWatch log;
    ManagerHarness harness;
    c.prepare(harness);
    const bool existed = fs::exists(harness.Root() / catalogue::DBDomains::kFileName);
    Start(harness, log);
    ASSERT_TRUE(
        log.WaitFor("error|Cannot read the domain list, so no domain schedule was "
                    "started: "))
        << log.Text();
    EXPECT_TRUE(host::RuvGlobals::Options->AppOption()->IsInit);
    EXPECT_FALSE(log.Has(kSetupLine));
    EXPECT_EQ(fs::exists(harness.Root() / catalogue::DBDomains::kFileName), existed);
    // The loop runs on: commands are taken, with no schedule to address.
    harness.Flush(log);
    Stop(harness);
    EXPECT_TRUE(harness.Events().Matching("Create ").empty());
  }
}

TEST_F(EngineStartupTest, EveryDomainIsRepairedAndOnlyActiveOnesGetSchedules) {
  LogWatch log;
  ManagerHarness harness;
  const int32_t active = AddDomain(harness, "active.test", 0);
  AddDomain(harness, "paused.test", 2);
  AddUnfinishedRuns(harness, "paused.test", 1);
  Start(harness, log);
  ASSERT_TRUE(log.WaitFor("Restore active.test schedule started")) << log.Text();
  harness.Flush(log);
  EXPECT_TRUE(log.HasLine("warning|paused.test: 1 incompleted backup job(s) repaired"))
      << log.Text();
  EXPECT_EQ(RunStatuses(harness, "paused.test"),
            std::vector<BackupRestoreStatus>{BackupRestoreStatus::Failed});
  const std::string id = " id=" + std::to_string(active) + "]";
  EXPECT_EQ(harness.Events().Matching("Create "),
            (std::vector<std::string>{"Create Backup active.test #1 [0 1 * * *" + id,
                                      "Create Restore active.test #2 [" + id}));
  Stop(harness);
}

TEST_F(EngineStartupTest, OneStartRepairsAtMostOnePageOfUnfinishedRuns) {
  LogWatch log;
  ManagerHarness harness;
  AddDomain(harness, "busy.test", 0);
  AddUnfinishedRuns(harness, "busy.test", 20);
  Start(harness, log);
  ASSERT_TRUE(log.WaitFor("Restore busy.test schedule started")) << log.Text();
  EXPECT_TRUE(log.HasLine("warning|busy.test: 15 incompleted backup job(s) repaired"))
      << log.Text();
  Stop(harness);
  int failed = 0;
  int unfinished = 0;
  for (BackupRestoreStatus status : RunStatuses(harness, "busy.test")) {
    failed += status == BackupRestoreStatus::Failed;
    unfinished +=
        status == BackupRestoreStatus::Pending || status == BackupRestoreStatus::Processing;
  }
  EXPECT_EQ(failed, 15);
  EXPECT_EQ(unfinished, 5);
}

TEST_F(EngineStartupTest, InterruptedRestoreJobsAreClosed) {
  LogWatch log;
  ManagerHarness harness;
  AddDomain(harness, "restoring.test", 0);
  std::vector<int32_t> tids;
  {
    catalogue::DBDomainRestore restore(harness.Root().string(), "restoring.test",
                                       ManagerHarness::kPassword);
    ASSERT_TRUE(restore.OpenDB()) << restore.LastErrorMsg();
    for (BackupRestoreStatus status :
         {BackupRestoreStatus::Pending, BackupRestoreStatus::Processing,
          BackupRestoreStatus::Success}) {
      catalogue::RestoreJobDomain job;
      job.Status = status;
      tids.push_back(restore.InsertRestoreTask(job));
    }
    restore.CloseDB();
  }
  Start(harness, log);
  ASSERT_TRUE(log.WaitFor("Restore restoring.test schedule started")) << log.Text();
  EXPECT_TRUE(log.HasLine("warning|restoring.test: 2 incompleted restore job(s) repaired"))
      << log.Text();
  Stop(harness);
  catalogue::DBDomainRestore restore(harness.Root().string(), "restoring.test",
                                     ManagerHarness::kPassword);
  ASSERT_TRUE(restore.OpenDB());
  for (const catalogue::RestoreJobDomain& job : restore.GetRestoreJobs(false, "", 1).Rows) {
    EXPECT_NE(job.Status, BackupRestoreStatus::Pending) << job.TID;
    EXPECT_NE(job.Status, BackupRestoreStatus::Processing) << job.TID;
  }
  restore.CloseDB();
}

TEST_F(EngineStartupTest, InterruptedRestoresAreSettledBeforeTheRepairClosesThem) {
  LogWatch log;
  ManagerHarness harness;
  AddDomain(harness, "settling.test", 0);
  int32_t tid = 0;
  {
    catalogue::DBDomainRestore restore(harness.Root().string(), "settling.test",
                                       ManagerHarness::kPassword);
    ASSERT_TRUE(restore.OpenDB()) << restore.LastErrorMsg();
    catalogue::RestoreJobDomain job;
    job.Status = BackupRestoreStatus::Processing;
    tid = restore.InsertRestoreTask(job);
    restore.CloseDB();
  }
  // What the settlement sees of the task: it must still be unfinished.
  std::vector<std::pair<std::string, BackupRestoreStatus>> seen;
  jobs::EngineServices services = jobs::EngineServices::Current();
  services.settle_interrupted_restores = [&](const std::string& domain, std::stop_token) {
    catalogue::DBDomainRestore restore(harness.Root().string(), domain,
                                       ManagerHarness::kPassword);
    EXPECT_TRUE(restore.OpenDB());
    seen.emplace_back(domain, restore.GetRestoreJob(tid).value_or(catalogue::RestoreJobDomain()).Status);
    restore.CloseDB();
  };
  jobs::EngineServices::Install(std::move(services));
  Start(harness, log);
  ASSERT_TRUE(log.WaitFor("Restore settling.test schedule started")) << log.Text();
  Stop(harness);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "settling.test");
  EXPECT_EQ(seen[0].second, BackupRestoreStatus::Processing);
  catalogue::DBDomainRestore restore(harness.Root().string(), "settling.test",
                                     ManagerHarness::kPassword);
  ASSERT_TRUE(restore.OpenDB());
  EXPECT_EQ(restore.GetRestoreJob(tid)->Status, BackupRestoreStatus::Failed);
  restore.CloseDB();
}

}  // namespace
