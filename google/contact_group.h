#pragma once
// A People API v1 contact group as Google's answers carry it.
#include <optional>
#include <string>
#include <vector>

#include "records/json_element.h"

namespace google {

struct ContactGroup {
  std::optional<std::string> ResourceName;
  std::optional<std::string> ETag;
  std::optional<std::string> GroupType;  // "USER_CONTACT_GROUP" or "SYSTEM_CONTACT_GROUP"
  std::optional<std::string> Name;
  std::optional<std::string> FormattedName;
  std::optional<int32_t> MemberCount;
  std::optional<std::vector<std::string>> MemberResourceNames;
  std::optional<std::string> UpdateTime;  // metadata.updateTime
  std::optional<bool> Deleted;            // metadata.deleted

  static ContactGroup FromJson(const records::JsonElement& value);
};

}  // namespace google
