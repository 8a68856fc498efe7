#pragma once
// The creation and modification times a restored Drive file is given: the stored text read as
// a date-time and written again to the millisecond, in the server's local time with its offset
// when the text names a zone, else (a reading of the local clock) in UTC with "Z".
#include <optional>
#include <string>

namespace restore {

// None for an absent or unreadable text.
std::optional<std::string> RestoredDriveTime(const std::optional<std::string>& stored);

}  // namespace restore
