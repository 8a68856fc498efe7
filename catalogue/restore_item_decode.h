#pragma once
// A restore item as the console sends it, form-encoded: percent escapes as UTF-8 bytes, "+" as
// a blank; an escape that is not two hexadecimal digits stays as it is.
#include <string>
#include <string_view>

namespace catalogue {

std::string RestoreItemDecode(std::string_view text);

}  // namespace catalogue
