#pragma once
// One date kept in a small marker file, "conf/<file name>" beside the executable, as
// "yyyy-MM-dd" (UTF-8, no byte-order mark, no line break). The schedules keep their last report
// or clean-up date this way. Each call opens, uses and closes the file; calls never throw: a
// failure is logged on "SysLogger" and answered with the documented fallback. Two writers of
// one marker are not kept apart (each schedule owns its own).
#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/date_time.h"

namespace host {

class ConfFileHelper {
 public:
  explicit ConfFileHelper(std::string file_name);
  // The marker in "conf" under base_folder instead of the executable's folder.
  ConfFileHelper(std::string file_name, std::filesystem::path base_folder);

  const std::string& FileName() const { return file_name_; }
  std::filesystem::path Path() const { return conf_folder_ / file_name_; }

  // The stored date: a missing file gives today minus 365 days (local, 00:00); text that is
  // not a date (an empty file too) gives DateTime::MinValue(); an error gives the former.
  DateTime ReadConfTimeAsync() const;
  DateTime ReadConfTimeAsync(const DateTime& now) const;

  // Replaces the file's content with the date of d; false when that failed.
  bool WriteConfTimeAsync(const DateTime& d) const;

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::string file_name_;
  std::filesystem::path conf_folder_;
};

}  // namespace host
