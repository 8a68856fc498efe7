/*
 * Keeps versions of a user's contacts, one row for each pair of ResourceName and Etag, and finds
 * or deletes them by the two joined. InsertContactsData adds the versions not yet stored and
 * leaves existing rows alone, so older ones remain until DeleteHistoryData is given their keys.
 * All access passes through Contacts(), which throws until InitDatabaseEx has bound the
 * collection.
 */
#include "catalogue/db_user_contacts.h"

#include <stdexcept>

#include "catalogue/keyed_rows.h"
#include "docdb/document/bson_expression.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonExpressionPtr;
using docdb::BsonValue;

// Must join the fields exactly as ContactsKeyIs and the index in InitDatabaseEx do, or stored
// versions would not be found.
constexpr ConstantText kContactsKeyIn = "$.ResourceName + $.Etag IN @0";

// Passes the key as a parameter, so quotes or operators in it cannot alter the expression.
BsonExpressionPtr ContactsKeyIs(const std::string& key) {
  return BsonExpression::Create("$.ResourceName + $.Etag = @0", {BsonValue(key)});
}

}  // namespace

DBUserContacts::DBUserContacts(std::string root_path, const std::string& domain,
                               const std::string& user_id, std::string password)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_CONTACT) {}

bool DBUserContacts::InitDatabaseEx() {
  try {
    contacts_.emplace(Database->GetCollection<ContactData>());
    // Unique: the engine refuses a second row for the same version, which backs up the check in
    // InsertContactsData.
    contacts_->EnsureIndex("People_index", BsonExpression::Create("$.ResourceName + $.Etag"), true);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

docdb::ZoltCollection<ContactData>& DBUserContacts::Contacts() {
  if (!contacts_)
    throw std::logic_error("The contact store is not open: " + DBFilePath());
  return *contacts_;
}

// An exception undoes the inserts of the whole list and gives -1. With two contacts, one of them
// already stored, the result is 1; an empty list gives 0.
int32_t DBUserContacts::InsertContactsData(const std::vector<ContactData>& contacts) {
  try {
    Contacts();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      int32_t stored = 0;
      for (const ContactData& contact : contacts) {
        const std::string name = contact.ResourceName.value_or(std::string());
        if (Contacts().Exists(ContactsKeyIs(contact.UniqueIndexed()))) {
          Logger->trace("\t\t{}: Contact exists", name);
          continue;
        }
        // Works on a copy because the input is const. Its UID is reset so that no id from another
        // database is carried in and the engine assigns one.
        ContactData row = contact;
        row.UID = 0;
        // Only an insert that answers with a positive id counts as stored.
        if (Contacts().Insert(row).AsInt32() < 1)
          continue;
        Logger->trace("\t\t{}: Contact inserted", name);
        stored++;
      }
      return stored;
    });
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("InsertEventAndTaskData: {}", host::RuvUtilities::ToLogSummary(contacts));
    return -1;
  }
}

// The unique index leaves one match at most, so the first row is enough.
std::optional<ContactData> DBUserContacts::GetContactData(const std::string& key) {
  try {
    std::vector<ContactData> rows = RowsWithKeys(Contacts(), kContactsKeyIn, {key});
    if (rows.empty())
      return std::nullopt;
    return std::move(rows.front());
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetContactData: contactid = {}", key);
    return std::nullopt;
  }
}

// On failure the list is empty and the last error message is set; a key without a row is no
// failure.
std::vector<ContactData> DBUserContacts::GetContactJsonDatas(const std::vector<std::string>& keys) {
  try {
    return RowsWithKeys(Contacts(), kContactsKeyIn, keys);
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    return {};
  }
}

// Lookup and deletion share one transaction, so they see the same rows.
int32_t DBUserContacts::DeleteHistoryData(const std::vector<std::string>& keys) {
  try {
    // Called just for its check: a closed file throws here, before a transaction begins.
    Contacts();
    return InTransaction([&] {
      return DeleteRowsByUid(Contacts(), RowsWithKeys(Contacts(), kContactsKeyIn, keys));
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("DeleteHistoryData: {}", host::RuvUtilities::ToLogSummary(keys));
    // Rethrown after logging, so unlike the other methods this one needs a caller that catches.
    throw;
  }
}

}  // namespace catalogue
