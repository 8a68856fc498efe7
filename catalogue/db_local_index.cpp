/*
 * Records the size and status of local files, one row per path, in an index for the whole root,
 * for one user's drive or for one shared drive. The type given to the constructor picks the place
 * through LocalIndexPlace; InitDatabase then opens the collection that Files() hands out. Single
 * and batch writes both go through ReplaceOne inside a transaction.
 */
#include "catalogue/db_local_index.h"

#include <stdexcept>

#include "catalogue/catalogue_paths.h"

namespace catalogue {
namespace {

// The index's path relative to the root; the folder of a per-drive index is made only once its
// names have passed their checks.
std::string LocalIndexPlace(const std::string& root, RarOzurid_DB_TYPE type,
                            const std::string& domain, const std::string& id) {
  std::string folder;
  if (type == RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST) {
    std::string checked_domain = CataloguePaths::CheckedDomain(domain);
    folder =
        CataloguePaths::Join({checked_domain, CataloguePaths::CheckedId(id, "userId"), "drives"});
  } else if (type == RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST) {
    std::string checked_domain = CataloguePaths::CheckedDomain(domain);
    // The "teamdrives" level keeps drive ids apart from the user ids, which are folders directly
    // under the domain.
    folder = CataloguePaths::Join(
        {checked_domain, "teamdrives", CataloguePaths::CheckedId(id, "driveId")});
  } else {
    // For any other type domain and id are ignored, and the index lies directly in the root.
    return DBLocalIndex::kFileName;
  }
  // The folder is created under the root, but the returned path leaves the root out, as SetFile
  // expects.
  CataloguePaths::CreateFolder(CataloguePaths::Join({root, folder}));
  return CataloguePaths::Join({folder, DBLocalIndex::kFileName});
}

// An absent path is searched as null, so ReplaceOne can also look up a row that has none.
docdb::BsonExpressionPtr LocalFilesByPath(const OptionalText& file_path) {
  return docdb::Query::EQ("FilePath",
                          file_path ? docdb::BsonValue(*file_path) : docdb::BsonValue::Null);
}

}  // namespace

DBLocalIndex::DBLocalIndex(std::string root_path, std::string password, RarOzurid_DB_TYPE type,
                           const std::string& domain, const std::string& id)
    : DBObjectBase(root_path, std::move(password), type) {
  // root_path is still usable here because the base class received a copy, not a move.
  SetFile(LocalIndexPlace(root_path, type, domain, id));
}

bool DBLocalIndex::InitDatabase() {
  try {
    files_.emplace(Database->GetCollection<LocalIndexFile>());
    files_->EnsureIndex(docdb::BsonExpression::Create("$.FilePath"), true);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<LocalIndexFile>& DBLocalIndex::Files() {
  if (!files_)
    throw std::logic_error("The local file index is not open.");
  return *files_;
}

std::optional<LocalIndexFile> DBLocalIndex::GetLocalFile(const std::string& file_path) {
  if (file_path.empty())
    return std::nullopt;
  try {
    return Files().FindOne(LocalFilesByPath(file_path));
  } catch (const std::exception& e) {
    LogOnly(e);
    return std::nullopt;
  }
}

// False means either that no row had the path or that the delete failed.
bool DBLocalIndex::DelLocalFile(const std::string& file_path) {
  try {
    return Files().DeleteMany(LocalFilesByPath(file_path)) > 0;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

// Call it inside a transaction, as it looks up first and writes after. A known path keeps its row
// and key and takes only Size and Status; a new one counts as stored when Insert returns a key
// above 0. Exceptions are left to the callers.
bool DBLocalIndex::ReplaceOne(const LocalIndexFile& file) {
  auto& files = Files();
  std::optional<LocalIndexFile> stored = files.FindOne(LocalFilesByPath(file.FilePath));
  if (stored) {
    stored->Size = file.Size;
    stored->Status = file.Status;
    return files.Update(*stored);
  }
  LocalIndexFile fresh = file;
  return files.Insert(fresh).AsInt64() > 0;
}

bool DBLocalIndex::ReplaceLocalFile(const LocalIndexFile& file) {
  try {
    Files();  // a closed index fails here, before a transaction is begun
    // The look-up and the write share one opening of the file, and no other writer comes between.
    return InTransaction([&] { return ReplaceOne(file); });
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

// An exception undoes the whole batch and returns 0, while a row whose update reports false is
// just not counted. If a path is listed twice, the second entry updates the row of the first, so
// the last one wins and both count.
int32_t DBLocalIndex::ReplaceLocalFiles(const std::vector<LocalIndexFile>& files) {
  if (files.empty())
    return 0;
  try {
    Files();  // a closed index fails here, before a transaction is begun
    return InTransaction([&] {
      int32_t stored = 0;
      for (const LocalIndexFile& file : files)
        stored += ReplaceOne(file) ? 1 : 0;
      return stored;
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    return 0;
  }
}

}  // namespace catalogue
