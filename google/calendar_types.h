#pragma once
// The Calendar API v3 resources that the Calendar wrapper hands out besides events: entries of
// the user's calendar list and calendars, read from Google's answers.
#include <optional>
#include <string>

#include "records/json_element.h"

namespace google {

struct CalendarListEntry {
  std::optional<std::string> Id;
  std::optional<std::string> Summary;
  std::optional<bool> Primary;
  std::optional<std::string> TimeZone;
  std::optional<std::string> Description;
  std::optional<std::string> AccessRole;

  static CalendarListEntry FromJson(const records::JsonElement& value);
};

struct Calendar {
  std::optional<std::string> Id;
  std::optional<std::string> Summary;
  std::optional<std::string> Description;
  std::optional<std::string> TimeZone;
  std::optional<std::string> ETag;

  static Calendar FromJson(const records::JsonElement& value);
};

}  // namespace google
