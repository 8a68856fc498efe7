/*
 * Reads flags, numbers and page indexes leniently: unusable input becomes a default instead of an
 * error.
 */
#include "web/api/history_form.h"

#include <charconv>
#include <optional>
#include <string>

#include "host/ascii_text.h"

namespace web {

bool HistoryForm::Flag(const FormData& form, std::string_view name) {
  std::optional<std::string> value = form.Get(name);
  return value && *value == "1";
}

int32_t HistoryForm::Number(const FormData& form, std::string_view name) {
  const std::string text = host::TrimAny(form.Text(name), host::kWhitespace);
  const char* first = text.data();
  // In "+-5" the plus is kept, so from_chars refuses the text; otherwise "-5" would be read.
  const char* last = first + text.size();
  // from_chars takes a minus sign but no plus.
  if (first != last && *first == '+' && (last - first == 1 || first[1] != '-'))
    ++first;
  int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // Trailing text ("12a"), overflow ("99999999999") and blank input each give 0.
  if (first == last || error != std::errc() || end != last)
    return 0;
  return value;
}

int32_t HistoryForm::Page(const FormData& form) {
  const int32_t page = Number(form, "page");
  return page < 1 ? 1 : page;
}

}  // namespace web
