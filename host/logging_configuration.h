#pragma once
// Configures the named loggers from the JSON logging file: targets (coloured console, daily
// files behind a background writer), layouts, level rules and the diagnostic log. A file that
// cannot be read or understood throws LoggingConfigurationException naming the file and the
// reason. With autoreload on, a watcher re-applies the file when it changes.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace host {

class LoggingConfigurationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoggingConfiguration {
 public:
  // Reads `file` (relative paths inside it resolve against the working folder) and gives every
  // named logger its targets. Loggers that no rule names write nowhere.
  static void Configure(const std::filesystem::path& file);
  // Flushes and stops the background writers and the watcher; logging writes nowhere after.
  static void Shutdown();
};

}  // namespace host
