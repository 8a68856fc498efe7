#include "catalogue/db_local_index.h"

#include <filesystem>

#include "docdb/document/bson_expression.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

// The index's path relative to the root; the folder of a per-drive index is made here.
std::string PlaceIndex(const std::string& root, RarOzurid_DB_TYPE type, const std::string& domain,
                       const std::string& id) {
  fs::path folder;
  if (type == RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST)
    folder = fs::path(domain) / id / "drives";
  else if (type == RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST)
    folder = fs::path(domain) / "teamdrives" / id;
  else
    return DBLocalIndex::kFileName;
  fs::create_directories(fs::path(root) / folder);
  return (folder / DBLocalIndex::kFileName).string();
}

}  // namespace

DBLocalIndex::DBLocalIndex(std::string root_path, std::string password, RarOzurid_DB_TYPE type,
                           const std::string& domain, const std::string& id)
    : DBObjectBase(root_path, std::move(password), type) {
  SetFile(PlaceIndex(root_path, type, domain, id));
}

bool DBLocalIndex::InitDatabase() {
  try {
    Database->Engine().EnsureIndex("LocalIndexFile", "FilePath",
                                   docdb::BsonExpression::Create("$.FilePath"), true);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

}  // namespace catalogue
