/*
 * Keeps the rows of a user's stored Drive file versions and finds them by version key, file id,
 * MD5 and size, UID or remote path. The queries are in drive_version_rows; the methods here supply
 * the open collection and turn failures into a log entry and a default answer. InitDatabaseEx must
 * have filled files_ first, since Files() throws without it. Deleting a version removes its row
 * alone, so a caller that also wants to remove the data object has to ask
 * CountVersionsByRemotePath afterwards.
 */
#include "catalogue/db_user_drives.h"

#include <stdexcept>
#include <utility>

#include "catalogue/drive_bulk_insert.h"
#include "catalogue/drive_version_key.h"
#include "catalogue/drive_version_rows.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {

DBUserDrives::DBUserDrives(std::string root_path, const std::string& domain,
                           const std::string& user_id, std::string password)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_DRIVE) {}

bool DBUserDrives::InitDatabaseEx() {
  try {
    files_.emplace(Database->GetCollection<BackupFile>());
    drive_version_rows::EnsureIndexes(*files_, "Files_idver_index", "File_sha256_index");
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

docdb::ZoltCollection<BackupFile>& DBUserDrives::Files() {
  if (!files_)
    throw std::logic_error("The Drive version store is not open: " + DBFilePath());
  return *files_;
}

// The generator keeps using this object and its open file between steps, so both must last until
// the walk ends.
docdb::Generator<OptionalText> DBUserDrives::StoredFilePaths() {
  // A coroutine, so that a closed file fails the walk, not the call.
  for (OptionalText& path : drive_version_rows::Paths(Files()))
    co_yield std::move(path);
}

bool DBUserDrives::TryParseUniqueKey(const std::string& key, std::string& file_id,
                                     int64_t& version) {
  return TryParseDriveVersionKey(key, file_id, version);
}

bool DBUserDrives::BackupFileExists(const std::string& key) {
  try {
    // Files() is passed as a callable, so the check for an open file runs when OfKey asks for the
    // collection, not while the arguments are evaluated. The "auto&" return type matters: plain
    // deduction would drop the reference and return a collection by value.
    return drive_version_rows::OfKey(
               key, [this]() -> auto& { return Files(); })
        .has_value();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("BackupFileExists: {}", key);
    return false;
  }
}

// Failure is nullopt and not an empty set, because an empty set would tell the caller that no
// version is stored yet.
std::optional<std::unordered_set<std::string>> DBUserDrives::StoredVersionKeys() {
  try {
    return drive_version_rows::Keys(Files());
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("StoredVersionKeys");
    return std::nullopt;
  }
}

int32_t DBUserDrives::InsertBackupFiles(std::vector<BackupFile>& files) {
  try {
    // Taken before the transaction starts, so a closed file fails with nothing to roll back.
    docdb::ZoltCollection<BackupFile>& collection = Files();
    return InTransaction([&] { return InsertDriveRowsInBatches(collection, files, kInsertBatch); });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertBackupFiles: {}", host::RuvUtilities::ToLogSummary(files));
    return 0;
  }
}

std::optional<BackupFile> DBUserDrives::GetFilePathDataByMd5(const std::string& md5, int64_t size) {
  try {
    return drive_version_rows::WithMd5(Files(), md5, size);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFilePathDataByMd5: {}", md5);
    return std::nullopt;
  }
}

std::vector<BackupFile> DBUserDrives::GetFileVersionsByFileID(const std::string& file_id) {
  try {
    return drive_version_rows::VersionsOf(Files(), file_id);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileVersionsByFileID: {}", file_id);
    return {};
  }
}

// Rows past the limit are ignored without an error: a page of 150 rows has its first 101 looked up
// and the other 49 skipped.
std::vector<BackupFile> DBUserDrives::GetFileDatasByPage(
    const std::vector<BackupFileSnapshot>& rows) {
  try {
    return drive_version_rows::OfPage(Files(), rows, kPageLookupLimit);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: filesSnapshot = {}", rows.size());
    return {};
  }
}

std::optional<BackupFile> DBUserDrives::GetFileDataByUId(int32_t uid) {
  try {
    return Files().FindById(docdb::BsonValue(uid));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: uid = {}", uid);
    return std::nullopt;
  }
}

std::vector<BackupFile> DBUserDrives::GetFileDatas(const std::vector<OptionalText>& keys) {
  // OfKeys appends to this list by reference, which is why it lives outside the try block and the
  // handler can still return a partial result.
  std::vector<BackupFile> found;
  // Returns before Files() is called, so an empty request succeeds quietly even when the file is
  // not open.
  if (keys.empty())
    return found;
  try {
    drive_version_rows::OfKeys(Files(), keys, found);
    return found;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDatas: {}", host::RuvUtilities::ToLogSummary(keys));
    return found;
  }
}

std::optional<BackupFile> DBUserDrives::GetFileDataByUniqueId(const std::string& key) {
  try {
    return drive_version_rows::OfKey(
        key, [this]() -> auto& { return Files(); });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: key = {}", key);
    return std::nullopt;
  }
}

bool DBUserDrives::DeleteFileDataByUniqueId(const std::string& key) {
  try {
    std::optional<BackupFile> row = drive_version_rows::OfKey(
        key, [this]() -> auto& { return Files(); });
    // The key only serves to find the row; the delete goes by its UID. Without a row the second
    // operand is not evaluated and the answer is false, the same as after a failure.
    return row && Files().Delete(docdb::BsonValue(row->UID));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteFileDataByUniqueId: {}", key);
    return false;
  }
}

std::unordered_map<std::string, BackupFile> DBUserDrives::GetFileDatasByKey(
    const std::vector<std::string>& keys) {
  std::unordered_map<std::string, BackupFile> found;
  try {
    drive_version_rows::OfKeysByKey(Files(), keys, found);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDatasByKey: {} key(s)", keys.size());
  }
  return found;
}

bool DBUserDrives::DeleteFileDataByUId(int32_t uid) {
  try {
    return Files().Delete(docdb::BsonValue(uid));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteFileDataByUId: {}", uid);
    return false;
  }
}

// A failure must stay distinct from 0, which says that no version uses the object any more. If two
// versions share a path, the count is 2, then 1 once one row is deleted, and only at 0 is the
// object unreferenced; -1 proves nothing about it.
int64_t DBUserDrives::CountVersionsByRemotePath(const std::string& remote_path) {
  try {
    return drive_version_rows::CountWithPath(Files(), remote_path);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("CountVersionsByRemotePath: {}", remote_path);
    return -1;
  }
}

}  // namespace catalogue
