#pragma once
// The console accounts catalogue, sysadmin.db9 at the catalogue root: one SystemUser per e-mail
// address regardless of case. Password and Salt are opaque texts the caller derives; they are
// stored as given and never reach a log line or LastErrorMsg. Every operation catches its own
// failures (logged on "SysLogger") and returns its default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db_object_base.h"
#include "catalogue/system_user.h"

namespace catalogue {

class DBSysAdmin : public DBObjectBase {
 public:
  static constexpr const char* kFileName = "sysadmin.db9";

  DBSysAdmin(std::string root_path, std::string password);
  ~DBSysAdmin() override = default;

  // Updates the account by its key when its e-mail is stored, inserts it when not; a new account
  // (key 0) whose e-mail is taken is refused. True when stored.
  bool InsertUpdateSysUser(const SystemUser& account);
  // True when the account of that e-mail took the new password text.
  bool UIUpdatePassword(const std::string& email, const std::string& password);
  std::optional<SystemUser> UIGetSysUser(const std::string& email);
  std::optional<SystemUser> UIGetSysUser(int32_t key);
  // True when exactly one account was deleted.
  bool UIDelSysUser(const std::string& email);
  // Page `page` (from 1; below 1 is the first) of RowsPerPage accounts in key order.
  std::vector<SystemUser> UIGetAllSysUsers(int32_t page);
  // The number of pages of RowsPerPage accounts, 1 for none; 0 on failure.
  int32_t UIGetPages();

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override { accounts_.reset(); }

 private:
  docdb::ZoltCollection<SystemUser>& Accounts();

  std::optional<docdb::ZoltCollection<SystemUser>> accounts_;
};

}  // namespace catalogue
