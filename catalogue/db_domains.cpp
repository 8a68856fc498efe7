/*
 * Stores the protected domains and their Drive filter texts in one file. InitDatabase fills
 * domains_ and filters_, and the direct reads and writes reach them through DomainsOpened, which
 * throws on a closed file inside the caller's try block. Rows of both collections are found by
 * domain name through DomainsByName. SaveDriveSettings is the one operation that writes to both,
 * so it runs in a transaction.
 */
#include "catalogue/db_domains.h"

#include <stdexcept>

#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/utf8.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

// Does not lower the name itself; the caller passes it in lower case. Both collections have a
// Domain field, so the same condition serves either.
docdb::BsonExpressionPtr DomainsByName(const std::string& lowered) {
  return docdb::Query::EQ("Domain", docdb::BsonValue(lowered));
}

template <class T>
docdb::ZoltCollection<T>& DomainsOpened(std::optional<docdb::ZoltCollection<T>>& collection) {
  if (!collection)
    throw std::logic_error("The domains catalogue is not open.");
  return *collection;
}

}  // namespace

DBDomains::DBDomains(std::string root_path, std::string password)
    : DBObjectBase(std::move(root_path), std::move(password), RarOzurid_DB_TYPE::DOMAIN_LIST) {
  SetFile(kFileName);
}

bool DBDomains::InitDatabase() {
  try {
    domains_.emplace(Database->GetCollection<DomainInfo>());
    // Unique on the lowered name, so "Example.com" and "example.com" cannot both be stored.
    domains_->EnsureIndex(docdb::BsonExpression::Create("LOWER($.Domain)"), true);
    filters_.emplace(Database->GetCollection<DriveFilter>());
    // Not unique, because a domain has one row for each filter text.
    filters_->EnsureIndex(docdb::BsonExpression::Create("LOWER($.Domain)"), false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

void DBDomains::DisposeCollections() {
  domains_.reset();
  filters_.reset();
}

// None can mean an unknown domain or a failed read; only the log tells them apart.
std::optional<DomainInfo> DBDomains::GetDomainInfo(const std::string& domain) {
  try {
    return DomainsOpened(domains_).FindOne(DomainsByName(docdb::Utf8::ToLower(domain)));
  } catch (const std::exception& e) {
    LogOnly(e);
    return std::nullopt;
  }
}

std::vector<DomainInfo> DBDomains::GetDomains() {
  try {
    std::vector<DomainInfo> list;
    for (DomainInfo& info : DomainsOpened(domains_).FindAll())
      list.push_back(std::move(info));
    return list;
  } catch (const std::exception& e) {
    LogKept(e);
    return {};
  }
}

// The look-up and the write are not in one transaction. If another writer adds the same domain in
// between, the unique index refuses the insert and the result is -1.
int32_t DBDomains::InsertDomain(const DomainInfo& domain) {
  try {
    auto& collection = DomainsOpened(domains_);
    std::optional<DomainInfo> stored = collection.FindOne(DomainsByName(domain.Domain()));
    if (!stored) {
      // Insert needs an object it may change, so it gets a copy of the constant argument.
      DomainInfo fresh = domain;
      return collection.Insert(fresh).AsInt32();
    }
    // Changes the stored record instead of writing the given one, which keeps its key and every
    // member not assigned here.
    stored->SetDomain(domain.Domain());
    stored->AdminEmail = domain.AdminEmail;
    stored->BakCrontab = domain.BakCrontab;
    stored->IsCalendar = domain.IsCalendar;
    stored->IsGmail = domain.IsGmail;
    stored->IsDrive = domain.IsDrive;
    stored->IsContacts = domain.IsContacts;
    stored->IsTasks = domain.IsTasks;
    stored->IsSharedWithMe = domain.IsSharedWithMe;
    return collection.Update(*stored) ? stored->UID : -1;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("{}", host::RuvUtilities::ToLogSummary(domain));
    return -1;
  }
}

int32_t DBDomains::UpdateDomain(int32_t key, const UpdateFields& fields) {
  return UpdateEx("DomainInfo", key, fields, "_id");
}

bool DBDomains::SaveDriveSettings(const std::string& domain, bool is_shared_with_me,
                                  const std::vector<std::string>& filters) {
  try {
    if (docdb::StringExtensions::IsNullOrWhiteSpace(domain))
      throw docdb::ArgumentException("The domain must not be blank.", "domain");
    std::string lowered = docdb::Utf8::ToLower(domain);
    // Fetched before the transaction, so a closed file fails without one being begun.
    auto& filter_rows = DomainsOpened(filters_);
    InTransaction([&] {
      UpdateFields flag{{"IsSharedWithMe", is_shared_with_me}};
      // UpdateEx reports failure by its count, so the count must be checked. An unknown domain
      // changes 0 records, and the throw rolls back before any filter is touched.
      if (UpdateEx("DomainInfo", lowered, flag, "Domain") != 1)
        throw std::runtime_error("Failed to update domain Drive settings.");
      filter_rows.DeleteMany(DomainsByName(lowered));
      std::vector<DriveFilter> rows;
      // Blank texts are dropped: "a", " " and "b" make two rows, and InsertBulk must then report
      // 2. If no rows remain, the domain simply ends up without filters.
      for (const std::string& text : filters) {
        if (!docdb::StringExtensions::IsNullOrWhiteSpace(text))
          rows.push_back(DriveFilter{0, lowered, text});
      }
      if (!rows.empty() && filter_rows.InsertBulk(rows) != static_cast<int32_t>(rows.size()))
        throw std::runtime_error("Failed to save filter expressions.");
    });
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("{}", host::RuvUtilities::ToLogSummary(filters));
    return false;
  }
}

std::vector<std::string> DBDomains::GetFilters(const std::string& domain) {
  if (docdb::StringExtensions::IsNullOrWhiteSpace(domain))
    return {};
  try {
    std::vector<std::string> texts;
    auto query = DomainsOpened(filters_).Query();
    // Keys grow in the order of insertion, so sorting by _id gives back the order in which the
    // texts were saved.
    query.Where(DomainsByName(docdb::Utf8::ToLower(domain))).OrderBy("$._id");
    for (DriveFilter& row : query.ToEnumerable())
      texts.push_back(row.Expr.value_or(std::string()));
    return texts;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

}  // namespace catalogue
