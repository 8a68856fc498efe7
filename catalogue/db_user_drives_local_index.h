#pragma once
// The local file index of one user's Drive: domain/user/drives/localfiles.db9. The domain is
// checked and lower-cased, the user id checked, before the folder is made.
#include <string>

#include "catalogue/db_local_index.h"

namespace catalogue {

class DBUserDrivesLocalIndex : public DBLocalIndex {
 public:
  DBUserDrivesLocalIndex(std::string root_path, std::string password, const std::string& domain,
                         const std::string& user_id)
      : DBLocalIndex(std::move(root_path), std::move(password),
                     RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST, domain, user_id) {}
};

}  // namespace catalogue
