#pragma once
// The catalogue half of the process-wide state: the cached list of configured domains (kept in
// the process's key/value store) with its guarded update, and the local file index of the
// catalogue root shared by every backup task. It sits above the catalogue, so it lives in
// globals beside the storage half; RuvGlobals::GlobalLock guards the domain update.
//
// The cached list is never changed in place: an update stores a changed copy, so readers on
// other threads need no lock. LocalFileDB is written only at start-up and shut-down.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/db_local_index.h"
#include "catalogue/domain_info.h"
#include "catalogue/ruv_key_val_storage.h"

namespace host {

class RuvGlobalsCatalogue {
 public:
  // The process-wide store; category AllDomains with the empty key holds the domain list.
  static catalogue::RuvKeyValStorage& KeyValStorage();
  // The local file index of the catalogue root; none until InitLocalFileDB. The schedule
  // manager closes and clears it at shut-down.
  static std::shared_ptr<catalogue::DBLocalIndex> LocalFileDB;

  // The cached list unless `reload` is set or nothing (an empty list) is cached; otherwise
  // every domain of the domains catalogue, cached (empty too). A failure to read the
  // catalogue gives an empty list. No settings or no catalogue folder: an empty list, and the
  // cache is left as it was.
  static std::vector<catalogue::DomainInfo> GetDomainList(bool reload);
  // Applies `update` to the first cached domain whose name equals `domain` ignoring case and
  // caches the result; true when one was found and updated. False for a blank name, no
  // action, no cached list, no match, or an action that throws (the cache is then unchanged).
  static bool UpdateDomainInfoFields(const std::string& domain,
                                     const std::function<void(catalogue::DomainInfo&)>& update);
  // True when the local file index of the catalogue root is ready (or was made before, whether
  // or not it opened); false before setup has finished or when it cannot be opened.
  static bool InitLocalFileDB();
};

}  // namespace host
