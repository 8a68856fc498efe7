/*
 * Reads one contact group from JSON, lifting two members of the nested metadata object up beside
 * the top-level ones.
 */
#include "google/contact_group.h"

#include "google/google_json.h"

namespace google {

ContactGroup ContactGroup::FromJson(const records::JsonElement& value) {
  ContactGroup g;
  g.ResourceName = GoogleJson::OptString(value, "resourceName");
  g.ETag = GoogleJson::OptString(value, "etag");
  g.GroupType = GoogleJson::OptString(value, "groupType");
  g.Name = GoogleJson::OptString(value, "name");
  g.FormattedName = GoogleJson::OptString(value, "formattedName");
  g.MemberCount = GoogleJson::OptInt32(value, "memberCount");
  g.MemberResourceNames = GoogleJson::OptStrings(value, "memberResourceNames");
  // Without metadata, UpdateTime and Deleted stay unset, so an unset Deleted means that Google did
  // not say, not that it said false.
  if (value.is_object()) {
    if (auto it = value.find("metadata"); it != value.end()) {
      g.UpdateTime = GoogleJson::OptString(*it, "updateTime");
      g.Deleted = GoogleJson::OptBool(*it, "deleted");
    }
  }
  return g;
}

}  // namespace google
