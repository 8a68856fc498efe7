/*
 * Checks one segment byte by byte, so a whole path with its slashes is refused.
 */
#include "web/pages/safe_path_part.h"

namespace web {

bool IsSafePathPart(std::string_view part) {
  if (part.empty() || part == "." || part.find("..") != std::string_view::npos)
    return false;
  for (char c : part) {
    // Where char is signed, UTF-8 bytes would be negative and count as below 0x20; the cast keeps
    // them acceptable.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
      return false;
  }
  return true;
}

}  // namespace web
