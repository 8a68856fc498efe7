/*
 * Holds the domain records as one shared list in the key/value store and replaces that list as a
 * whole. An update reads the list, edits a copy of it and writes the copy back.
 */
#include "catalogue/domain_info_cache.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "catalogue/ruv_key_val_storage.h"
#include "docdb/document/utf8.h"
#include "host/logging.h"
#include "host/ruv_globals.h"

namespace catalogue {

std::shared_ptr<const DomainInfoCache::List> DomainInfoCache::Read() {
  return RuvKeyValStorage::Instance().Get<std::shared_ptr<const List>>(RuvVariables::AllDomains,
                                                                       "");
}

void DomainInfoCache::Write(List list) {
  RuvKeyValStorage::Instance().Set(
      RuvVariables::AllDomains, "",
      std::shared_ptr<const List>(std::make_shared<List>(std::move(list))));
}

bool DomainInfoCache::UpdateDomainInfoFields(const std::string& domain,
                                             const std::function<void(DomainInfo&)>& update) {
  // all_of is true for an empty range, so an empty name is refused together with one made only of
  // white space.
  if (!update ||
      std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return std::isspace(c); })) {
    return false;
  }
  // The lock spans read, copy and write. Otherwise two updates could start from the same list, and
  // the later write would drop the earlier change.
  std::lock_guard lock(host::RuvGlobals::GlobalLock);
  try {
    std::shared_ptr<const List> cached = Read();
    if (!cached || cached->empty())
      return false;
    std::string wanted = docdb::Utf8::ToLower(domain);
    List list = *cached;
    auto match = std::find_if(list.begin(), list.end(), [&](const DomainInfo& info) {
      return docdb::Utf8::ToLower(info.Domain()) == wanted;
    });
    if (match == list.end())
      return false;
    update(*match);
    Write(std::move(list));
    return true;
  } catch (const std::exception& e) {
    host::GetLogger("SysLogger")
        ->warn("UpdateDomainInfoFields failed for {}: {}", domain, e.what());
    return false;
  }
}

}  // namespace catalogue
