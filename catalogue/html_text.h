#pragma once
// HTML character references in stored text. Decode replaces the named references of HTML 4
// ("&amp;", "&eacute;", "&apos;") and the decimal and hexadecimal ones ("&#233;", "&#xE9;") by
// their UTF-8 characters; a reference without its ";", unknown or out of range stays as it is.
#include <string>
#include <string_view>

namespace catalogue {

class HtmlText {
 public:
  static std::string Decode(std::string_view text);
};

}  // namespace catalogue
