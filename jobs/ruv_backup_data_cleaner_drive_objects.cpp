// Drive and shared-drive versions with their stored objects. An object is named by a version's
// RemotePath, and de-duplicated versions and shortcuts name another version's object, so an
// object goes only with the last version that names it, decided per object over the whole step.
// Storage deletions (several at once) come before the catalogue commits: a run stopped in between
// leaves rows that the next run finds again, while their objects, already gone, are skipped.
#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_map>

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

// The versions a grouped read found, in the order of the keys.
template <class Version, class Row>
std::vector<Version> InKeyOrder(const std::set<std::string>& keys,
                                const std::unordered_map<std::string, Row>& rows) {
  std::vector<Version> versions;
  versions.reserve(rows.size());
  for (const std::string& key : keys) {
    auto row = rows.find(key);
    if (row != rows.end())
      versions.push_back(
          {key, row->second.RemotePath.value_or(""), row->second.Size, row->second.UID});
  }
  return versions;
}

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
  scope.Find = [&drives](const std::set<std::string>& keys) {
    return InKeyOrder<StoredVersion>(keys, drives.GetFileDatasByKey({keys.begin(), keys.end()}));
  };
  scope.DeleteRow = [&drives](const StoredVersion& version) {
    return drives.DeleteFileDataByUId(version.Uid);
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
  scope.Find = [&drive](const std::set<std::string>& keys) {
    return InKeyOrder<StoredVersion>(keys, drive.GetFileDatasByKey({keys.begin(), keys.end()}));
  };
  scope.DeleteRow = [&drive](const StoredVersion& version) {
    return drive.DeleteFileDataByUId(version.Uid);
  };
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

  // Both files stay open from the plan's reads to the commits, each read then costs no opening.
  scope.Begin();
  index.Begin();
  try {
    const Deleted deleted = DeletePlannedVersions(scope, index, keys);
    // The index first: stopped between the two, the version rows are still there for the next
    // run, which then finds neither objects nor index rows to remove.
    index.Commit();
    scope.Commit();
    for (const std::string& path : deleted.Paths)
      LogTrace(scope.DeletedLine + path);
    storage_bytes_freed_ += deleted.Freed;
    domain_file_usage_reduction_ += deleted.Freed;
    return static_cast<int32_t>(deleted.Paths.size());
  } catch (...) {
    index.Rollback();
    scope.Rollback();
    throw;
  }
}

RuvBackupDataCleaner::Deleted RuvBackupDataCleaner::DeletePlannedVersions(
    const DriveScope& scope, Transactional<catalogue::DBLocalIndex>& index,
    const std::set<std::string>& keys) {
  // The plan, read before anything is deleted.
  std::vector<StoredVersion> versions = scope.Find(keys);
  std::map<std::string, ObjectUse> objects;
  auto object_of = [&scope](const std::string& path) {
    return scope.FoldPathCase ? FoldedObjectName(path) : path;
  };
  for (const StoredVersion& version : versions) {
    if (version.RemotePath.empty())
      continue;
    ObjectUse& use = objects[object_of(version.RemotePath)];
    if (use.Path.empty())
      use.Path = version.RemotePath;
    ++use.Dropped;
    use.Size = std::max(use.Size, version.Size);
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
        removals.push_back(
            Removal{version.RemotePath, index.GetLocalFile(version.RemotePath + ".json")});
    }
  }

  // The rows go in this thread's transactions while the objects go on other threads; nothing is
  // committed before every object is gone.
  std::exception_ptr storage_failure;
  std::exception_ptr row_failure;
  Deleted deleted;
  {
    std::jthread objects_going([&] {
      try {
        DeleteStoredObjects(removals.size(),
                            [&](size_t i) -> const std::string& { return removals[i].Path; });
      } catch (...) {
        storage_failure = std::current_exception();
      }
    });
    try {
      for (const Removal& removal : removals) {
        const std::string metadata = removal.Path + ".json";
        if (removal.Row && !index.DelLocalFile(metadata))
          throw std::runtime_error(scope.IndexRowFailure + metadata);
        if (removal.Row)
          deleted.Freed += removal.Row->Size;
      }
      for (const StoredVersion& version : versions) {
        if (!version.RemotePath.empty()) {
          ObjectUse& use = objects[object_of(version.RemotePath)];
          if (use.Goes && !use.Counted) {
            deleted.Freed += use.Size;
            use.Counted = true;
          }
        }
        if (!scope.DeleteRow(version))
          throw std::runtime_error(scope.VersionRowFailure + version.Key);
        deleted.Paths.push_back(version.RemotePath);
      }
    } catch (...) {
      row_failure = std::current_exception();
    }
  }
  // The objects' failure first: it is the one a run deleting objects before rows meets.
  if (storage_failure)
    std::rethrow_exception(storage_failure);
  if (row_failure)
    std::rethrow_exception(row_failure);
  return deleted;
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
