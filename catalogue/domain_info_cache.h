#pragma once
// The cached list of every configured domain, kept in the process's key/value store (category
// AllDomains, the empty sub-key). The list is never changed in place: an update stores a changed
// copy under RuvGlobals::GlobalLock, so readers on other threads need no lock.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/domain_info.h"

namespace catalogue {

class DomainInfoCache {
 public:
  using List = std::vector<DomainInfo>;

  // The cached list, or none when nothing is cached.
  static std::shared_ptr<const List> Read();
  static void Write(List list);
  // Applies `update` to the first cached domain whose name equals `domain` ignoring case and
  // caches the result; true when one was found and updated. False for a blank name, no action,
  // no cached list, no match, or an action that throws (the cache is then unchanged).
  static bool UpdateDomainInfoFields(const std::string& domain,
                                     const std::function<void(DomainInfo&)>& update);
};

}  // namespace catalogue
