/*
 * Stores the file versions of one shared drive, a row for each version key, and looks them up by
 * key, file, content hash, row id or page. The class mainly adds error handling: the queries live
 * in drive_version_rows and take the collection from Files(), which throws when the store is not
 * open. InitDatabaseEx has to succeed before the other calls find a collection. Inserts check that
 * the key is well formed and not yet stored, singly or as one transaction for a whole batch.
 */
#include "catalogue/db_team_drive.h"

#include <stdexcept>
#include <utility>

#include "catalogue/drive_version_key.h"
#include "catalogue/drive_version_rows.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {

DBTeamDrive::DBTeamDrive(std::string root_path, const std::string& domain,
                         const std::string& drive_id, std::string password)
    : DBTeamDriveBase(std::move(root_path), domain, drive_id, std::move(password),
                      RarOzurid_DB_TYPE::TEAMDRIVE_DRIVE) {}

bool DBTeamDrive::InitDatabaseEx() {
  try {
    files_.emplace(Database->GetCollection<BackupTeamFile>());
    // Versions of equal content share one object; its clean-up counts them by their path.
    drive_version_rows::EnsureIndexes(*files_, "Files_id_index", "File_md5_index");
    return true;
  } catch (const std::exception& e) {
    // LogOnly leaves LastErrorMsg as it was, so the reason for this failure is found in the log.
    LogOnly(e);
    return false;
  }
}

docdb::ZoltCollection<BackupTeamFile>& DBTeamDrive::Files() {
  if (!files_)
    throw std::logic_error("The shared-drive version store is not open: " + DBFilePath());
  return *files_;
}

// A coroutine that uses this object while it is being read: keep the object alive and the store
// open until the last path is taken. It has no catch of its own, so a failure goes to the reader
// instead of being logged here.
docdb::Generator<OptionalText> DBTeamDrive::StoredFilePaths() {
  for (OptionalText& path : drive_version_rows::Paths(Files()))
    co_yield std::move(path);
}

bool DBTeamDrive::TryParseUniqueKey(const OptionalText& key, std::string& file_id,
                                    int64_t& version) {
  if (!key) {
    // Both outputs are reset, so a caller that ignores the result does not see values from an
    // earlier key.
    file_id.clear();
    version = 0;
    return false;
  }
  return TryParseDriveVersionKey(*key, file_id, version);
}

bool DBTeamDrive::InsertTeamFileData(const BackupTeamFile& row) {
  try {
    const std::string key = row.UniqueIndexed();
    std::string file_id;
    int64_t version = 0;
    // Parsed only to check the form; the two parts are not used. A malformed key and a key already
    // stored both give false, without an error message.
    if (!TryParseDriveVersionKey(key, file_id, version))
      return false;
    auto& files = Files();
    if (drive_version_rows::OfKey(
            key, [&]() -> auto& { return files; }))
      return false;
    BackupTeamFile fresh = row;
    return files.Insert(fresh).AsInt32() > 0;
  } catch (const std::exception& e) {
    // Logged at Trace only and without LogOnly, so KnownSoundFiles is not told and no Error line
    // appears; LastErrorMsg carries the reason.
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    Logger->trace("InsertTeamFileData: {}", host::RuvUtilities::ToLogSummary(row));
    return false;
  }
}

// Gives one flag per row, in the order of the rows: true when the key was stored already, false
// when the row was inserted now. For two rows of which only the second is stored, the result is
// {false, true}. None means that the batch failed and no row of it was kept.
std::optional<std::vector<bool>> DBTeamDrive::InsertTeamFileDatas(
    const std::vector<BackupTeamFile>& rows) {
  try {
    // Taken before the transaction on purpose: InTransaction uses Database unchecked, and that
    // pointer is empty before OpenDB, so a closed store has to throw here.
    auto& files = Files();
    return InTransaction([&] {
      std::vector<bool> present;
      present.reserve(rows.size());
      for (const BackupTeamFile& row : rows) {
        const std::string key = row.UniqueIndexed();
        std::string file_id;
        int64_t version = 0;
        // Stricter than InsertTeamFileData, which returns false: throwing is what makes
        // InTransaction roll back the rows already inserted.
        if (!TryParseDriveVersionKey(key, file_id, version))
          throw std::invalid_argument("Not a version key: " + key);
        present.push_back(drive_version_rows::OfKey(
                              key, [&]() -> auto& { return files; })
                              .has_value());
        if (!present.back()) {
          BackupTeamFile fresh = row;
          if (files.Insert(fresh).AsInt32() <= 0)
            throw std::runtime_error("The version row was not inserted: " + key);
        }
      }
      return present;
    });
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    Logger->trace("InsertTeamFileDatas: {}", host::RuvUtilities::ToLogSummary(rows));
    return std::nullopt;
  }
}

std::optional<BackupTeamFile> DBTeamDrive::GetTeamFilePathDataByMD5(const std::string& md5,
                                                                    int64_t size) {
  try {
    return drive_version_rows::WithMd5(Files(), md5, size);
  } catch (const std::exception& e) {
    // Kept in LastErrorMsg, unlike in the other look-ups of this class, since none is also the
    // answer when no row matches.
    LogKept(e);
    Logger->trace("GetTeamFilePathDataByMD5: {} {}", md5, size);
    return std::nullopt;
  }
}

std::vector<BackupTeamFile> DBTeamDrive::GetFileVersionsByFileID(const std::string& file_id) {
  try {
    return drive_version_rows::VersionsOf(Files(), file_id);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileVersionsByFileID: {}", file_id);
    return {};
  }
}

std::vector<BackupTeamFile> DBTeamDrive::GetFileDatasByPage(
    const std::vector<BackupFileSnapshot>& page) {
  try {
    return drive_version_rows::OfPage(Files(), page, kPageKeys);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: filesSnapshot = {}", page.size());
    return {};
  }
}

std::optional<BackupTeamFile> DBTeamDrive::GetFileDataByUId(int32_t uid) {
  try {
    return Files().FindById(docdb::BsonValue(uid));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDataByUId: uid = {}", uid);
    return std::nullopt;
  }
}

std::vector<BackupTeamFile> DBTeamDrive::GetFileDatas(const TextList& keys) {
  // Declared outside the try block so that rows collected before a failure are still returned; the
  // result may then be partial. An absent or empty key list gives an empty result without a query.
  std::vector<BackupTeamFile> found;
  try {
    if (keys && !keys->empty())
      drive_version_rows::OfKeys(Files(), *keys, found);
    return found;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDatas: {}", host::RuvUtilities::ToLogSummary(keys));
    return found;
  }
}

std::optional<BackupTeamFile> DBTeamDrive::GetFileData(const OptionalText& key) {
  try {
    // An absent key is looked up as an empty text. The collection is passed as a callable, so
    // Files() runs when OfKey asks for it; the auto& return type matters, as a plain lambda would
    // return a copy of the collection.
    return drive_version_rows::OfKey(
        key.value_or(std::string()), [this]() -> auto& { return Files(); });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: key = {}", key.value_or(std::string()));
    return std::nullopt;
  }
}

bool DBTeamDrive::DeleteFileData(const OptionalText& key) {
  try {
    std::optional<BackupTeamFile> row = drive_version_rows::OfKey(
        key.value_or(std::string()), [this]() -> auto& { return Files(); });
    // Deletion goes by row id, so the key is resolved to its row first; with no such row the
    // second half is not evaluated and the result is false.
    return row && Files().Delete(docdb::BsonValue(row->UID));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteHistoryData: {}", key.value_or(std::string()));
    return false;
  }
}

std::unordered_map<std::string, BackupTeamFile> DBTeamDrive::GetFileDatasByKey(
    const std::vector<std::string>& keys) {
  std::unordered_map<std::string, BackupTeamFile> found;
  try {
    // Fills the map in place, so entries added before a failure are still returned, as in
    // GetFileDatas.
    drive_version_rows::OfKeysByKey(Files(), keys, found);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDatasByKey: {} key(s)", keys.size());
  }
  return found;
}

bool DBTeamDrive::DeleteFileDataByUId(int32_t uid) {
  try {
    return Files().Delete(docdb::BsonValue(uid));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteFileDataByUId: {}", uid);
    return false;
  }
}

int64_t DBTeamDrive::CountVersionsByRemotePath(const std::string& path) {
  try {
    return drive_version_rows::CountWithPath(Files(), path);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("CountVersionsByRemotePath: {}", path);
    // A negative count marks failure, because 0 says that no version uses the path. A caller
    // deciding whether a shared object is still needed must test for it before comparing with 0.
    return -1;
  }
}

}  // namespace catalogue
