#include "catalogue/db_team_drive.h"

#include <stdexcept>
#include <unordered_set>

#include "catalogue/drive_version_key.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;
using docdb::Query;

// The rows of one version: its file id and its version as a 64-bit integer.
docdb::BsonExpressionPtr TeamVersionPredicate(const std::string& file_id, int64_t version) {
  return Query::And(Query::EQ("FileId", BsonValue(file_id)),
                    Query::EQ("Version", BsonValue(version)));
}

}  // namespace

DBTeamDrive::DBTeamDrive(std::string root_path, const std::string& domain,
                         const std::string& drive_id, std::string password)
    : DBTeamDriveBase(std::move(root_path), domain, drive_id, std::move(password),
                      RarOzurid_DB_TYPE::TEAMDRIVE_DRIVE) {}

bool DBTeamDrive::InitDatabaseEx() {
  try {
    files_.emplace(Database->GetCollection<BackupTeamFile>());
    files_->EnsureIndex("Files_id_index", BsonExpression::Create("$.FileId + $.Version"), true);
    files_->EnsureIndex("File_md5_index", BsonExpression::Create("$.md5Checksum"), false);
    files_->EnsureIndex("File_name_index", BsonExpression::Create("$.Name"), false);
    // Versions of equal content share one object; its clean-up counts them by this path.
    files_->EnsureIndex("File_remotepath_index", BsonExpression::Create("$.RemotePath"), false);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

docdb::ZoltCollection<BackupTeamFile>& DBTeamDrive::Files() {
  if (!files_)
    throw std::logic_error("The shared-drive version store is not open: " + DBFilePath());
  return *files_;
}

docdb::Generator<OptionalText> DBTeamDrive::StoredFilePaths() {
  for (BackupTeamFile& row : Files().FindAll())
    co_yield std::move(row.RemotePath);
}

bool DBTeamDrive::TryParseUniqueKey(const OptionalText& key, std::string& file_id,
                                    int64_t& version) {
  if (!key) {
    file_id.clear();
    version = 0;
    return false;
  }
  return TryParseDriveVersionKey(*key, file_id, version);
}

bool DBTeamDrive::InsertTeamFileData(const BackupTeamFile& row) {
  try {
    std::string file_id;
    int64_t version = 0;
    if (!TryParseUniqueKey(row.UniqueIndexed(), file_id, version))
      return false;
    auto& files = Files();
    if (files.Exists(TeamVersionPredicate(file_id, version)))
      return false;
    BackupTeamFile fresh = row;
    return files.Insert(fresh).AsInt32() > 0;
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    Logger->trace("InsertTeamFileData: {}", host::RuvUtilities::ToLogSummary(row));
    return false;
  }
}

std::optional<BackupTeamFile> DBTeamDrive::GetTeamFilePathDataByMD5(const std::string& md5,
                                                                    int64_t size) {
  try {
    for (BackupTeamFile& row : Files().Find(Query::EQ("md5Checksum", BsonValue(md5)))) {
      if (row.FileSize == size)
        return std::move(row);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("GetTeamFilePathDataByMD5: {} {}", md5, size);
    return std::nullopt;
  }
}

std::vector<BackupTeamFile> DBTeamDrive::GetFileVersionsByFileID(const std::string& file_id) {
  try {
    return Files()
        .Query()
        .Where(Query::EQ("FileId", BsonValue(file_id)))
        .OrderByDescending("$.Version")
        .ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileVersionsByFileID: {}", file_id);
    return {};
  }
}

std::vector<BackupTeamFile> DBTeamDrive::GetFileDatasByPage(
    const std::vector<BackupFileSnapshot>& page) {
  try {
    docdb::BsonArray keys;
    for (size_t at = 0; at < page.size() && at < kPageKeys; ++at)
      keys.Add(BsonValue(page[at].UniqueIndexed()));
    return Files().Query().Where(Query::In("$.FileId+$.Version", keys)).ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: filesSnapshot = {}", page.size());
    return {};
  }
}

std::optional<BackupTeamFile> DBTeamDrive::GetFileDataByUId(int32_t uid) {
  try {
    return Files().FindById(BsonValue(uid));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDataByUId: uid = {}", uid);
    return std::nullopt;
  }
}

std::vector<BackupTeamFile> DBTeamDrive::GetFileDatas(const TextList& keys) {
  std::vector<BackupTeamFile> found;
  try {
    if (!keys || keys->empty())
      return found;
    std::unordered_set<std::string> seen;
    for (const OptionalText& key : *keys) {
      if (!key || key->empty() || !seen.insert(*key).second)
        continue;
      std::string file_id;
      int64_t version = 0;
      if (!TryParseUniqueKey(key, file_id, version))
        continue;
      if (std::optional<BackupTeamFile> row =
              Files().FindOne(TeamVersionPredicate(file_id, version)))
        found.push_back(std::move(*row));
    }
    return found;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDatas: {}", host::RuvUtilities::ToLogSummary(keys));
    return found;
  }
}

std::optional<BackupTeamFile> DBTeamDrive::GetFileData(const OptionalText& key) {
  try {
    std::string file_id;
    int64_t version = 0;
    if (!TryParseUniqueKey(key, file_id, version))
      return std::nullopt;
    return Files().FindOne(TeamVersionPredicate(file_id, version));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: key = {}", key.value_or(std::string()));
    return std::nullopt;
  }
}

bool DBTeamDrive::DeleteFileData(const OptionalText& key) {
  try {
    std::string file_id;
    int64_t version = 0;
    if (!TryParseUniqueKey(key, file_id, version))
      return false;
    return Files().DeleteMany(TeamVersionPredicate(file_id, version)) > 0;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteHistoryData: {}", key.value_or(std::string()));
    return false;
  }
}

int64_t DBTeamDrive::CountVersionsByRemotePath(const std::string& path) {
  try {
    return Files().Count(Query::EQ("RemotePath", BsonValue(path)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("CountVersionsByRemotePath: {}", path);
    return -1;
  }
}

}  // namespace catalogue
