#pragma once
// A small catalogue for the domain data cleaner, written through the catalogue classes in a
// temporary folder with a local storage: users and shared drives, snapshot logs, contact and
// Drive snapshots with their versions, stored objects with their local-index rows, and backup
// runs. Time is a virtual clock at a fixed now in UTC, so ages in days are exact. Prepare first,
// Finish last (it puts the settings and the clock back).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/domain_info.h"
#include "google/google_app.h"
#include "storage/i_storage_provider.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/temp_folder.h"

namespace jobs_test {

inline constexpr char kCleanupPassword[] = "cleanup-catalogue-secret";

class RetentionCleanupFixture {
 public:
  void Prepare();
  void Finish();

  const std::string& Domain() const { return domain_; }
  std::string Root() const { return (folder_.Path() / "index").string(); }
  catalogue::DomainInfo Info(int32_t retention, bool gmail = false) const;
  storage::IStorageProvider& Storage() { return *storage_; }
  // Unix seconds of now minus that many days.
  int32_t DaysAgo(double days) const;

  void AddUser(const std::string& email, const std::string& user_id);
  void AddSharedDrive(const std::string& drive_id, const std::string& name);

  // Snapshot-log rows of a user application or (app SHAREDDRIVES, id the drive) a shared drive.
  void Log(google::GOOGLE_APP app, const std::string& id, int32_t sid, int32_t snapshot);
  std::vector<std::pair<int32_t, int32_t>> Logs(google::GOOGLE_APP app, const std::string& id);

  // Contacts: versions named by resource name (Etag "e"), and snapshots listing them.
  void ContactVersions(const std::string& user_id, const std::vector<std::string>& names);
  void ContactSnapshot(const std::string& user_id, int32_t number,
                       const std::vector<std::string>& names);
  bool HasContact(const std::string& user_id, const std::string& name);

  // Drive (`drive` empty: the user's Drive of `id`; otherwise `id` is a shared drive): a version
  // row naming `remote_path`; with `store` its data and ".json" objects are written and the
  // ".json" gets a local-index row of `index_size` bytes.
  struct Version {
    std::string FileId;
    int64_t Number = 1;
    std::string RemotePath;
    int64_t Size = 0;
    bool Store = true;
    int64_t IndexSize = 7;
  };
  void DriveVersions(bool shared, const std::string& id, const std::vector<Version>& versions);
  void DriveSnapshot(bool shared, const std::string& id, int32_t number,
                     const std::vector<std::pair<std::string, int64_t>>& files);
  // Creates the (empty) local index of the Drive or shared drive.
  void DriveIndex(bool shared, const std::string& id);
  bool HasVersion(bool shared, const std::string& id, const std::string& file_id, int64_t number);
  bool HasIndexRow(bool shared, const std::string& id, const std::string& path);
  // The relative path of a snapshot file, and whether it is there locally / in storage.
  std::string SnapshotPath(google::GOOGLE_APP app, const std::string& id, int32_t number);
  bool LocalFile(const std::string& relative) const;
  bool Stored(const std::string& blob);
  // Puts a local catalogue file into storage as a backup task would.
  void Upload(const std::string& relative);
  // The status of the root local index's row of that path; none without one.
  std::optional<int32_t> RootIndexStatus(const std::string& relative);

  // A backup run `age_days` old with that status, `details` detail rows and `errors` counted.
  int32_t AddRun(double age_days, int32_t status = 10, int32_t details = 0, int32_t errors = 0);
  // `count` successful runs of that age, written in one opening of the file.
  void AddRuns(int32_t count, double age_days);
  std::vector<int32_t> Runs();
  int32_t DetailCount(int32_t bid);

  std::shared_ptr<VirtualClock> clock_;

 private:
  test_support::TempFolder folder_;
  std::optional<test_support::ScopedTimeZone> zone_;
  std::unique_ptr<storage::IStorageProvider> storage_;
  std::string domain_;
  std::vector<std::pair<std::string, std::string>> users_;  // e-mail, id
};

}  // namespace jobs_test
