#pragma once
// Backup runs of the benchmark: the settings the tasks read (a catalogue folder and the
// storage, local or S3, written as appsettings.json and loaded as start-up loads them), and
// a list of tasks run through a fixed number of threads, as the backup bulkhead runs them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "google/google_app.h"

namespace catalogue {
class DBDomainBackup;
}

namespace backup_bench {

struct S3Target {
  std::string url, bucket, access_key, secret_key;
};

// One installation's settings; Activate makes them the process's and opens its local index
// and the run's domain catalogue.
class BenchInstallation {
 public:
  // Local storage in `folder`/data, or the bucket of `s3` when given.
  BenchInstallation(std::filesystem::path folder, const std::string& domain, const S3Target* s3);
  ~BenchInstallation();
  void Activate();
  std::shared_ptr<catalogue::DBDomainBackup> DomainCatalogue() const { return domain_db_; }

 private:
  std::filesystem::path folder_;
  std::string domain_;
  std::shared_ptr<catalogue::DBDomainBackup> domain_db_;
};

struct SeededUser {
  std::string email;
  std::string id;
};

// A shared-drive task names the drive in `user` (its name as email, its id as id) and the
// member it acts as in `account`.
struct PlannedTask {
  google::GOOGLE_APP app;
  SeededUser user;
  std::string account;
};

struct RunFigures {
  double wall_seconds = 0;
  double cpu_seconds = 0;             // this process, every thread
  int64_t items = 0;                  // the tasks' ItemCount, summed
  std::vector<std::string> failures;  // one line per task that did not end in Success
};

// Every task of `planned` once, `threads` at a time, in order.
RunFigures RunTasks(const std::vector<PlannedTask>& planned, int threads,
                    const std::shared_ptr<catalogue::DBDomainBackup>& domain_db,
                    const std::string& key_json, const std::string& domain, int32_t backup_id);

double ProcessCpuSeconds();

}  // namespace backup_bench
