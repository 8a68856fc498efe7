#pragma once
// The domains catalogue, domains.db9 at the catalogue root: one DomainInfo record per protected
// domain (collection "DomainInfo"), unique by domain name regardless of case.
#include <string>
#include <vector>

#include "catalogue/db_object_base.h"
#include "catalogue/domain_info.h"

namespace catalogue {

class DBDomains : public DBObjectBase {
 public:
  static constexpr const char* kFileName = "domains.db9";

  DBDomains(std::string root_path, std::string password);
  ~DBDomains() override = default;

  // Every stored record in key order; empty when there are none or reading fails (logged).
  // The file must be open.
  std::vector<DomainInfo> GetDomains();

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override {}
};

}  // namespace catalogue
