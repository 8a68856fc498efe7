#pragma once
// What the Drive scenario, fault and bulkhead tests share: settings whose catalogue root lies in
// a temporary folder, one backup storage of a kind (local or S3) wrapped so that faults can be
// injected and stored names seen, a clock that never sleeps, runs of Task4Drive and
// Task4SharedDrive, and the restorability checker of each user and shared drive, kept across
// runs so that older snapshots are compared with what Google held then.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/task4_drive.h"
#include "backup/task4_shared_drive.h"
#include "catalogue/db_domain_backup.h"
#include "host/ruv_globals.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/backup_storage_kinds.h"
#include "tests/backup/faulty_storage.h"
#include "tests/backup/restorability_checker.h"
#include "tests/backup/restorability_drive.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace backup_test {

inline constexpr char kDrivePassword[] = "drive-scenario-password";

class DriveBackupFixture {
 public:
  // The storage of that kind ("Local", "S3"); false when it is not available.
  bool Prepare(const std::string& kind, bool compress = true,
               nlohmann::json settings = nlohmann::json::object()) {
    fake_.UseFakeEndpoints();
    std::optional<host::StorageOptions> options =
        BackupStorageOptions(kind, Index().string(), Data().string());
    if (!options)
      return false;
    options_ = *options;
    settings["IsCompress"] = compress;
    LoadBackupSettings(
        WriteBackupSettings(folder_.Path(), Index(), Data(), kDrivePassword, settings));
    storage_ = std::make_shared<FaultyStorage>(MakeBackupStorage(options_));
    storage_->OnCall([this](FaultyStorage::Operation op, const std::string& name) {
      if (op != FaultyStorage::Operation::SaveFile && op != FaultyStorage::Operation::SaveStream)
        return;
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(mutex_);
        saved_.push_back(name);
        hook = on_save_;
      }
      if (hook)
        hook(name);
    });
    domain_backup_ = std::make_shared<catalogue::DBDomainBackup>(Index().string(), fake_.Domain(),
                                                                 kDrivePassword);
    return domain_backup_->OpenDB();
  }
  void Finish() {
    if (domain_backup_)
      domain_backup_->CloseDB();
    host::RuvGlobals::Options.reset();
  }

  std::filesystem::path Index() const { return folder_.Path() / "index"; }
  std::filesystem::path Data() const { return folder_.Path() / "data"; }

  // A new user of the fake with these Drive files (specs of FakeGoogle::AddDriveFiles).
  std::string NewDriveUser(const nlohmann::json& files = nlohmann::json::array()) {
    std::string email = fake_.NewUser(nlohmann::json::object(), "drive");
    if (!files.empty())
      fake_.AddDriveFiles(email, files);
    return email;
  }
  std::string UserId(const std::string& email) {
    return fake_.User(email)["id"].get<std::string>();
  }

  backup::BackupTask Task(const std::string& email, const std::string& id, google::GOOGLE_APP app) {
    backup::BackupTask task;
    task.ServiceAccountJson = fake_.KeyJson();
    task.DomainName = fake_.Domain();
    task.Email = email;
    task.UserId = id;
    task.BackupId = ++run_;
    task.App = app;
    return task;
  }
  std::unique_ptr<backup::Task4Drive> DriveTask(const std::string& email,
                                                bool shared_with_me = false,
                                                const std::vector<std::string>& exps = {}) {
    auto task = std::make_unique<backup::Task4Drive>(
        domain_backup_, Task(email, UserId(email), google::GOOGLE_APP::DRIVES), exps,
        shared_with_me, email);
    task->SetStorage(storage_);
    task->SetClock(clock_);
    return task;
  }
  std::unique_ptr<backup::Task4Drive> RunDrive(const std::string& email,
                                               bool shared_with_me = false,
                                               const std::vector<std::string>& exps = {},
                                               std::stop_token stop = {}) {
    ClearSaved();
    auto task = DriveTask(email, shared_with_me, exps);
    task->StartBackupAsync(stop);
    clock_->Advance(std::chrono::seconds(5));
    return task;
  }
  std::unique_ptr<backup::Task4SharedDrive> SharedTask(const std::string& drive_id,
                                                       const std::vector<std::string>& exps = {}) {
    auto task = std::make_unique<backup::Task4SharedDrive>(
        domain_backup_, fake_.AdminEmail(),
        Task("Shared " + drive_id, drive_id, google::GOOGLE_APP::SHAREDDRIVES), exps, clock_);
    task->SetStorage(storage_);
    return task;
  }
  std::unique_ptr<backup::Task4SharedDrive> RunShared(const std::string& drive_id,
                                                      const std::vector<std::string>& exps = {},
                                                      std::stop_token stop = {}) {
    ClearSaved();
    auto task = SharedTask(drive_id, exps);
    task->StartBackupAsync(stop);
    clock_->Advance(std::chrono::seconds(5));
    return task;
  }
  // A shared drive the administrator (as whom the task acts) organises.
  std::string NewSharedDrive(const nlohmann::json& files) {
    return fake_.NewSharedDrive({{fake_.AdminEmail(), "organizer"}}, files);
  }

  // The checker's faults for a user's My Drive or a shared drive (checker kept per name).
  std::vector<std::string> CheckDrive(const std::string& email) {
    auto& checker = checkers_[email];
    if (!checker) {
      std::vector<std::unique_ptr<AppRestorability>> apps;
      apps.push_back(DriveRestorability());
      checker =
          std::make_unique<RestorabilityChecker>(Checked(email), *storage_, fake_, std::move(apps));
    }
    return checker->Check();
  }
  std::vector<std::string> CheckShared(const std::string& drive_id) {
    auto& checker = checkers_["shared:" + drive_id];
    if (!checker) {
      std::vector<std::unique_ptr<AppRestorability>> apps;
      apps.push_back(SharedDriveRestorability(drive_id, fake_.AdminEmail()));
      checker = std::make_unique<RestorabilityChecker>(
          CheckedUser{Index().string(), fake_.Domain(), drive_id, fake_.AdminEmail(),
                      kDrivePassword},
          *storage_, fake_, std::move(apps));
    }
    return checker->Check();
  }
  backup_test::CheckedUser Checked(const std::string& email) {
    return {Index().string(), fake_.Domain(), UserId(email), email, kDrivePassword};
  }
  std::set<std::string> NewestIds(const std::string& email) {
    return NewestDriveSnapshotIds(Checked(email));
  }
  std::set<std::string> NewestSharedIds(const std::string& drive_id) {
    return NewestSharedDriveSnapshotIds(
        {Index().string(), fake_.Domain(), "", fake_.AdminEmail(), kDrivePassword}, drive_id);
  }

  // The blob names stored since the last run began.
  std::vector<std::string> Saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }
  // Those that are data or metadata objects (not catalogue files).
  std::vector<std::string> SavedObjects() {
    std::vector<std::string> objects;
    for (const std::string& name : Saved()) {
      if (!name.ends_with(".db9") && !name.ends_with(".cfg"))
        objects.push_back(name);
    }
    return objects;
  }
  // Runs before every save of a blob (to cancel a run at a moment).
  void OnSave(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    on_save_ = std::move(hook);
  }
  void ClearSaved() {
    std::lock_guard lock(mutex_);
    saved_.clear();
  }

  static std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts)
      out += "\n  " + text;
    return out;
  }
  static std::vector<std::string> Messages(const backup::BackuperBase& task) {
    std::vector<std::string> texts;
    for (const auto& row : task.ErrorHistory.ToVector())
      texts.push_back(row.Message.value_or(std::string()));
    return texts;
  }
  static bool HasMessage(const backup::BackuperBase& task, const std::string& part) {
    for (const std::string& text : Messages(task)) {
      if (text.find(part) != std::string::npos)
        return true;
    }
    return false;
  }

  google_test::FakeGoogle fake_;
  test_support::TempFolder folder_;
  host::StorageOptions options_;
  std::shared_ptr<FaultyStorage> storage_;
  std::shared_ptr<catalogue::DBDomainBackup> domain_backup_;
  std::shared_ptr<google_test::FakeClock> clock_ = std::make_shared<google_test::FakeClock>();
  std::map<std::string, std::unique_ptr<RestorabilityChecker>> checkers_;
  std::mutex mutex_;
  std::vector<std::string> saved_;
  std::function<void(const std::string&)> on_save_;
  int32_t run_ = 60;
};

}  // namespace backup_test
