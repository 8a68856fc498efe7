/*
 * Validates and joins the names that make up catalogue paths; only CreateFolder touches the disk.
 */
#include "catalogue/catalogue_paths.h"

#include <filesystem>
#include <system_error>

#include "docdb/document/platform_errors.h"

namespace catalogue {
namespace {

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsDnsName(const std::string& name) {
  if (name.empty() || name.size() > 253)
    return false;
  size_t start = 0;
  // Running while start equals the size catches a trailing dot: "a.com." leaves an empty last
  // label, which is refused.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos)
      end = name.size();
    size_t length = end - start;
    // The empty-label test must stay first, since the two hyphen tests index into the label.
    if (length == 0 || length > 63 || name[start] == '-' || name[end - 1] == '-')
      return false;
    for (size_t i = start; i < end; ++i) {
      if (!IsLabelChar(name[i]))
        return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string CataloguePaths::CheckedDomain(std::string_view domain) {
  std::string lowered;
  lowered.reserve(domain.size());
  // Lowering precedes the check because IsLabelChar accepts lower-case letters only. It covers
  // just ASCII, so the locale has no influence and other bytes are refused.
  for (char c : domain)
    lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (!IsDnsName(lowered))
    throw docdb::ArgumentException("The domain is not a DNS name.", "domain");
  return lowered;
}

std::string CataloguePaths::CheckedId(std::string_view id, const char* parameter) {
  // Starting from non-empty makes an empty id fail although the loop never runs.
  bool valid = !id.empty();
  for (char c : id) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
    valid = valid && allowed;
  }
  if (!valid)
    throw docdb::ArgumentException(std::string("The ") + parameter + " is not a valid id.",
                                   parameter);
  return std::string(id);
}

std::string CataloguePaths::Join(std::initializer_list<std::string_view> segments) {
  std::string path;
  for (std::string_view segment : segments) {
    // No separator is added while the path is still empty, so leading empty segments vanish; a
    // later empty one leaves a trailing slash, "a" and "" giving "a/".
    if (!path.empty())
      path.push_back('/');
    path.append(segment);
  }
  return path;
}

void CataloguePaths::CreateFolder(const std::string& path) {
  std::error_code ec;
  // The error code decides, not the returned bool, which is also false when the folder already
  // exists.
  std::filesystem::create_directories(path, ec);
  if (ec)
    throw docdb::IOException("Cannot create the folder " + path + ": " + ec.message());
}

}  // namespace catalogue
