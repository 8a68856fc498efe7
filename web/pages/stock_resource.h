#pragma once
// The program's embedded resources read by a path-like name: "/Static/images/x.png" or
// "comm_header.html" is stored as "RarOzurid.Resources.Static.images.x.png" or
// "RarOzurid.Resources.comm_header.html". Names match exactly.
#include <optional>
#include <string>
#include <string_view>

namespace web {

class StockResource {
 public:
  static constexpr std::string_view kPrefix = "RarOzurid.Resources.";

  // The stored name; none for an empty path.
  static std::optional<std::string> ConvertPath(std::string_view path);
  static bool Exists(std::string_view path);
  // The resource's bytes; throws std::runtime_error naming the resource when it is not stored.
  static std::string GetBytes(std::string_view path);
  // The resource as UTF-8 text, without a leading byte-order mark; throws as GetBytes.
  static std::string GetText(std::string_view path);
  // Resource bytes read as UTF-8 text: a leading byte-order mark is not part of the text.
  static std::string_view DecodeText(std::string_view bytes);
};

}  // namespace web
