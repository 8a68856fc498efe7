#pragma once
// The identifier of this installation sent with report-mail requests: 32 random hexadecimal
// digits, made on first use and kept in "conf/hwid.conf" beside the date markers. Concurrent
// first uses (threads or processes) agree on one value.
#include <filesystem>
#include <string>

namespace jobs {

class InstallationId {
 public:
  // The "conf" folder beside the executable.
  InstallationId();
  explicit InstallationId(std::filesystem::path base_folder);

  // The kept identifier; a missing file, or one that does not hold an identifier, gets a new
  // one. Throws std::system_error when the folder or file can't be written or read.
  std::string Get() const;

  std::filesystem::path Path() const { return conf_folder_ / "hwid.conf"; }

 private:
  std::filesystem::path conf_folder_;
};

}  // namespace jobs
