#pragma once
// The Google applications the system backs up, by the numbers stored in catalogue records and
// written in log lines. Header only, so that the catalogue needs no Google client to name them.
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
inline std::string GoogleAppName(GOOGLE_APP app) {
  switch (app) {
    case GOOGLE_APP::CALENDARS:
      return "CALENDARS";
    case GOOGLE_APP::CONTACTS:
      return "CONTACTS";
    case GOOGLE_APP::DRIVES:
      return "DRIVES";
    case GOOGLE_APP::GMAIL:
      return "GMAIL";
    case GOOGLE_APP::SHAREDDRIVES:
      return "SHAREDDRIVES";
    case GOOGLE_APP::TASKS:
      return "TASKS";
    case GOOGLE_APP::SYSTEM:
      return "SYSTEM";
  }
  return std::to_string(static_cast<int32_t>(app));
}

}  // namespace google
