#include "catalogue/restore_item_decode.h"

namespace catalogue {

namespace {

int RestoreItemHexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RestoreItemDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && at + 2 < text.size() && RestoreItemHexDigit(text[at + 1]) >= 0 &&
               RestoreItemHexDigit(text[at + 2]) >= 0) {
      out += static_cast<char>(RestoreItemHexDigit(text[at + 1]) * 16 +
                               RestoreItemHexDigit(text[at + 2]));
      at += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace catalogue
