#include "catalogue/domain_info.h"

#include "docdb/document/utf8.h"

namespace catalogue {

DomainInfo::DomainInfo(const DomainInfo&) = default;
DomainInfo::DomainInfo(DomainInfo&&) noexcept = default;
DomainInfo& DomainInfo::operator=(const DomainInfo&) = default;
DomainInfo& DomainInfo::operator=(DomainInfo&&) noexcept = default;
DomainInfo::~DomainInfo() = default;

void DomainInfo::SetDomain(const OptionalText& domain) {
  // The same folding as the LOWER() of the catalogue's domain index.
  domain_ = domain ? docdb::Utf8::ToLower(*domain) : std::string();
}

}  // namespace catalogue
