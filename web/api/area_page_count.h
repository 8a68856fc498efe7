#pragma once
// The page count that the drive, shared-drive and Gmail lists keep in the session for their
// current filter: under the area's prefix ("PAGEINFO_DRIVE_", ...) followed by the MD5 of the
// filter text. A count is made only when the session holds none for that filter; it then
// replaces every count of the area, so a session keeps at most one per area. Reads see the
// session as the Api object found it; the new count is seen by later requests.
#include <cstdint>
#include <functional>
#include <string>

#include "web/api/api_base.h"

namespace web {

class AreaPageCount {
 public:
  static std::string Key(const std::string& prefix, const std::string& filter_text);
  // The cached count, or `count()` stored in its place.
  static int32_t Get(ApiBase& api, const std::string& prefix, const std::string& filter_text,
                     const std::function<int32_t()>& count);
};

}  // namespace web
