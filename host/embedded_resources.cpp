/*
 * Keeps one process-wide table from resource name to content, filled by registration objects and
 * read by Find and Names.
 */
#include "host/embedded_resources.h"

#include <map>

namespace host {
namespace {

std::map<std::string, std::string_view, std::less<>>& Registry() {
  // Built on first use, so registrations work in whatever order the static constructors of
  // different translation units run.
  static std::map<std::string, std::string_view, std::less<>> registry;
  return registry;
}

}  // namespace

EmbeddedResourceRegistration::EmbeddedResourceRegistration(std::string_view name,
                                                           std::string_view content) {
  // Only the name is copied: the content's bytes must outlive every use. A name already present
  // keeps its first content.
  Registry().emplace(std::string(name), content);
}

std::optional<std::string_view> EmbeddedResources::Find(std::string_view name) {
  auto it = Registry().find(name);
  if (it == Registry().end())
    return std::nullopt;
  return it->second;
}

std::vector<std::string> EmbeddedResources::Names() {
  std::vector<std::string> names;
  for (const auto& [name, content] : Registry())
    names.push_back(name);
  return names;
}

}  // namespace host
