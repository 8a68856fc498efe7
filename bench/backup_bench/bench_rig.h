#pragma once
// What a benchmark that backs up or restores through the fake Google server sets up first: a
// working folder of its own under the system temporary folder, the task log as the installed
// server writes it (SysLogger at Info into a file behind a background writer, errors also on the
// console), the fake Google server and s3rver, and every Google root pointed at the fake. The
// destructor stops the servers, ends the logging and removes the folder.
#include <filesystem>
#include <optional>
#include <string>

#include "bench/backup_bench/bench_servers.h"

namespace backup_bench {

class BenchRig {
 public:
  // name: the folder's prefix ("restore_bench").
  explicit BenchRig(const std::string& name);
  ~BenchRig();
  BenchRig(const BenchRig&) = delete;
  BenchRig& operator=(const BenchRig&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  const TestServer& Fake() const { return *fake_; }
  const TestServer& S3() const { return *s3rver_; }
  // The service-account key file the fake made at its start.
  std::string KeyJson() const;

 private:
  // Stops the servers, ends the logging and removes the folder.
  void Release();

  std::filesystem::path folder_;
  std::optional<TestServer> fake_;
  std::optional<TestServer> s3rver_;
};

}  // namespace backup_bench
