/*
 * Copies five members of a Tasks API answer into a TaskList, leaving to GoogleJson::OptString how
 * a missing or unexpected value is treated.
 */
#include "google/task_list.h"

#include "google/google_json.h"

namespace google {

TaskList TaskList::FromJson(const records::JsonElement& value) {
  TaskList l;
  l.Id = GoogleJson::OptString(value, "id");
  l.Title = GoogleJson::OptString(value, "title");
  l.Updated = GoogleJson::OptString(value, "updated");
  l.ETag = GoogleJson::OptString(value, "etag");
  l.SelfLink = GoogleJson::OptString(value, "selfLink");
  return l;
}

}  // namespace google
