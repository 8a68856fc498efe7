#pragma once
// The local file index of one shared drive: domain/teamdrives/drive/localfiles.db9. The domain
// is checked and lower-cased, the drive id checked, before the folder is made.
#include <string>

#include "catalogue/db_local_index.h"

namespace catalogue {

class DBTeamDrivesLocalIndex : public DBLocalIndex {
 public:
  DBTeamDrivesLocalIndex(std::string root_path, std::string password, const std::string& domain,
                         const std::string& drive_id)
      : DBLocalIndex(std::move(root_path), std::move(password),
                     RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST, domain, drive_id) {}
};

}  // namespace catalogue
