/*
 * Builds the resource name one segment at a time, checking each segment before it is appended
 * after a dot.
 */
#include "web/pages/static_files.h"

#include "web/pages/safe_path_part.h"
#include "web/pages/stock_resource.h"

namespace web {

std::optional<std::string> StaticResourceName(const std::string& decoded_path_below_static) {
  std::string_view rest = decoded_path_below_static;
  if (rest.empty() || rest.front() != '/')
    return std::nullopt;
  rest.remove_prefix(1);
  std::string name(StockResource::kPrefix);
  name += "Static";
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // A doubled or trailing slash leaves an empty part, so "/css/" names nothing.
    if (!IsSafePathPart(part))
      return std::nullopt;
    name += '.';
    name += part;
    // The part just added was the last one; npos had made substr take the whole rest.
    if (slash == std::string_view::npos)
      return name;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace web
