#pragma once
// A user's contact store, contacts/contacts.db9: one ContactData row per stored version of a
// contact, keyed by ResourceName + Etag (unique). No operation throws except DeleteHistoryData,
// which passes its failure on after logging; the others log on "SysLogger" and answer a default
// (InsertContactsData -1, after rolling back its one transaction). Keys reach the engine only as
// parameters. The file must be open (OpenDB).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/contact_data.h"
#include "catalogue/db_user_base.h"
#include "docdb/client/zolt_collection.h"

namespace catalogue {

class DBUserContacts : public DBUserBase {
 public:
  DBUserContacts(std::string root_path, const std::string& domain, const std::string& user_id,
                 std::string password);
  ~DBUserContacts() override = default;

  // Stores each version whose key is not stored yet, in one transaction; the number stored.
  // The ids are the file's own: the caller's rows are not changed.
  int32_t InsertContactsData(const std::vector<ContactData>& contacts);
  // The version of exactly that key (case counts), or none (also on failure).
  std::optional<ContactData> GetContactData(const std::string& key);
  // The versions of exactly those keys, in the engine's order; a key without a version adds
  // nothing.
  std::vector<ContactData> GetContactJsonDatas(const std::vector<std::string>& keys);
  // Deletes the versions of exactly those keys in one transaction; the number deleted.
  int32_t DeleteHistoryData(const std::vector<std::string>& keys) override;

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { contacts_.reset(); }

 private:
  // The open collection; a logic error when the file is not open.
  docdb::ZoltCollection<ContactData>& Contacts();

  std::optional<docdb::ZoltCollection<ContactData>> contacts_;
};

}  // namespace catalogue
