// Drive and shared-drive versions with their stored objects. An object is named by a version's
// RemotePath, and de-duplicated versions and shortcuts name another version's object, so an
// object goes only with the last version that names it, decided per object over the whole step.
// Storage deletions (several at once) come before the catalogue commits: a run stopped in between
// leaves rows that the next run finds again, while their objects, already gone, are skipped.
#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "catalogue/db_local_index.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/retention_policy.h"
#include "host/ruv_globals.h"
#include "jobs/ruv_backup_data_cleaner.h"
#include "jobs/ruv_backup_data_cleaner_workers.h"

namespace jobs {

namespace {

std::string FoldedObjectName(const std::string& path) {
  std::string folded = path;
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded;
}

// The versions of one step that name one object.
struct ObjectUse {
  std::string Path;  // as the first of them names it
  int64_t Dropped = 0;
  int64_t Size = 0;  // the largest Size among them: a shortcut repeats its target's
  bool Goes = false;
  bool Counted = false;
};

}  // namespace

template <class Db>
void RuvBackupDataCleaner::BindTransaction(DriveScope& scope, Transactional<Db>& drive) {
  scope.CountByPath = [&drive](const std::string& path) {
    return drive.CountVersionsByRemotePath(path);
  };
  scope.Begin = [&drive] { drive.Begin(); };
  scope.Commit = [&drive] { drive.Commit(); };
  scope.Rollback = [&drive] { drive.Rollback(); };
}

int32_t RuvBackupDataCleaner::DeleteUserDriveDataAsync(
    const std::string& domain, const std::string& user_id,
    Transactional<catalogue::DBUserDrives>& drives, const std::set<std::string>& keys) {
  DriveScope scope;
  scope.Id = user_id;
  scope.SafetyName = "DRIVES/" + user_id;
  scope.IndexOpenFailure = "Cannot open Drive local index for user " + user_id + ".";
  scope.IndexRowFailure = "Cannot delete Drive local index record: ";
  scope.VersionRowFailure = "Cannot delete Drive database record: ";
  scope.DeletedLine = "        Deleted drive file: ";
  scope.IndexType = static_cast<int32_t>(catalogue::RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST);
  scope.Find = [&drives](const std::string& key) -> std::optional<StoredVersion> {
    std::optional<catalogue::BackupFile> file = drives.GetFileDataByUniqueId(key);
    if (!file)
      return std::nullopt;
    return StoredVersion{key, file->RemotePath.value_or(""), file->Size};
  };
  scope.DeleteRow = [&drives](const std::string& key) {
    return drives.DeleteFileDataByUniqueId(key);
  };
  BindTransaction(scope, drives);
  return DeleteDriveVersions(domain, scope, keys);
}

int32_t RuvBackupDataCleaner::DeleteSharedDriveDataAsync(
    const std::string& domain, const std::string& drive_id,
    Transactional<catalogue::DBTeamDrive>& drive, const std::set<std::string>& keys) {
  DriveScope scope;
  scope.Id = drive_id;
  scope.SafetyName = "shareddrive/" + drive_id;
  scope.IndexOpenFailure = "Cannot open SharedDrive local index: " + drive_id + ".";
  scope.IndexRowFailure = "Cannot delete SharedDrive local index record: ";
  scope.VersionRowFailure = "Cannot delete SharedDrive database record: ";
  scope.DeletedLine = "        Deleted SharedDrive file: ";
  scope.IndexType = static_cast<int32_t>(catalogue::RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST);
  scope.FoldPathCase = true;
  scope.Find = [&drive](const std::string& key) -> std::optional<StoredVersion> {
    std::optional<catalogue::BackupTeamFile> file = drive.GetFileData(key);
    if (!file)
      return std::nullopt;
    return StoredVersion{key, file->RemotePath.value_or(""), file->Size};
  };
  scope.DeleteRow = [&drive](const std::string& key) { return drive.DeleteFileData(key); };
  BindTransaction(scope, drive);
  return DeleteDriveVersions(domain, scope, keys);
}

int32_t RuvBackupDataCleaner::DeleteDriveVersions(const std::string& domain,
                                                  const DriveScope& scope,
                                                  const std::set<std::string>& keys) {
  Transactional<catalogue::DBLocalIndex> index(
      Root(), Password(), static_cast<catalogue::RarOzurid_DB_TYPE>(scope.IndexType), domain,
      scope.Id);
  if (!CatalogueFileExists(index.DBFilePath()) || !index.OpenDB())
    throw std::runtime_error(scope.IndexOpenFailure);
  ScopedClose close_index(index);

  // The plan, read before anything is deleted.
  std::vector<StoredVersion> versions;
  std::map<std::string, ObjectUse> objects;
  auto object_of = [&scope](const std::string& path) {
    return scope.FoldPathCase ? FoldedObjectName(path) : path;
  };
  for (const std::string& key : keys) {
    std::optional<StoredVersion> version = scope.Find(key);
    if (!version)
      continue;
    if (!version->RemotePath.empty()) {
      ObjectUse& use = objects[object_of(version->RemotePath)];
      if (use.Path.empty())
        use.Path = version->RemotePath;
      ++use.Dropped;
      use.Size = std::max(use.Size, version->Size);
    }
    versions.push_back(std::move(*version));
  }
  std::set<std::string> objects_to_delete;
  std::set<std::string> objects_in_use;
  for (auto& [object, use] : objects) {
    const int64_t named = scope.CountByPath(use.Path);
    if (named < use.Dropped)
      throw catalogue::RetentionSafetyException("Cannot count the versions of stored object " +
                                                use.Path + " in " + scope.SafetyName);
    use.Goes = named == use.Dropped;
  }
  for (const StoredVersion& version : versions) {
    if (version.RemotePath.empty())
      continue;
    std::set<std::string>& side =
        objects[object_of(version.RemotePath)].Goes ? objects_to_delete : objects_in_use;
    side.insert(version.RemotePath);
    side.insert(version.RemotePath + ".json");
  }
  catalogue::RetentionPolicy::AssertDeletePlanDisjoint(&objects_to_delete, &objects_in_use,
                                                       scope.SafetyName);

  // Each object that goes once, in the order of its first version, with its index row.
  struct Removal {
    std::string Path;
    std::optional<catalogue::LocalIndexFile> Row;
  };
  std::vector<Removal> removals;
  {
    std::set<std::string> listed;
    for (const StoredVersion& version : versions) {
      if (!version.RemotePath.empty() && objects[object_of(version.RemotePath)].Goes &&
          listed.insert(version.RemotePath).second)
        removals.push_back(Removal{version.RemotePath, std::nullopt});
    }
  }
  int32_t count = 0;
  int64_t freed = 0;
  scope.Begin();
  index.Begin();
  try {
    for (Removal& removal : removals)
      removal.Row = index.GetLocalFile(removal.Path + ".json");
    DeleteStoredObjects(removals.size(),
                        [&](size_t i) -> const std::string& { return removals[i].Path; });
    for (const Removal& removal : removals) {
      const std::string metadata = removal.Path + ".json";
      if (removal.Row && !index.DelLocalFile(metadata))
        throw std::runtime_error(scope.IndexRowFailure + metadata);
      if (removal.Row)
        freed += removal.Row->Size;
    }
    for (const StoredVersion& version : versions) {
      if (!version.RemotePath.empty()) {
        ObjectUse& use = objects[object_of(version.RemotePath)];
        if (use.Goes && !use.Counted) {
          freed += use.Size;
          use.Counted = true;
        }
      }
      if (!scope.DeleteRow(version.Key))
        throw std::runtime_error(scope.VersionRowFailure + version.Key);
      ++count;
      LogTrace(scope.DeletedLine + version.RemotePath);
    }
    // The index first: stopped between the two, the version rows are still there for the next
    // run, which then finds neither objects nor index rows to remove.
    index.Commit();
    scope.Commit();
  } catch (...) {
    index.Rollback();
    scope.Rollback();
    throw;
  }
  storage_bytes_freed_ += freed;
  domain_file_usage_reduction_ += freed;
  return count;
}

void RuvBackupDataCleaner::DeleteStoredObjects(
    size_t count, const std::function<const std::string&(size_t)>& object) {
  const std::string container = host::RuvGlobals::StorageContainerName;
  const RuvBackupDataCleanerWorkers::Stop stop = RuvBackupDataCleanerWorkers::ForEachUntilFailure(
      count, RuvBackupDataCleanerWorkers::kDeleters, [&](size_t i) {
        const std::string& path = object(i);
        for (const std::string& blob : {path, path + ".json"}) {
          if (storage_->DoesBlobExistAsync(container, blob))
            storage_->DeleteBlobAsync(container, blob);
        }
      });
  if (stop.Failure)
    std::rethrow_exception(stop.Failure);
}

}  // namespace jobs
