#pragma once
// A local file index, localfiles.db9: one LocalIndexFile per file written to the backup storage,
// unique by FilePath. The type code places it: 63 under domain/user/drives, 93 under
// domain/teamdrives/drive, any other code (13: the installation's index) at the catalogue root,
// where domain and id are ignored. A per-drive index checks the domain (lower-cased) and the id
// before it makes its folder. Every operation catches its own failures (logged only).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db_object_base.h"
#include "catalogue/local_index_file.h"

namespace catalogue {

class DBLocalIndex : public DBObjectBase {
 public:
  static constexpr const char* kFileName = "localfiles.db9";

  // `id` is the user id (63) or the shared-drive id (93); the root index passes empty texts.
  DBLocalIndex(std::string root_path, std::string password, RarOzurid_DB_TYPE type,
               const std::string& domain, const std::string& id);
  ~DBLocalIndex() override = default;

  // None for an empty path (nothing is queried), an unknown one or a failure.
  std::optional<LocalIndexFile> GetLocalFile(const std::string& file_path);
  // True when at least one row was deleted.
  bool DelLocalFile(const std::string& file_path);
  // Takes size and status onto the row of the same path (key and path stay), or inserts it.
  bool ReplaceLocalFile(const LocalIndexFile& file);
  // ReplaceLocalFile for each row, in one transaction: the number stored, or 0 with none of them
  // stored.
  int32_t ReplaceLocalFiles(const std::vector<LocalIndexFile>& files);

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override { files_.reset(); }

 private:
  docdb::ZoltCollection<LocalIndexFile>& Files();
  bool ReplaceOne(const LocalIndexFile& file);

  std::optional<docdb::ZoltCollection<LocalIndexFile>> files_;
};

}  // namespace catalogue
