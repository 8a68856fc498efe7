#pragma once
// The content type the server sends for a file, by the extension of its name (compared
// ignoring case); application/octet-stream for an unknown or missing extension.
#include <string>
#include <string_view>

namespace web {

std::string MimeTypeFor(std::string_view name);

}  // namespace web
