/*
 * Caches a list's page count in the session, keyed by a digest of its filter.
 */
#include "web/api/area_page_count.h"

#include "host/ruv_utilities.h"

namespace web {

std::string AreaPageCount::Key(const std::string& prefix, const std::string& filter_text) {
  return prefix + host::RuvUtilities::GetMd5Hash(filter_text);
}

int32_t AreaPageCount::Get(ApiBase& api, const std::string& prefix, const std::string& filter_text,
                           const std::function<int32_t()>& count) {
  const std::string key = Key(prefix, filter_text);
  int32_t pages = api.GetSessionVal<int32_t>(key);
  // Zero doubles as "nothing stored", so a list with 0 pages is counted again on each call.
  if (pages == 0) {
    pages = count();
    // Clearing must come before storing, because the new key starts with the same prefix.
    api.ClearSession(prefix);
    api.SetSession(key, pages);
  }
  return pages;
}

}  // namespace web
