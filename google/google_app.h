#pragma once
// The Google applications the system backs up, by the numbers stored in catalogue records and
// written in log lines.
#include <cstdint>
#include <string>

namespace google {

enum class GOOGLE_APP : int32_t {
  CALENDARS = 1,
  CONTACTS = 2,
  DRIVES = 3,
  GMAIL = 4,
  SHAREDDRIVES = 5,
  TASKS = 6,
  SYSTEM = 100,
};

// "CALENDARS", ..., "SYSTEM"; the number for a value outside the enum.
std::string GoogleAppName(GOOGLE_APP app);

}  // namespace google
