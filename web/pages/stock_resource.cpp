/*
 * Turns path-like names into stored resource names and looks them up. Every lookup goes through
 * ConvertPath; GetBytes and GetText share StoredResource, which throws in the cases where Exists
 * returns false.
 */
#include "web/pages/stock_resource.h"

#include <stdexcept>

#include "host/embedded_resources.h"

namespace web {
namespace {

// Returns a view of the embedded bytes, which both callers copy into a string of their own.
std::string_view StoredResource(std::string_view path) {
  std::optional<std::string> name = StockResource::ConvertPath(path);
  std::optional<std::string_view> content;
  if (name)
    content = host::EmbeddedResources::Find(*name);
  if (!content)
    throw std::runtime_error("The embedded resource \"" + name.value_or(std::string(path)) +
                             "\" is not stored.");
  return *content;
}

}  // namespace

std::optional<std::string> StockResource::ConvertPath(std::string_view path) {
  if (path.empty())
    return std::nullopt;
  // Only one leading slash is dropped: "//a" becomes the prefix followed by ".a".
  if (path.front() == '/')
    path.remove_prefix(1);
  std::string name(kPrefix);
  for (char c : path)
    name += c == '/' ? '.' : c;
  return name;
}

bool StockResource::Exists(std::string_view path) {
  std::optional<std::string> name = ConvertPath(path);
  return name && host::EmbeddedResources::Find(*name).has_value();
}

std::string StockResource::GetBytes(std::string_view path) {
  return std::string(StoredResource(path));
}

std::string StockResource::GetText(std::string_view path) {
  return std::string(DecodeText(StoredResource(path)));
}

std::string_view StockResource::DecodeText(std::string_view bytes) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // substr clamps to the length, so content shorter than three bytes compares unequal instead of
  // throwing.
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    bytes.remove_prefix(kByteOrderMark.size());
  return bytes;
}

}  // namespace web
