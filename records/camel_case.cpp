#include "records/camel_case.h"

namespace records {
namespace {

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
char ToLower(char c) {
  return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string CamelCase(std::string_view name) {
  std::string result(name);
  if (result.empty() || !IsUpper(result[0]))
    return result;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i == 1 && !IsUpper(result[i]))
      break;
    const bool has_next = i + 1 < result.size();
    // The run of capitals ends before the letter that starts the next word.
    if (i > 0 && has_next && !IsUpper(result[i + 1])) {
      if (result[i + 1] == ' ')
        result[i] = ToLower(result[i]);
      break;
    }
    result[i] = ToLower(result[i]);
  }
  return result;
}

}  // namespace records
