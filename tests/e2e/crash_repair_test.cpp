// The built server killed with SIGKILL at random points of its backup runs, the first one
// included (from start-up and the repair through the directory sync, the tasks' transfers and
// catalogue uploads to the shut-down), each time with new changes at Google to back up. After
// every kill the domain's catalogue files still open; the next start closes the run left open
// as failed ("Unknown Exception", one error row) with its detail rows, and a restore job left
// open as well; after every life that runs to its end every catalogue file of the domain opens
// and the run has succeeded, and the final run's backup can be restored from the local
// catalogue and from the storage alone.
//
// A dozen kills by default; RAROZURID_CRASH_KILLS asks for more, RAROZURID_CRASH_SEED replays a
// seed (the seed of a run is printed).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "catalogue/db_domain_restore.h"
#include "host/ruv_globals.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/backup_storage_kinds.h"
#include "tests/backup/restorability_drive.h"
#include "tests/e2e/domain_catalogue.h"
#include "tests/e2e/server_site.h"

namespace e2e {
namespace {

using catalogue::BackupRestoreStatus;
using nlohmann::json;

constexpr std::chrono::seconds kLead(2);
// About the lines of a first run's life, until one has been measured.
constexpr size_t kFirstLifeLines = 200;
// Real-time bound of one server's run, from its start to its exit.
constexpr std::chrono::seconds kRunBound(120);

uint32_t FromEnvironment(const char* name, uint32_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::stoul(text)) : otherwise;
}

bool IsUnfinished(BackupRestoreStatus status) {
  return status == BackupRestoreStatus::Pending || status == BackupRestoreStatus::Processing;
}

bool IsRepaired(const BackupRun& run) {
  return run.Row.Status == BackupRestoreStatus::Failed && run.Row.StatusMsg == "Unknown Exception";
}

// What one server's life showed.
struct Life {
  bool killed = false;
  // The start-up repair had ended: the run was under way.
  bool repaired = false;
  size_t lines = 0;
  std::string output;
};

class CrashRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.UseFakeEndpoints();  // the restorability checker reads Google's view itself
    domain_ = fake_.NewDomain("crash");
    const json user = fake_
                          .GenerateDomain(seed_, {{"users", 1},
                                                  {"domain", domain_.Name},
                                                  {"messagesPerUser", 30},
                                                  {"eventsPerUser", 8},
                                                  {"contactsPerUser", 8},
                                                  {"tasksPerUser", 8},
                                                  {"filesPerUser", 6},
                                                  {"documentsPerUser", 1},
                                                  {"fileSizeMin", 1024},
                                                  {"fileSizeMax", 65536}})
                          .front();
    user_ = user["primaryEmail"];
    user_id_ = user["id"];
    // The backup reaches a shared drive through the administrator, who must be a member.
    shared_drive_ = fake_.NewSharedDrive(
        {{domain_.AdminEmail, "organizer"}, {user_, "writer"}},
        json::array({{{"name", "a.bin"}, {"contentSize", 3000}},
                     {{"name", "b.bin"}, {"contentSize", 70000}},
                     {{"name", "Notes"}, {"mimeType", "application/vnd.google-apps.document"}}}));
    site_.AddDomain(domain_,
                    [](catalogue::DomainInfo& info) { info.IsAutoBackupSharedDrive = true; });
  }

  // A restore job that a killed server left processing, with one item still pending.
  int32_t LeaveRestoreJobOpen() {
    catalogue::DBDomainRestore restore(site_.Index().string(), domain_.Name, kCataloguePassword);
    EXPECT_TRUE(restore.OpenDB()) << restore.LastErrorMsg();
    catalogue::RestoreJobDomain job;
    job.Summary = "interrupted";
    job.Status = BackupRestoreStatus::Processing;
    job.StartAt = catalogue::DateTime::Now();
    job.TotalFiles = 1;
    int32_t tid = restore.InsertRestoreTask(job);
    catalogue::RestoreLog item;
    item.TID = tid;
    item.ItemId = "item";
    item.ItemDesc = "one item";
    restore.InsertRestoreLogs({item});
    restore.CloseDB();
    return tid;
  }

  // New mail, edited events, tasks and contacts, and Drive changes: every run has work. Labels
  // change only once a run has ended: until then every run synchronises Gmail in full, which
  // fetches only the messages the catalogue lacks, so a label changed after a killed full run
  // stored its message would stay as it was.
  void ChangeAtGoogle(uint32_t round, bool relabel) {
    fake_.Mutate(seed_ + round, user_,
                 {{"newMessages", 3},
                  {"relabel", relabel ? 1 : 0},
                  {"events", 1},
                  {"tasks", 1},
                  {"contacts", 1},
                  {"drive", {{"newFiles", 1}, {"content", 1}, {"rename", 1}}}});
    fake_.MutateSharedDrive(seed_ + round, shared_drive_, {{"newFiles", 1}, {"content", 1}});
  }

  // One server's life: killed at its `kill_at_line`-th line, or else stopped by SIGTERM once
  // its backup has completed (a kill may still hit the shut-down).
  Life Live(size_t kill_at_line) {
    Life life;
    std::unique_ptr<ServerProcess> server =
        site_.StartBeforeBackup(domain_.Name, kLead, kill_at_line);
    if (!server) {
      ADD_FAILURE() << "no server";
      return life;
    }
    server->WaitForLine(
        [](const std::string& line) {
          return line.find("Backup completed: ") != std::string::npos;
        },
        kRunBound);
    if (!server->KilledAtLine())
      server->Signal(SIGTERM);
    std::optional<int> status = server->WaitExit(kRunBound);
    life.output = server->Output();
    EXPECT_TRUE(status) << "still running:\n" << life.output;
    life.killed = server->KilledAtLine();
    if (!life.killed) {
      EXPECT_EQ(status, 0) << life.output;
    }
    std::vector<std::string> lines = server->Lines();
    life.lines = lines.size();
    for (const std::string& line : lines) {
      if (line.find("Starting backup...") != std::string::npos)
        life.repaired = true;
    }
    return life;
  }

  // The catalogue after a server's life: runs before `first_new` that the server had to repair
  // are closed; a repaired run carries one error row of the repair and no open detail row.
  //
  // After a kill the domain's own files, which the repair and every run need, must open at once.
  // A user's or shared drive's file that the kill caught while it was being made (a new
  // snapshot, a first catalogue, a rebuilt index) is the next run's to clean up or make again:
  // every file must open once a life has run to its end.
  DomainCatalogue Check(const Life& life, int32_t first_new, const std::string& step) {
    DomainCatalogue catalogue =
        DomainCatalogue::Read(site_.Index(), domain_.Name, kCataloguePassword);
    std::vector<CatalogueFault> faults;
    for (const CatalogueFault& fault : catalogue.Faults) {
      if (!life.killed || !fault.File.has_parent_path())
        faults.push_back(fault);
    }
    EXPECT_TRUE(faults.empty()) << step << ":\n" << Describe(faults) << life.output;
    for (const BackupRun& run : catalogue.Runs) {
      const std::string which = step + ", run " + std::to_string(run.Row.BID);
      if (IsUnfinished(run.Row.Status)) {
        EXPECT_TRUE(life.killed && (run.Row.BID >= first_new || !life.repaired))
            << which << " left open:\n"
            << life.output;
        continue;
      }
      for (const catalogue::BackupHistoryDetail& detail : run.Details)
        EXPECT_FALSE(IsUnfinished(detail.Status)) << which << ": detail " << detail.UID;
      if (!IsRepaired(run))
        continue;
      int repair_rows = 0;
      for (const catalogue::BackupHistoryError& error : run.Errors) {
        if (error.Message != "Unknown exception")
          continue;
        ++repair_rows;
        EXPECT_EQ(error.AppName, "SYSTEM") << which;
        EXPECT_EQ(error.UserType, "system") << which;
        EXPECT_EQ(error.UserEmail, domain_.AdminEmail) << which;
      }
      EXPECT_EQ(repair_rows, 1) << which;
    }
    return catalogue;
  }

  // What keeps the backup of the generated user and of its shared drive from being restored,
  // on the local catalogue and from the storage alone.
  std::vector<std::string> RestorabilityFaults() {
    backup_test::LoadBackupSettings(site_.Folder() / "appsettings.json");
    std::optional<host::StorageOptions> options =
        backup_test::BackupStorageOptions("Local", site_.Index().string(), site_.Data().string());
    std::unique_ptr<storage::IStorageProvider> storage = backup_test::MakeBackupStorage(*options);
    std::vector<std::unique_ptr<backup_test::AppRestorability>> apps =
        backup_test::MailAndSnapshotApps();
    apps.push_back(backup_test::DriveRestorability());
    backup_test::RestorabilityChecker user(
        {site_.Index().string(), domain_.Name, user_id_, user_, kCataloguePassword}, *storage,
        fake_, std::move(apps));
    std::vector<std::string> faults = user.Check();
    std::vector<std::unique_ptr<backup_test::AppRestorability>> shared;
    shared.push_back(backup_test::SharedDriveRestorability(shared_drive_, domain_.AdminEmail));
    backup_test::RestorabilityChecker drive({site_.Index().string(), domain_.Name, shared_drive_,
                                             domain_.AdminEmail, kCataloguePassword},
                                            *storage, fake_, std::move(shared));
    for (std::string& fault : drive.Check())
      faults.push_back(std::move(fault));
    host::RuvGlobals::Options.reset();
    return faults;
  }

  static int32_t NextRun(const DomainCatalogue& catalogue) {
    return catalogue.Runs.empty() ? 1 : catalogue.Runs.back().Row.BID + 1;
  }

  const uint32_t seed_ = FromEnvironment("RAROZURID_CRASH_SEED", std::random_device{}());
  const uint32_t kills_ = FromEnvironment("RAROZURID_CRASH_KILLS", 12);
  google_test::FakeGoogle fake_;
  google_test::FakeDomain domain_;
  std::string user_;
  std::string user_id_;
  std::string shared_drive_;
  ServerSite site_{fake_};
};

TEST_F(CrashRepairTest, KilledAnywhereThenRepairedAndTheNextRunSucceeds) {
  std::cout << "RAROZURID_CRASH_SEED=" << seed_ << " RAROZURID_CRASH_KILLS=" << kills_ << "\n";
  RecordProperty("seed", std::to_string(seed_));
  std::mt19937 random(seed_);
  const int32_t restore_job = LeaveRestoreJobOpen();

  // Kills fall on a line of a life as long as the last whole one, the first run's included; a
  // life that ends before its kill measures the next ones.
  size_t lines = kFirstLifeLines;
  int32_t first_new = 1;
  uint32_t killed = 0;
  bool restore_repaired = false;
  bool completed = false;
  for (uint32_t round = 1; killed < kills_ && round <= 2 * kills_; ++round) {
    if (round > 1)
      ChangeAtGoogle(round, completed);
    const size_t at = std::uniform_int_distribution<size_t>(1, lines)(random);
    Life life = Live(at);
    const std::string step = "round " + std::to_string(round) + ", kill at line " +
                             std::to_string(at) + " of " + std::to_string(lines);
    DomainCatalogue catalogue = Check(life, first_new, step);
    if (!restore_repaired && (life.repaired || !life.killed)) {
      restore_repaired = true;
      ASSERT_EQ(catalogue.RestoreJobs.size(), 1u);
      EXPECT_EQ(catalogue.RestoreJobs.front().TID, restore_job);
      EXPECT_FALSE(IsUnfinished(catalogue.RestoreJobs.front().Status));
    }
    if (HasFailure())
      return;
    if (life.killed) {
      ++killed;
    } else {
      completed = true;
      lines = life.lines;
      ASSERT_FALSE(catalogue.Runs.empty()) << step << "\n" << life.output;
      EXPECT_EQ(catalogue.Runs.back().Row.Status, BackupRestoreStatus::Success) << step << "\n"
                                                                                << life.output;
    }
    first_new = NextRun(catalogue);
  }
  EXPECT_EQ(killed, kills_);

  ChangeAtGoogle(0, completed);
  Life last = Live(0);
  ASSERT_FALSE(last.killed);
  DomainCatalogue catalogue = Check(last, first_new, "last run");
  ASSERT_FALSE(catalogue.Runs.empty());
  for (const BackupRun& run : catalogue.Runs) {
    EXPECT_TRUE(run.Row.Status == BackupRestoreStatus::Success || IsRepaired(run))
        << "run " << run.Row.BID << ": " << static_cast<int>(run.Row.Status) << " "
        << run.Row.StatusMsg.value_or("");
  }
  EXPECT_EQ(catalogue.Runs.back().Row.Status, BackupRestoreStatus::Success) << last.output;
  std::vector<std::string> faults = RestorabilityFaults();
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace e2e
