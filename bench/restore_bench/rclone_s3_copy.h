#pragma once
// The peer of the Drive restore's byte rate: Debian's rclone copying the restored files from a
// local folder to the s3rver bucket, `rclone copy --transfers N`, with a configuration file of
// its own.
#include <filesystem>
#include <string>

#include "bench/backup_bench/task_runs.h"

namespace restore_bench {

// Seconds the copy of every file under `source` to `prefix` in the bucket took; `work` holds
// the configuration and rclone's log. Throws when rclone is not installed or fails.
double RcloneCopyToS3(const std::filesystem::path& work, const backup_bench::S3Target& s3,
                      const std::filesystem::path& source, const std::string& prefix,
                      int transfers);

}  // namespace restore_bench
