#include "google/google_app.h"

namespace google {

std::string GoogleAppName(GOOGLE_APP app) {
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
