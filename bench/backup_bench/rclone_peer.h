#pragma once
// The benchmark's peer for the Drive rows: Debian's rclone copying the same bytes to the same
// targets, `rclone copy --transfers N` (10 unless told), with a configuration file of its own
// that names the local folder and the s3rver bucket as remotes.
#include <filesystem>
#include <string>

#include "bench/backup_bench/task_runs.h"

namespace backup_bench {

class RclonePeer {
 public:
  // Writes the configuration into `folder`; throws when rclone is not installed.
  RclonePeer(const std::filesystem::path& folder, const S3Target& s3, int transfers = 10);

  // Seconds that copying every file under `source` took; throws when rclone fails.
  double CopyToLocal(const std::filesystem::path& source, const std::filesystem::path& target);
  double CopyToS3(const std::filesystem::path& source, const std::string& prefix);

 private:
  double Copy(const std::filesystem::path& source, const std::string& destination);

  std::filesystem::path config_;
  std::string bucket_;
  int transfers_;
};

}  // namespace backup_bench
