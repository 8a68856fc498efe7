#pragma once
// What the backup-run tests share: settings whose catalogue root and local storage lie in a
// temporary folder, a domain record with its encrypted credential file, the engine's clock and
// services replaced by recording ones (status pushes, storage alerts), a disk-space figure of
// the test's choosing, a backup bulkhead of its own, scripted tasks made through the run's task
// seam, and readers of the rows a run leaves. Prepare first, Finish last (it puts every
// process-wide thing back).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/backuper_base.h"
#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/backup_user.h"
#include "catalogue/domain_info.h"
#include "globals/ruv_globals_storage.h"
#include "google/clock.h"
#include "google/google_app.h"
#include "host/bulkhead.h"
#include "jobs/email_notification_records.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace jobs_test {

inline constexpr char kJobPassword[] = "backup-run-password";

// What a scripted task reports. `during` runs inside StartBackupAsync, before the figures are
// set (to block, or to cancel the run at that moment).
struct ScriptedResult {
  int32_t Status = 10;
  int32_t Items = 0;
  int64_t FileUsed = 0;
  int64_t DBUsed = 0;
  int32_t Errors = 0;  // error rows pushed at level Task
  int32_t Duration = 0;
  int32_t Level = 0;  // MaxErrorLevel raised to this
  std::function<void(std::stop_token)> During = nullptr;
};

// A task that does what its script says and stores its error rows as a real one does.
class ScriptedTask : public backup::BackuperBase {
 public:
  ScriptedTask(std::shared_ptr<catalogue::DBDomainBackup> db, backup::BackupTask task,
               ScriptedResult result);
  void StartBackupAsync(std::stop_token stop) override;

 private:
  ScriptedResult result_;
};

class BackupJobFixture {
 public:
  BackupJobFixture() = default;
  BackupJobFixture(const BackupJobFixture&) = delete;
  BackupJobFixture& operator=(const BackupJobFixture&) = delete;

  // Settings over `storage` (the "Storage" section; none: a local folder), a virtual clock (or
  // `clock`), recording services, plenty of disk space, a bulkhead of `threads` places and the
  // scripted tasks.
  void Prepare(int32_t threads = 2, std::optional<host::StorageOptions> storage = std::nullopt,
               std::shared_ptr<google::Clock> clock = nullptr);
  void Finish();

  std::filesystem::path Index() const { return folder_.Path() / "index"; }
  std::filesystem::path Data() const { return folder_.Path() / "data"; }

  // The fake Google server, reached on first use.
  google_test::FakeGoogle& Fake();
  // A domain of its own on the fake Google server, with its administrator; Info() is set up
  // for it (no application enabled beyond the defaults, new users not selected).
  void NewGoogleDomain();
  // A domain name that no other test uses, for runs that never reach Google.
  void NewLocalDomain();
  catalogue::DomainInfo& Info() { return info_; }
  const std::string& Domain() const { return domain_; }
  std::string AdminEmail() const { return info_.AdminEmail.value_or(""); }

  // Stores Info() in the domains catalogue and, with `write_key`, the encrypted credential file
  // at the catalogue root joined with Info().JwtJsonFile.
  void AddDomain(bool write_key = true);
  // Brings the directory into users.db9 as a run does and selects exactly these users.
  void SelectUsers(const std::vector<std::string>& emails);
  std::string UserId(const std::string& email);

  // Scripts for the tasks: by the user's e-mail (a shared drive: its name) and application.
  void Script(const std::string& email, google::GOOGLE_APP app, ScriptedResult result);
  // The tasks the seam made, as "email/APP", in the order made.
  std::vector<std::string> Made();

  // One run on this thread; its exception, when it ended with one, is rethrown.
  void RunJob(std::stop_token stop = {});

  // What the run left.
  std::vector<catalogue::BackupHistoryDomain> Runs();
  catalogue::BackupHistoryDomain LastRun();
  std::vector<catalogue::BackupHistoryDetail> Details(int32_t bid);
  std::vector<catalogue::BackupHistoryError> Errors(int32_t bid);
  std::optional<catalogue::BackupUser> StoredUser(const std::string& email);
  catalogue::DomainInfo StoredDomain();

  // Recorded by the services.
  std::vector<int32_t> StatusPushes();
  std::vector<jobs::EmailNotificationRequest> Alerts();
  void SetDiskSpace(host::DiskSpaceInformation space);

  std::shared_ptr<google::Clock> clock_;

 private:
  test_support::TempFolder folder_;
  std::optional<google_test::FakeGoogle> fake_;
  std::string domain_;
  catalogue::DomainInfo info_;
  std::shared_ptr<host::Bulkhead> saved_bulkhead_;
  std::mutex mutex_;
  std::vector<int32_t> pushes_;
  std::vector<jobs::EmailNotificationRequest> alerts_;
  host::DiskSpaceInformation space_;
  std::map<std::string, ScriptedResult> scripts_;
  std::vector<std::string> made_;
};

}  // namespace jobs_test
