#pragma once
// The embedded resource behind a URL below "/static": "/css/restore.css" names
// "RarOzurid.Resources.Static.css.restore.css". Paths that could step out of the static folder
// or hide a separator name nothing.
#include <optional>
#include <string>

namespace web {

// `decoded_path_below_static` begins with "/". None for "..", a backslash, NUL or another
// control character, or an empty or "." segment.
std::optional<std::string> StaticResourceName(const std::string& decoded_path_below_static);

}  // namespace web
