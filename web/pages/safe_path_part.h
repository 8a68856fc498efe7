#pragma once
// One segment of a URL path that may become part of a file or resource name: not empty, not
// ".", and free of "..", separators, NUL and every other control character.
#include <string_view>

namespace web {

bool IsSafePathPart(std::string_view part);

}  // namespace web
