#pragma once
// Files carried inside the executable, found by their resource name
// ("RarOzurid.Resources.ConfigFiles.appsettings.json"). The generated translation units
// register themselves before main() runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class EmbeddedResources {
 public:
  static std::optional<std::string_view> Find(std::string_view name);
  // Every registered name, in name order.
  static std::vector<std::string> Names();
};

struct EmbeddedResourceRegistration {
  EmbeddedResourceRegistration(std::string_view name, std::string_view content);
};

}  // namespace host
