#pragma once
// What the restore tests share: settings over local storage or s3rver with the catalogue in a
// temporary folder, a domain of its own on the fake Google server with generated users that the
// real backup tasks have backed up, restore tasks queued in the domain's restore catalogue as
// the web console queues them, RuvRestoreJob run on them, and readers of the rows and records
// they leave. The engine's clock and the Google wrappers' retry clock are virtual: nothing
// sleeps, and retry waits can be read back. PrepareRestore first, FinishRestore last.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/restore_job_domain.h"
#include "catalogue/restore_log.h"
#include "google/google_app.h"
#include "tests/jobs/backup_job_fixture.h"

namespace restore_test {

class RestoreFixture : public jobs_test::BackupJobFixture {
 public:
  // kind: "Local" or "S3" (see tests/backup/backup_storage_kinds.h).
  void PrepareRestore(const std::string& kind = "Local");
  void FinishRestore();

  // A new domain on the fake with users generated from the seed and the generator's options
  // (tests/fakes/google/README.md: messagesPerUser, eventsPerUser, filesPerUser ...; "domain"
  // is filled in), all selected and backed up once by a real run. The users' e-mail addresses.
  std::vector<std::string> BackUpNewDomain(uint32_t seed, nlohmann::json options);
  // One more backup run of the domain (after Fake().Mutate ...).
  void BackUpAgain();
  // A seed no other test of this process or of a concurrent shard uses.
  static uint32_t UniqueSeed();

  // The newest snapshot number of a user's application, or of a shared drive (app
  // SHAREDDRIVES, `owner` the drive id); 0 when there is none.
  int32_t LatestSnapshot(const std::string& owner_id, google::GOOGLE_APP app);

  // A task stored in the domain's restore catalogue, as the console stores it; TID set.
  catalogue::RestoreJobDomain QueueTask(google::GOOGLE_APP app, catalogue::RestoreFrom from,
                                        catalogue::RestoreTo to,
                                        catalogue::RestoreSelection selection);
  // From a user of this domain into a user (same or other) of this domain.
  catalogue::RestoreJobDomain QueueUserTask(google::GOOGLE_APP app, const std::string& from_email,
                                            const std::string& to_email,
                                            catalogue::RestoreSelection selection,
                                            const std::string& target_name = "Restored");
  // A selection of everything in a snapshot.
  static catalogue::RestoreSelection All(int32_t snapshot_id);

  // Runs RuvRestoreJob for the task on this thread; the stored record afterwards.
  catalogue::RestoreJobDomain RunRestore(const catalogue::RestoreJobDomain& task,
                                         std::stop_token stop = {});
  catalogue::RestoreJobDomain StoredTask(int32_t tid);
  std::vector<catalogue::RestoreLog> Rows(int32_t tid);

  std::shared_ptr<google_test::FakeClock> RetryClock() const { return retry_clock_; }
  // How often the status channel was told that the domain's restore history changed.
  int32_t Refreshes() const { return refreshes_->load(); }

 private:
  std::shared_ptr<google_test::FakeClock> retry_clock_;
  std::shared_ptr<std::atomic<int32_t>> refreshes_ = std::make_shared<std::atomic<int32_t>>(0);
};

}  // namespace restore_test
