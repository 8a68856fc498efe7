/*
 * Lower-cases, trims and tests text, with the caller choosing which characters count as blank.
 */
#include "host/ascii_text.h"

#include <algorithm>
#include <cctype>

namespace host {

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string TrimAny(const std::string& text, std::string_view blanks) {
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return "";
  // A non-blank exists by now, so both searches succeed: " ab " has its first at 1 and last at 2,
  // which keeps 2 characters.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool IsBlankOf(const std::string& text, std::string_view blanks) {
  return text.find_first_not_of(blanks) == std::string::npos;
}

bool IsBlankOrMissing(const std::optional<std::string>& text) {
  return !text || IsBlankOf(*text, kWhitespace);
}

}  // namespace host
