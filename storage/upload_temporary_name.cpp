#include "storage/upload_temporary_name.h"

namespace storage {
namespace {

constexpr size_t kDigits = 32;

}  // namespace

std::optional<std::string> UploadTemporaryName::TargetOf(std::string_view file_name,
                                                         std::string_view suffix) {
  // The target needs at least one character of its own.
  if (file_name.size() < 1 + 1 + kDigits + suffix.size() || !file_name.ends_with(suffix))
    return std::nullopt;
  std::string_view rest = file_name.substr(0, file_name.size() - suffix.size());
  std::string_view digits = rest.substr(rest.size() - kDigits);
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return std::nullopt;
  }
  if (rest[rest.size() - kDigits - 1] != '.')
    return std::nullopt;
  return std::string(rest.substr(0, rest.size() - kDigits - 1));
}

bool UploadTemporaryName::Matches(std::string_view file_name, std::string_view suffix) {
  return TargetOf(file_name, suffix).has_value();
}

}  // namespace storage
