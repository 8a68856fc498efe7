#pragma once
// The executable's entry: answers the command line, writes the default configuration files
// beside the executable, configures logging and hosts the background service until SIGINT or
// SIGTERM (console mode) or until systemd stops it (service mode).
#include <iosfwd>
#include <string>
#include <vector>

#include "host/background_service.h"

namespace host {

class Program {
 public:
  // Runs the whole process; the result is the exit status.
  static int Main(const std::vector<std::string>& arguments, const ProgramServices& services);
  static void PrintUsage(std::ostream& out);
  // True when folder/file_name exists afterwards; an existing file is never touched.
  static bool RestoreResouceToFileAsync(const std::string& folder, const std::string& file_name);
  // Appends one "yyyy-MM-dd HH:mm:ss | message" line; never fails.
  static void AppendToLogSafelyAsync(const std::string& log_file_path, const std::string& message);
};

}  // namespace host
