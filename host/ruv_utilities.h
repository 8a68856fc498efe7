#pragma once
// Helpers used everywhere: versions, formatting, dates and schedules, files and folders,
// network and JSON requests. Stateless; every member may be called from any thread.
#include <string>

namespace host {

class RuvUtilities {
 public:
  static std::string GetAppVersion();
};

}  // namespace host
