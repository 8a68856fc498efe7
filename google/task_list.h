#pragma once
// A Tasks API v1 task list as Google's answers carry it.
#include <optional>
#include <string>

#include "records/json_element.h"

namespace google {

struct TaskList {
  std::optional<std::string> Id;
  std::optional<std::string> Title;
  std::optional<std::string> Updated;
  std::optional<std::string> ETag;
  std::optional<std::string> SelfLink;

  static TaskList FromJson(const records::JsonElement& value);
};

}  // namespace google
