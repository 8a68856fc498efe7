/*
 * Reads typed values out of a form without ever reporting an error: unusable input falls back to a
 * default.
 */
#include "web/api/area_form.h"

#include <charconv>
#include <optional>
#include <string>

#include "host/ascii_text.h"

namespace web {

bool AreaForm::Flag(const FormData& form, std::string_view name) {
  std::optional<std::string> value = form.Get(name);
  return value && *value == "1";
}

int32_t AreaForm::Number(const FormData& form, std::string_view name) {
  const std::string text = host::TrimAny(form.Text(name), host::kWhitespace);
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes a minus sign but no plus, so a plus is taken here, before digits only.
  if (first != last && *first == '+')
    ++first;
  // Without the last test "+-5" would lose its plus and read as -5. A lone "+" leaves nothing to
  // parse and gives 0.
  if (first == last || *first == '+' || (text[0] == '+' && *first == '-'))
    return 0;
  int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // Trailing characters and values outside 32 bits give 0 as well, so "12x" is not read as 12.
  return error == std::errc() && end == last ? value : 0;
}

bool AreaForm::IsSingleFolderName(std::string_view uid) {
  return !uid.empty() && uid != "." && uid != ".." && uid.find_first_of("/\\") == uid.npos;
}

int32_t AreaForm::Page(const FormData& form) {
  const int32_t page = Number(form, "page");
  return page < 1 ? 1 : page;
}

}  // namespace web
