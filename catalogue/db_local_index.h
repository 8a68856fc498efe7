#pragma once
// A local file index, localfiles.db9: the files written to the backup storage (collection
// "LocalIndexFile", unique by "FilePath"). The type code places it: 63 under
// domain/user/drives, 93 under domain/teamdrives/drive, any other code (13: the index of the
// whole installation) at the catalogue root. The constructor makes the folder of a per-drive
// index.
#include <string>

#include "catalogue/db_object_base.h"

namespace catalogue {

class DBLocalIndex : public DBObjectBase {
 public:
  static constexpr const char* kFileName = "localfiles.db9";

  // `id` is the user id (63) or the shared-drive id (93); the root index passes empty texts.
  DBLocalIndex(std::string root_path, std::string password, RarOzurid_DB_TYPE type,
               const std::string& domain, const std::string& id);
  ~DBLocalIndex() override = default;

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override {}
};

}  // namespace catalogue
