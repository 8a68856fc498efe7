/*
 * Keeps the console accounts in one collection, found by e-mail or by key. InitDatabase makes the
 * collection and its unique index during OpenDB, and the operations reach it through Accounts(),
 * whose exception on a closed catalogue they turn into their own default result. Changes and
 * single look-ups keep the error text in LastErrorMsg, while the paged list and the page count
 * only log it.
 */
#include "catalogue/db_sys_admin.h"
#include "catalogue/catalogue_page.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

docdb::BsonExpressionPtr AccountsByEmail(const OptionalText& email) {
  // An absent e-mail is looked up as Null, so it matches accounts stored without one rather than
  // failing.
  return docdb::Query::EQ("Email", email ? docdb::BsonValue(*email) : docdb::BsonValue::Null);
}

}  // namespace

DBSysAdmin::DBSysAdmin(std::string root_path, std::string password)
    : DBObjectBase(std::move(root_path), std::move(password), RarOzurid_DB_TYPE::SYS_ADMIN) {
  SetFile(kFileName);
}

bool DBSysAdmin::InitDatabase() {
  try {
    accounts_.emplace(Database->GetCollection<SystemUser>());
    // The index key is the lower-cased address and is unique, so ANN and ann count as the same
    // account.
    accounts_->EnsureIndex(docdb::BsonExpression::Create("LOWER($.Email)"), true);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

docdb::ZoltCollection<SystemUser>& DBSysAdmin::Accounts() {
  if (!accounts_)
    throw std::logic_error("The accounts catalogue is not open.");
  return *accounts_;
}

bool DBSysAdmin::InsertUpdateSysUser(const SystemUser& account) {
  try {
    auto& accounts = Accounts();
    // The e-mail only picks the branch; the update itself goes by the account's own UID, not by
    // that of the record found here.
    if (accounts.Exists(AccountsByEmail(account.Email))) {
      if (account.UID != 0)
        return accounts.Update(account);
      SetLastErrorMsg("Account(" + account.Email.value_or("") + ") already exists.");
      return false;
    }
    // Insert works on a copy because the argument is const, so a key given to the new record does
    // not reach the caller, who has to look the account up to learn it.
    SystemUser fresh = account;
    return accounts.Insert(fresh).AsInt32() > 0;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("InsertSysUsers: {}", host::RuvUtilities::ToLogSummary(account));
    return false;
  }
}

bool DBSysAdmin::UIUpdatePassword(const std::string& email, const std::string& password) {
  try {
    auto& accounts = Accounts();
    // The whole record is read and written back, so that the other fields keep their values.
    std::optional<SystemUser> stored = accounts.FindOne(AccountsByEmail(email));
    if (!stored)
      return false;
    stored->Password = password;
    return accounts.Update(*stored);
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("UIUpdatePassword: {}", email);
    return false;
  }
}

std::optional<SystemUser> DBSysAdmin::UIGetSysUser(const std::string& email) {
  try {
    return Accounts().FindOne(AccountsByEmail(email));
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("UIGetSysUser: {}", email);
    return std::nullopt;
  }
}

std::optional<SystemUser> DBSysAdmin::UIGetSysUser(int32_t key) {
  try {
    return Accounts().FindOne(docdb::Query::EQ("_id", docdb::BsonValue(key)));
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("UIGetSysUser: {}", key);
    return std::nullopt;
  }
}

bool DBSysAdmin::UIDelSysUser(const std::string& email) {
  try {
    // Exactly one deletion counts as success; none gives false.
    return Accounts().DeleteMany(AccountsByEmail(email)) == 1;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("UIDelSysUser: {}", email);
    return false;
  }
}

std::vector<SystemUser> DBSysAdmin::UIGetAllSysUsers(int32_t page) {
  try {
    auto query = Accounts().Query();
    // The key order keeps pages from overlapping between calls. With 15 rows per page, page 3
    // skips 30 accounts, and pages 0 and -4 read as page 1.
    query.OrderBy("$._id").Skip(RowsBeforePage(std::max(page, 1), RowsPerPage)).Limit(RowsPerPage);
    return query.ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("UIGetAllSysUsers / {} ", page);
    return {};
  }
}

int32_t DBSysAdmin::UIGetPages() {
  try {
    // Uses the same RowsPerPage as the list, so set it before either call: 31 accounts make 3
    // pages at 15 and 4 at 10.
    return host::RuvUtilities::CalculateTotalPages(Accounts().Count(), RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    return 0;
  }
}

}  // namespace catalogue
