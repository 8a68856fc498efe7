/*
 * Copies a value byte by byte, replacing control characters and backslashes with visible escapes.
 */
#include "web/http/log_text.h"

#include <cstdio>

namespace web {

std::string LogText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      // Doubled so that a backslash and "n" in the value cannot be mistaken for an escaped line
      // feed.
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace web
