#pragma once
// Removes, for one domain, what its retention setting no longer keeps: old snapshots of every
// user application and shared drive with the versions and stored objects only they use, then
// old backup runs. Made, run once and read by the nightly clean-up scheduler, which holds the
// data gate's clean-up lease meanwhile; a cleaner is not reused.
//
// A stored object (data and ".json") goes only with the last version that names it, and storage
// deletions come before the catalogue commits that drop their rows: a run killed at any moment
// leaves every kept snapshot whole, and the next run finds the rows again and skips the objects
// already gone. The catalogue password never reaches a log line.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_shared_drive.h"
#include "catalogue/backup_user.h"
#include "catalogue/domain_info.h"
#include "catalogue/local_index_file.h"
#include "catalogue/snapshot_log.h"
#include "google/google_app.h"
#include "storage/i_storage_provider.h"

namespace catalogue {
class DBDomainBackup;
class DBLocalIndex;
class DBObjectBase;
class DBUserBase;
class DBTeamDrive;
class DBUserDrives;
}  // namespace catalogue

namespace jobs {

class RuvBackupDataCleaner {
 public:
  // Throws std::invalid_argument naming "domain" when it is empty.
  RuvBackupDataCleaner(std::string domain, catalogue::DomainInfo domain_info);
  ~RuvBackupDataCleaner();
  RuvBackupDataCleaner(const RuvBackupDataCleaner&) = delete;
  RuvBackupDataCleaner& operator=(const RuvBackupDataCleaner&) = delete;

  // The whole run; true when no scope failed. Never throws.
  bool ExecuteCleanupAsync();

  int32_t RecordsDeleted() const;
  int32_t SnapshotFilesDeleted() const;
  int64_t DatabaseBytesFreed() const;
  int64_t StorageBytesFreed() const;
  int64_t DomainDbUsageReduction() const;
  int64_t DomainFileUsageReduction() const;
  bool HasFailedScope() const;

  // Releases the storage provider if one is still held; only the first call acts.
  void Dispose();

 private:
  // Tests hand in a storage of their own before the run.
  friend class RuvBackupDataCleanerTestPeer;

  // Closes a catalogue file when the scope that opened it ends, on every path.
  class ScopedClose {
   public:
    explicit ScopedClose(catalogue::DBObjectBase& db) : db_(db) {}
    ~ScopedClose();
    ScopedClose(const ScopedClose&) = delete;
    ScopedClose& operator=(const ScopedClose&) = delete;

   private:
    catalogue::DBObjectBase& db_;
  };
  // A catalogue file whose one transaction spans several of its calls.
  template <class Db>
  class Transactional : public Db {
   public:
    using Db::Db;
    void Begin() { this->Database->BeginTrans(); }
    void Commit() { this->Database->Commit(); }
  };

  // One Drive or shared-drive version as the deletion plan sees it.
  struct StoredVersion {
    std::string Key;
    std::string RemotePath;
    int64_t Size = 0;
    int32_t Uid = 0;  // the row's id, by which it is deleted
  };
  // What one Drive or shared-drive deletion step reads from its two catalogues and writes back;
  // the texts are the ones of its kind of scope.
  struct DriveScope {
    std::string Id;          // user id or shared-drive id
    std::string SafetyName;  // the scope of the safety check
    std::string IndexOpenFailure;
    std::string IndexRowFailure;    // + the metadata object's name
    std::string VersionRowFailure;  // + the key
    std::string DeletedLine;        // + RemotePath
    int32_t IndexType = 0;
    bool FoldPathCase = false;  // the catalogue counts object names ignoring case
    // The stored versions of the keys, in key order; keys without a row are left out.
    std::function<std::vector<StoredVersion>(const std::set<std::string>&)> Find;
    std::function<int64_t(const std::string&)> CountByPath;
    std::function<bool(const StoredVersion&)> DeleteRow;
    std::function<void()> Begin;
    std::function<void()> Commit;
    std::function<void()> Rollback;
  };

  // One snapshot-log row as the retention sees it.
  struct SnapshotRow {
    int32_t Sid = 0;
    int32_t Number = 0;
  };
  // What the retention keeps and drops of one scope's snapshot logs.
  struct SnapshotPlan {
    std::vector<int32_t> KeptNumbers;
    std::vector<int32_t> DroppedSids;
    std::vector<int32_t> Candidates;  // snapshot numbers that only dropped rows name
  };
  using SnapshotKeyReader = std::function<std::set<std::string>(
      const std::vector<int32_t>& snapshots, bool missing_allowed)>;
  // What reading one snapshot file gave: its keys, its absence, or the failure to pass on.
  struct SnapshotKeys {
    std::string Path;  // relative to the catalogue root
    bool Absent = false;
    std::vector<std::string> Keys;
    std::exception_ptr Failure;
  };
  // The texts of a kind of snapshot for a missing kept file and an absent candidate.
  struct SnapshotTexts {
    std::string Missing;  // + path: the safety failure
    std::string Absent;   // + path: the trace line
  };

  // The run and the steps both phases share (ruv_backup_data_cleaner_run.cpp).
  bool PerformCleanupAsync();
  void CleanupBackupHistoriesAsync();
  std::vector<catalogue::BackupHistoryDomain> GetBackupHistories();
  std::vector<catalogue::BackupHistoryDomain> GetRecordsToKeep(
      const std::vector<catalogue::BackupHistoryDomain>& runs);
  void DeleteBackupDataAsync(const catalogue::BackupHistoryDomain& run);
  // Both within the caller's open transaction on the file.
  std::vector<catalogue::BackupHistoryDetail> GetBackupDetails(catalogue::DBDomainBackup& db,
                                                               int32_t bid);
  static void DeleteDatabaseRecords(catalogue::DBDomainBackup& db, int32_t bid);
  void UploadDatabaseFileAsync(const std::string& relative_path, const std::string& local_path);
  void UpdateLocalIndexFilesAsync();
  void LogCleanupSummary();
  void DisposeStorage();
  // 500 bytes per detail row, 200 per counted error, plus 1024.
  static int64_t EstimateDatabaseSize(int32_t detail_rows, int32_t error_count);

  // Phase 1 (ruv_backup_data_cleaner_user_apps.cpp).
  void CleanupUserAppsDataAsync();
  std::vector<catalogue::BackupUser> GetAllUsers();
  void CleanupUserAppDataAsync(google::GOOGLE_APP app, const std::string& user_id);
  void CleanupUserGmailDataAsync(const std::string& user_id);
  // Steps both snapshot phases share; the texts are those of the scope's kind.
  static bool CatalogueFileExists(const std::string& path);
  // False, after logging absent_line, when the file is not there; throws when it cannot open.
  bool OpenScopeCatalogue(catalogue::DBObjectBase& db, const std::string& absent_line,
                          const std::string& open_failure);
  SnapshotPlan PlanSnapshotDeletion(const std::vector<SnapshotRow>& rows);
  // Reads the snapshots on a few threads, then takes the results in list order, so that the
  // lines and the failure are those of reading them one after another.
  std::vector<SnapshotKeys> ReadSnapshots(const std::vector<int32_t>& snapshots,
                                          const std::function<SnapshotKeys(int32_t)>& read);
  std::set<std::string> TakeSnapshotKeys(std::vector<SnapshotKeys> results, bool missing_allowed,
                                         const SnapshotTexts& texts);
  std::set<std::string> CollectSnapshotKeys(const std::vector<int32_t>& snapshots,
                                            bool missing_allowed, const SnapshotTexts& texts,
                                            const std::function<SnapshotKeys(int32_t)>& read);
  // The keys only dropped snapshots name; throws RetentionSafetyException on any overlap.
  std::set<std::string> GetScopeKeysToDelete(const SnapshotPlan& plan, const std::string& scope,
                                             const SnapshotKeyReader& read_keys);
  void CommitScopeData(catalogue::DBObjectBase& data, int32_t count);
  void CommitSnapshotLogs(catalogue::DBObjectBase& logs, int32_t deleted, size_t expected,
                          const std::string& kind);
  std::set<std::string> GetUserAppKeysToDeleteAsync(const std::string& user_id,
                                                    google::GOOGLE_APP app,
                                                    const std::vector<int32_t>& snapshots,
                                                    bool missing_allowed);
  // One snapshot file's keys; never throws (a failure is kept in the result).
  SnapshotKeys ReadUserAppSnapshot(const std::string& user_id, google::GOOGLE_APP app,
                                   int32_t number);
  // The snapshot files one user's clean-up will read, read ahead on other threads: by app and
  // the snapshot numbers as planned then. A list planned otherwise in its turn is read again
  // then; nothing is logged or thrown here.
  struct UserSnapshotReads {
    std::string UserId;
    std::map<std::pair<google::GOOGLE_APP, std::vector<int32_t>>, std::vector<SnapshotKeys>> Reads;
  };
  UserSnapshotReads ReadUserSnapshotsAhead(const std::string& user_id);
  static constexpr google::GOOGLE_APP kSnapshotApps[] = {
      google::GOOGLE_APP::CALENDARS, google::GOOGLE_APP::CONTACTS, google::GOOGLE_APP::TASKS,
      google::GOOGLE_APP::DRIVES};
  std::unique_ptr<catalogue::DBUserBase> CreateUserAppSnapshot(const std::string& domain,
                                                               const std::string& user_id,
                                                               google::GOOGLE_APP app,
                                                               int32_t snapshot);
  void DeleteUserAppSnapshotFilesAsync(const std::string& domain, const std::string& user_id,
                                       google::GOOGLE_APP app,
                                       const std::vector<int32_t>& snapshots);

  // Phase 2 (ruv_backup_data_cleaner_shared_drives.cpp).
  void CleanupSharedDrivesDataAsync();
  std::vector<catalogue::BackupSharedDrive> GetAllSharedDrives();
  void CleanupSharedDriveDataAsync(const std::string& drive_id);
  std::set<std::string> GetSharedDriveKeysToDeleteAsync(const std::string& domain,
                                                        const std::string& drive_id,
                                                        const std::vector<int32_t>& snapshots,
                                                        bool missing_allowed);
  void DeleteSharedDriveSnapshotFilesAsync(const std::string& domain, const std::string& drive_id,
                                           const std::vector<int32_t>& snapshots);

  // Versions and their stored objects (ruv_backup_data_cleaner_drive_objects.cpp).
  int32_t DeleteUserDriveDataAsync(const std::string& domain, const std::string& user_id,
                                   Transactional<catalogue::DBUserDrives>& drives,
                                   const std::set<std::string>& keys);
  int32_t DeleteSharedDriveDataAsync(const std::string& domain, const std::string& drive_id,
                                     Transactional<catalogue::DBTeamDrive>& drive,
                                     const std::set<std::string>& keys);
  // The version counts and the transaction of one Drive or shared-drive catalogue.
  template <class Db>
  static void BindTransaction(DriveScope& scope, Transactional<Db>& drive);
  int32_t DeleteDriveVersions(const std::string& domain, const DriveScope& scope,
                              const std::set<std::string>& keys);
  // What one step deleted, for its lines and counters once committed.
  struct Deleted {
    std::vector<std::string> Paths;  // the RemotePath of each version row deleted, in order
    int64_t Freed = 0;
  };
  // The plan and its deletions within the scope's and the index's open transactions; throws on
  // the first failure, objects' before rows'.
  Deleted DeletePlannedVersions(const DriveScope& scope,
                                Transactional<catalogue::DBLocalIndex>& index,
                                const std::set<std::string>& keys);
  // Deletes the data and ".json" objects of `count` stored objects (object(i) names the data
  // object), several at once; rethrows the failure of the first object in list order that
  // failed, after the deletions under way ended. The objects before it are all gone; those after
  // it may be.
  void DeleteStoredObjects(size_t count, const std::function<const std::string&(size_t)>& object);
  // Removes snapshot files locally and in storage, several at once, and queues their index rows
  // in list order up to the first that failed, whose failure is then rethrown; the line texts
  // are those of the scope's kind.
  struct SnapshotFile {
    std::string LocalPath;
    std::string RelativePath;
  };
  void RemoveSnapshotFiles(const std::vector<SnapshotFile>& files, const std::string& deleted_line,
                           const std::string& absent_line);

  // Catalogue settings of the run, read when the run starts.
  const std::string& Root() const { return root_; }
  const std::string& Password() const { return password_; }

  void LogError(const std::string& text) const;
  void LogErrorWithTrace(const std::string& text, const std::exception& error) const;
  void LogWarn(const std::string& text) const;
  void LogInfo(const std::string& text) const;
  void LogDebug(const std::string& text) const;
  void LogTrace(const std::string& text) const;

  std::string domain_;
  catalogue::DomainInfo domain_info_;
  std::string root_;
  std::string password_;
  std::shared_ptr<storage::IStorageProvider> storage_;
  std::vector<catalogue::LocalIndexFile> pending_index_files_;
  UserSnapshotReads* ahead_ = nullptr;  // the current user's, during its clean-up
  int32_t records_deleted_ = 0;
  int32_t snapshot_files_deleted_ = 0;
  int64_t database_bytes_freed_ = 0;
  int64_t storage_bytes_freed_ = 0;
  int64_t domain_db_usage_reduction_ = 0;
  int64_t domain_file_usage_reduction_ = 0;
  bool has_failed_scope_ = false;
  bool disposed_ = false;
};

}  // namespace jobs
