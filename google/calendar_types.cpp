/*
 * Copies the members of Google's calendar JSON into plain records, one key per field. Both readers
 * use GoogleJson's optional getters, so a field can stay unset instead of becoming an empty string
 * or false.
 */
#include "google/calendar_types.h"

#include "google/google_json.h"

namespace google {

CalendarListEntry CalendarListEntry::FromJson(const records::JsonElement& value) {
  CalendarListEntry e;
  e.Id = GoogleJson::OptString(value, "id");
  e.Summary = GoogleJson::OptString(value, "summary");
  // Unset and false stay apart here, so code that uses Primary has to handle both.
  e.Primary = GoogleJson::OptBool(value, "primary");
  e.TimeZone = GoogleJson::OptString(value, "timeZone");
  e.Description = GoogleJson::OptString(value, "description");
  e.AccessRole = GoogleJson::OptString(value, "accessRole");
  return e;
}

Calendar Calendar::FromJson(const records::JsonElement& value) {
  Calendar c;
  c.Id = GoogleJson::OptString(value, "id");
  c.Summary = GoogleJson::OptString(value, "summary");
  c.Description = GoogleJson::OptString(value, "description");
  c.TimeZone = GoogleJson::OptString(value, "timeZone");
  c.ETag = GoogleJson::OptString(value, "etag");
  return c;
}

}  // namespace google
