#include "catalogue/db_user_drives.h"

#include <algorithm>
#include <span>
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

// The rows of one version; none when the key does not parse.
docdb::BsonExpressionPtr UserDrivesKeyPredicate(const std::string& key) {
  std::string file_id;
  int64_t version = 0;
  if (!TryParseDriveVersionKey(key, file_id, version))
    return nullptr;
  return Query::And(Query::EQ("FileId", BsonValue(file_id)),
                    Query::EQ("Version", BsonValue(version)));
}

// The projected paths of a query, read while walked; an absent path stays absent.
docdb::Generator<OptionalText> UserDrivesPaths(docdb::ZoltQueryable<docdb::BsonDocument> query) {
  for (docdb::BsonDocument& projected : query.ToEnumerable()) {
    const BsonValue* stored = projected.Find("RemotePath");
    OptionalText path;
    if (stored != nullptr && stored->IsString())
      path = stored->AsString();
    co_yield std::move(path);  // a named value: GCC 12 mishandles temporaries in co_yield
  }
}

}  // namespace

DBUserDrives::DBUserDrives(std::string root_path, const std::string& domain,
                           const std::string& user_id, std::string password)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_DRIVE) {}

bool DBUserDrives::InitDatabaseEx() {
  try {
    files_.emplace(Database->GetCollection<BackupFile>());
    files_->EnsureIndex("Files_idver_index", BsonExpression::Create("$.FileId + $.Version"), true);
    files_->EnsureIndex("File_sha256_index", BsonExpression::Create("$.md5Checksum"), false);
    files_->EnsureIndex("File_name_index", BsonExpression::Create("$.Name"), false);
    files_->EnsureIndex("File_remotepath_index", BsonExpression::Create("$.RemotePath"), false);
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

docdb::Generator<OptionalText> DBUserDrives::StoredFilePaths() {
  return UserDrivesPaths(Files().Query().Select(BsonExpression::Create("$.RemotePath")));
}

bool DBUserDrives::TryParseUniqueKey(const std::string& key, std::string& file_id,
                                     int64_t& version) {
  return TryParseDriveVersionKey(key, file_id, version);
}

bool DBUserDrives::BackupFileExists(const std::string& key) {
  try {
    docdb::BsonExpressionPtr predicate = UserDrivesKeyPredicate(key);
    return predicate != nullptr && Files().Exists(predicate);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("BackupFileExists: {}", key);
    return false;
  }
}

int32_t DBUserDrives::InsertBackupFiles(std::vector<BackupFile>& files) {
  try {
    docdb::ZoltCollection<BackupFile>& collection = Files();
    return InTransaction([&] {
      int32_t inserted = 0;
      std::span<BackupFile> all(files);
      for (size_t at = 0; at < all.size(); at += kInsertBatch) {
        std::span<BackupFile> batch = all.subspan(at, std::min(kInsertBatch, all.size() - at));
        inserted += collection.InsertBulk(batch);
      }
      return inserted;
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertBackupFiles: {}", host::RuvUtilities::ToLogSummary(files));
    return 0;
  }
}

std::optional<BackupFile> DBUserDrives::GetFilePathDataByMd5(const std::string& md5, int64_t size) {
  try {
    for (BackupFile& file : Files().Find(Query::EQ("md5Checksum", BsonValue(md5)))) {
      if (file.FileSize == size)
        return std::move(file);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFilePathDataByMd5: {}", md5);
    return std::nullopt;
  }
}

std::vector<BackupFile> DBUserDrives::GetFileVersionsByFileID(const std::string& file_id) {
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

std::vector<BackupFile> DBUserDrives::GetFileDatasByPage(
    const std::vector<BackupFileSnapshot>& rows) {
  try {
    docdb::BsonArray keys;
    for (size_t i = 0; i < rows.size() && i < kPageLookupLimit; ++i)
      keys.Add(BsonValue(rows[i].UniqueIndexed()));
    return Files().Query().Where(Query::In("$.FileId+$.Version", keys)).ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: filesSnapshot = {}", rows.size());
    return {};
  }
}

std::optional<BackupFile> DBUserDrives::GetFileDataByUId(int32_t uid) {
  try {
    return Files().FindById(BsonValue(uid));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: uid = {}", uid);
    return std::nullopt;
  }
}

std::vector<BackupFile> DBUserDrives::GetFileDatas(const std::vector<OptionalText>& keys) {
  std::vector<BackupFile> found;
  if (keys.empty())
    return found;
  try {
    std::unordered_set<std::string> seen;
    for (const OptionalText& key : keys) {
      if (!key || key->empty() || !seen.insert(*key).second)
        continue;
      docdb::BsonExpressionPtr predicate = UserDrivesKeyPredicate(*key);
      if (predicate == nullptr)
        continue;
      if (std::optional<BackupFile> file = Files().FindOne(predicate))
        found.push_back(std::move(*file));
    }
    return found;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileDatas: {}", host::RuvUtilities::ToLogSummary(keys));
    return found;
  }
}

std::optional<BackupFile> DBUserDrives::GetFileDataByUniqueId(const std::string& key) {
  try {
    docdb::BsonExpressionPtr predicate = UserDrivesKeyPredicate(key);
    if (predicate == nullptr)
      return std::nullopt;
    return Files().FindOne(predicate);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetFileData: key = {}", key);
    return std::nullopt;
  }
}

bool DBUserDrives::DeleteFileDataByUniqueId(const std::string& key) {
  try {
    docdb::BsonExpressionPtr predicate = UserDrivesKeyPredicate(key);
    return predicate != nullptr && Files().DeleteMany(predicate) > 0;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("DeleteFileDataByUniqueId: {}", key);
    return false;
  }
}

int64_t DBUserDrives::CountVersionsByRemotePath(const std::string& remote_path) {
  try {
    return Files().Count(Query::EQ("RemotePath", BsonValue(remote_path)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("CountVersionsByRemotePath: {}", remote_path);
    return -1;
  }
}

}  // namespace catalogue
