#pragma once
// A domain's catalogue as a year of daily backups leaves it, written straight through the
// catalogue classes and the storage provider (no Google): users with Drive and Tasks, one shared
// drive, their snapshot logs (runs that changed nothing name the previous snapshot), versions
// whose data and ".json" objects lie in the storage with their local-index rows, versions that
// share another version's object (same content, or a shortcut to the target's version), backup
// history rows, users.db9, shareddrive.db9 and the DomainInfo. The plan is kept, so that a test
// can say what a clean-up with a given retention setting must leave, and check what it did.
// Build once per domain; the storages and the catalogue root must outlive the fixture.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/domain_info.h"
#include "storage/i_storage_provider.h"

namespace jobs_test {

struct CleanupCatalogueShape {
  int32_t Users = 2;
  int32_t Days = 365;       // one backup run a day; the newest ran a day before now
  int32_t ChangeEvery = 3;  // every that-many-th run changes Drive; the others change nothing
  int32_t ColdFiles = 6;    // Drive files with one version for the whole year
  int32_t HotFiles = 4;     // Drive files with a new version in every run that changes Drive
  int32_t ShareEvery = 10;  // every that-many-th new version reuses an earlier version's object
  int32_t Shortcuts = 2;    // shortcuts made during the year, naming a hot file's version then
  int32_t TaskEvery = 30;   // a task changes every that many days
  bool Tasks = true;
  bool SharedDrive = true;
  int32_t FailedRunEvery = 50;  // every that-many-th backup run failed (never cleaned up)
  int32_t DetailsPerRun = -1;   // detail rows of a backup run; -1: one per user
  int32_t Threads = 1;          // users written in parallel, each thread with its own storage
  uint32_t Seed = 20240601;
};

// One scope of the clean-up: a user application or the shared drive.
struct CleanupScope {
  enum class Kind { UserDrive, UserTasks, SharedDrive };
  Kind kind = Kind::UserDrive;
  std::string id;  // user id or shared-drive id
  std::string Name() const;
};

// What one scope holds: log rows (run time to snapshot number), snapshot entries (snapshot
// number to version keys), versions (key to row), objects written for it.
struct PlannedScope {
  CleanupScope scope;
  std::map<int32_t, int32_t> log;
  std::map<int32_t, std::set<std::string>> snapshots;
  std::map<std::string, catalogue::BackupFile> versions;
  std::map<std::string, int64_t> index_sizes;  // ".json" object name to its local-index Size
};

// What a clean-up must leave and count, from the plan and the retention rule alone.
struct ExpectedCleanup {
  std::set<std::string> objects;  // storage objects that stay (data, ".json", catalogue files)
  std::map<std::string, std::map<int32_t, int32_t>> logs;   // scope name to the rows that stay
  std::map<std::string, std::set<std::string>> versions;    // scope name to the keys that stay
  std::map<std::string, std::set<std::string>> index_rows;  // scope to local-index paths kept
  std::map<std::string, int32_t> root_index;  // snapshot file to Status: 0 kept, 1 removed
  std::set<int32_t> runs;                     // backup runs (BID) that stay
  int32_t RecordsDeleted = 0;
  int32_t SnapshotFilesDeleted = 0;
  int64_t StorageBytesFreed = 0;
  int64_t DeletedObjects = 0;  // storage objects the clean-up deletes
};

// The catalogue and storage as they stand, comparable between two domains built alike (object
// and catalogue paths with the domain folder written "@").
struct CatalogueState {
  std::set<std::string> objects;  // of the objects the fixture wrote, those still stored
  std::map<std::string, std::map<int32_t, int32_t>> logs;
  std::map<std::string, std::set<std::string>> versions;
  std::map<std::string, std::set<int32_t>> snapshot_files;  // local snapshot files present
  std::map<std::string, std::set<std::string>> index_rows;  // scope to local-index paths kept
  std::map<std::string, int32_t> root_index;                // root index path to Status
  std::set<int32_t> runs;
  bool operator==(const CatalogueState&) const = default;
};

class CleanupCatalogueFixture {
 public:
  using StorageFactory = std::function<std::unique_ptr<storage::IStorageProvider>()>;
  using TimePoint = std::chrono::system_clock::time_point;

  // `index_root` is the catalogue root, `password` the catalogue password; the factory makes
  // the storage the catalogue's objects go to (called once per writing thread).
  CleanupCatalogueFixture(std::string index_root, std::string password, StorageFactory storage);
  ~CleanupCatalogueFixture();
  CleanupCatalogueFixture(const CleanupCatalogueFixture&) = default;

  // Writes the domain's catalogue for runs up to `now`; its DomainInfo (Retentions as given) is
  // also stored in the domains catalogue.
  void Build(const std::string& domain, const CleanupCatalogueShape& shape, TimePoint now,
             int32_t retention);

  // The same catalogue copied whole (catalogue root and storage) to another place.
  void Rebase(std::string index_root, StorageFactory storage);

  const std::string& Domain() const { return domain_; }
  const catalogue::DomainInfo& Info() const { return info_; }
  TimePoint Now() const { return now_; }
  const std::vector<PlannedScope>& Scopes() const { return scopes_; }
  int64_t DriveVersionCount() const;

  // From the plan: what a complete clean-up with `retention` must leave, taking `now` as the
  // clean-up's current time.
  ExpectedCleanup Expect(int32_t retention) const;
  // Reads the catalogue and storage.
  CatalogueState Capture(storage::IStorageProvider& storage) const;
  // Every fault that keeps a snapshot named by `logs` (scope name to rows) from being restored
  // from the local catalogue and the storage: a missing snapshot file or stored snapshot, an
  // entry without a version row, a version without its data or ".json" object or its
  // local-index row. Empty when everything resolves.
  std::vector<std::string> RestoreFaults(
      storage::IStorageProvider& storage,
      const std::map<std::string, std::map<int32_t, int32_t>>& logs) const;

  // The differences, one line each, for a readable assertion.
  static std::vector<std::string> Diff(const CatalogueState& want, const CatalogueState& got);
  static std::vector<std::string> Diff(const ExpectedCleanup& want, const CatalogueState& got);

 private:
  struct Writer;

  std::string root_;
  std::string password_;
  StorageFactory storage_;
  std::string domain_;
  catalogue::DomainInfo info_;
  TimePoint now_;
  std::vector<PlannedScope> scopes_;
  std::set<std::string> written_;                // every storage object the fixture wrote
  std::map<int32_t, catalogue::DateTime> runs_;  // backup runs that may be cleaned: BID to StartAt
  std::set<int32_t> failed_runs_;                // kept whatever the rule
};

}  // namespace jobs_test
