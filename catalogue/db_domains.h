#pragma once
// The domains catalogue, domains.db9 at the catalogue root: one DomainInfo per protected domain,
// unique by name regardless of case, and the domains' Drive filter texts as DriveFilter rows.
// Every operation catches its own failures (logged on "SysLogger") and returns its default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/db_object_base.h"
#include "catalogue/domain_info.h"
#include "catalogue/drive_filter.h"

namespace catalogue {

class DBDomains : public DBObjectBase {
 public:
  static constexpr const char* kFileName = "domains.db9";

  DBDomains(std::string root_path, std::string password);
  ~DBDomains() override = default;

  // The record of the domain, whatever the case of the name; none when absent or on failure.
  std::optional<DomainInfo> GetDomainInfo(const std::string& domain);
  // Every record in key order; empty on failure.
  std::vector<DomainInfo> GetDomains();
  // Inserts a new domain, or takes the name, admin e-mail, schedule and application flags onto
  // the stored one; the record's key, -1 when nothing was stored.
  int32_t InsertDomain(const DomainInfo& domain);
  // The number of records changed (0 on failure).
  int32_t UpdateDomain(int32_t key, const UpdateFields& fields);
  // Sets the shared-with-me flag and replaces the domain's filter rows by the non-blank texts,
  // all in one transaction: true when all was stored, false (LastErrorMsg) with nothing changed.
  bool SaveDriveSettings(const std::string& domain, bool is_shared_with_me,
                         const std::vector<std::string>& filters);
  // The domain's filter texts in the order saved; empty for a blank domain or on failure.
  std::vector<std::string> GetFilters(const std::string& domain);

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override;

 private:
  std::optional<docdb::ZoltCollection<DomainInfo>> domains_;
  std::optional<docdb::ZoltCollection<DriveFilter>> filters_;
};

}  // namespace catalogue
