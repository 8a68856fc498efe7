#pragma once
// Fingerprints that tell a restored item again among the items of its container: what the
// restore sent and what Google lists back give the same text for the same item. Only members
// Google keeps as they were sent take part.
#include <string>
#include <string_view>

#include "records/json_element.h"

namespace restore {

// SHA-256 of the bytes, in lower-case hex: a Gmail message's raw form.
std::string RawFingerprint(std::string_view bytes);
// Calendar events: summary, description, location, start, end, recurrence.
std::string EventFingerprint(const records::JsonElement& event);
// Tasks: title, notes, status, due.
std::string TaskFingerprint(const records::JsonElement& task);
// People: the given, middle and family names, the e-mail addresses and the phone numbers.
std::string PersonFingerprint(const records::JsonElement& person);
// Drive: the name and whether it is a folder.
std::string DriveFingerprint(std::string_view name, bool is_folder);

}  // namespace restore
