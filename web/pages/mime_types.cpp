/*
 * Picks a content type from the text after the last dot of a file name, by a linear search of a
 * small table.
 */
#include "web/pages/mime_types.h"

#include <array>
#include <utility>

namespace web {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMimeTypeTable = {{
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"js", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"json", "application/json"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain; charset=utf-8"},
}};

// Only a is folded to lower case, so b, the table's side, has to be lower case already.
bool SameExtension(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i])
      return false;
  }
  return true;
}

}  // namespace

std::string MimeTypeFor(std::string_view name) {
  // The folders are cut off first, so that the dot in "a.b/readme" is not taken for the start of
  // an extension.
  size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot + 1);
    for (const auto& [known, type] : kMimeTypeTable) {
      if (SameExtension(extension, known))
        return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace web
