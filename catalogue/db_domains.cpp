#include "catalogue/db_domains.h"

#include <stdexcept>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"

namespace catalogue {
namespace {

constexpr const char* kDomainCollection = "DomainInfo";
constexpr const char* kFilterCollection = "DriveFilter";

// A missing or null field keeps the record's default, as the record mapper reads it.
template <class T, class Read>
void ReadField(const docdb::BsonDocument& document, const char* name, T& member, Read read) {
  const docdb::BsonValue* value = document.Find(name);
  if (value != nullptr && !value->IsNull())
    member = read(*value);
}

DomainInfo FromDocument(const docdb::BsonDocument& d) {
  auto i32 = [](const docdb::BsonValue& v) { return v.AsInt32(); };
  auto i64 = [](const docdb::BsonValue& v) { return v.AsInt64(); };
  auto flag = [](const docdb::BsonValue& v) { return v.AsBoolean(); };
  auto text = [](const docdb::BsonValue& v) { return v.AsString(); };
  DomainInfo info;
  ReadField(d, "_id", info.UID, i32);
  std::string domain;
  ReadField(d, "Domain", domain, text);
  info.SetDomain(domain);
  ReadField(d, "AdminEmail", info.AdminEmail,
            [](const docdb::BsonValue& v) { return std::optional<std::string>(v.AsString()); });
  ReadField(d, "TotalUsed", info.TotalUsed, i64);
  ReadField(d, "FileUsed", info.FileUsed, i64);
  ReadField(d, "DBUsed", info.DBUsed, i64);
  ReadField(d, "IsGmail", info.IsGmail, flag);
  ReadField(d, "IsDrive", info.IsDrive, flag);
  ReadField(d, "IsCalendar", info.IsCalendar, flag);
  ReadField(d, "IsTasks", info.IsTasks, flag);
  ReadField(d, "IsContacts", info.IsContacts, flag);
  ReadField(d, "IsSharedWithMe", info.IsSharedWithMe, flag);
  ReadField(d, "IsAutoBackupNewUser", info.IsAutoBackupNewUser, flag);
  ReadField(d, "IsAutoBackupSharedDrive", info.IsAutoBackupSharedDrive, flag);
  ReadField(d, "Retentions", info.Retentions, i32);
  ReadField(d, "BakType", info.BakType, i32);
  ReadField(d, "BakInterval", info.BakInterval, i32);
  ReadField(d, "BakCrontab", info.BakCrontab, text);
  ReadField(d, "JwtJsonFile", info.JwtJsonFile, text);
  ReadField(d, "Status", info.Status, i32);
  return info;
}

}  // namespace

DBDomains::DBDomains(std::string root_path, std::string password)
    : DBObjectBase(std::move(root_path), std::move(password), RarOzurid_DB_TYPE::DOMAIN_LIST) {
  SetFile(kFileName);
}

bool DBDomains::InitDatabase() {
  try {
    auto lower_domain = docdb::BsonExpression::Create("LOWER($.Domain)");
    Database->Engine().EnsureIndex(kDomainCollection, "LOWERDomain", lower_domain, true);
    Database->Engine().EnsureIndex(kFilterCollection, "LOWERDomain", lower_domain, false);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

std::vector<DomainInfo> DBDomains::GetDomains() {
  std::vector<DomainInfo> domains;
  try {
    if (!Database)
      throw std::logic_error("The domains catalogue is not open: " + DBFilePath());
    auto reader = Database->Engine().Query(kDomainCollection, std::make_shared<docdb::Query>());
    while (reader->Read())
      domains.push_back(FromDocument(reader->Current().AsDocument()));
    return domains;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

}  // namespace catalogue
