#pragma once
// One installation of the server holding one domain of the fake Google server, for the restore
// benchmark: settings over a local storage folder (with the WorkThreads the restores run with),
// the domain record with its encrypted service-account key, the directory brought in with
// only the chosen users selected, real backup runs (RuvBackupJob with the real tasks), and
// restore tasks queued as the console queues them and run by RuvRestoreJob, timed alone.
// One installation at a time: it owns the process's settings while it lives.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/restore_job_domain.h"
#include "google/google_app.h"

namespace restore_bench {

struct DomainSetup {
  std::filesystem::path folder;  // catalogue and storage; the caller removes it
  std::string domain;            // a customer of the fake
  std::string admin_email;
  std::string key_json;
  std::vector<google::GOOGLE_APP> apps;  // what the domain backs up
  int32_t work_threads = 1;              // the Storage section's WorkThreads
};

struct RestoreFigures {
  double wall_seconds = 0;
  double cpu_seconds = 0;              // this process, every thread, during the restore alone
  catalogue::RestoreJobDomain stored;  // the task record afterwards
};

class BenchDomain {
 public:
  // Writes and loads the settings, stores the domain record and its key; throws on failure.
  explicit BenchDomain(DomainSetup setup);
  ~BenchDomain();
  BenchDomain(const BenchDomain&) = delete;
  BenchDomain& operator=(const BenchDomain&) = delete;

  // WorkThreads as the loaded settings hold it.
  int32_t WorkThreads() const;

  // Brings the directory in, selects exactly `emails` and runs one backup of the domain;
  // throws unless the run ended in Success. The run's wall seconds.
  double BackUp(const std::vector<std::string>& emails);

  // The user's id in the domain's catalogue; throws when the directory has no such user.
  std::string UserId(const std::string& email);
  // The newest Drive snapshot of the user; throws when there is none.
  int32_t LatestDriveSnapshot(const std::string& user_id);

  // Queues a restore of everything in `snapshot_id` of `from_email`'s backup of `app` into
  // `to_email`'s account under the folder or label `target_name`, and runs it; throws unless
  // it ended in Success (with the first failed rows' texts).
  RestoreFigures Restore(google::GOOGLE_APP app, const std::string& from_email,
                         const std::string& to_email, int32_t snapshot_id,
                         const std::string& target_name);

 private:
  void StoreDomain();

  DomainSetup setup_;
  std::filesystem::path index_;
  std::filesystem::path data_;
};

}  // namespace restore_bench
