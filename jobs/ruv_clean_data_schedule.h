#pragma once
// The nightly retention clean-up: every day at 00:10 local time it waits (until 03:00) for the
// data gate's clean-up lease, cleans every active domain, corrects their usage figures, logs a
// report and, when every domain succeeded, writes the day into "conf/cleanup_schedule.conf".
// Runs happen on one scheduler thread of its own, never two at once. StartAsync once, before any
// StopAsync; the destructor stops the thread and waits for it to end.
#include <spdlog/logger.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/domain_info.h"
#include "host/conf_file_helper.h"
#include "host/date_time.h"
#include "jobs/cleanup_statistics.h"
#include "jobs/engine_services.h"
#include "jobs/ruv_backup_data_cleaner.h"

namespace jobs {

class RuvCleanDataSchedule : public ICleanupScheduler {
 public:
  static constexpr const char* kMarkerFileName = "cleanup_schedule.conf";
  static constexpr std::chrono::hours kUploadLeftoverAge{24};

  // The marker in "conf" beside the executable.
  RuvCleanDataSchedule();
  // The marker in "conf" under `base_folder`.
  explicit RuvCleanDataSchedule(std::filesystem::path base_folder);
  ~RuvCleanDataSchedule() override;
  RuvCleanDataSchedule(const RuvCleanDataSchedule&) = delete;
  RuvCleanDataSchedule& operator=(const RuvCleanDataSchedule&) = delete;

  // Starts the scheduler thread; false after a logged failure.
  bool StartAsync() override;
  // Cancels the scheduler thread and waits for it at most 30 s on the engine clock; true when
  // it ended in time.
  bool StopAsync() override;
  // Ends when the scheduler thread ends: normally after a cancellation, with its error after an
  // unexpected failure. std::logic_error before StartAsync.
  std::shared_future<void> Completion() override;
  // Cancels the scheduler thread; only the first call acts.
  void Dispose();

  // One clean-up run as the scheduler makes it. A stop passes out as
  // host::OperationCanceledException (the lease released); every other failure is logged and
  // kept in the statistics' errors.
  CleanupStatistics ExecuteCleanupAsync(std::stop_token stop);

 private:
  void RunSchedulerAsync(std::chrono::milliseconds first_delay, std::stop_token stop);
  void ExecuteScheduledCleanupSafelyAsync(std::stop_token stop);
  // Steps 3 to 8 of a run; `lease_taken` is set once the lease is held.
  void RunCleanupSteps(CleanupStatistics& run, bool& lease_taken, std::stop_token stop);

  bool PerformPreCleanupChecksAsync();
  bool HasCleanedTodayAsync();
  bool IsInCleanupTimeWindow();
  host::DateTime::Instant GetNextCleanupTime();
  bool WaitForCleanupLeaseAsync(std::stop_token stop);
  std::vector<catalogue::DomainInfo> GetDomainsForCleanup();
  CleanupStatistics CleanupDomainAsync(const catalogue::DomainInfo& info);
  void CleanDomainData(const catalogue::DomainInfo& info, const std::string& domain,
                       std::optional<RuvBackupDataCleaner>& cleaner, CleanupStatistics& stats);
  void UpdateDomainStatistics(const std::string& domain, const RuvBackupDataCleaner& cleaner);
  // Removes the storage leftovers of uploads under the domain's folder older than
  // kUploadLeftoverAge; a failure is only logged.
  void DeleteUploadLeftovers(const std::string& domain);
  static void MergeStatistics(CleanupStatistics& run, const CleanupStatistics& domain);
  void UpdateCleanupRecordAsync();
  void LogCleanupReport(const CleanupStatistics& run);

  void Log(spdlog::level::level_enum level, std::string_view text) const;
  void LogError(std::string_view text) const { Log(spdlog::level::err, text); }
  void LogWarn(std::string_view text) const { Log(spdlog::level::warn, text); }
  void LogInfo(std::string_view text) const { Log(spdlog::level::info, text); }
  void LogDebug(std::string_view text) const { Log(spdlog::level::debug, text); }
  void LogTrace(std::string_view text) const { Log(spdlog::level::trace, text); }

  std::shared_ptr<spdlog::logger> logger_;
  host::ConfFileHelper marker_;

  std::mutex monitor_;  // the running flag; the source and the thread while stopping
  bool running_ = false;
  bool disposed_ = false;
  std::optional<std::stop_source> source_;
  std::thread task_;
  // Requested by the scheduler thread as its last act, so that a stop can wait on it.
  std::stop_source task_ended_;
  std::optional<std::shared_future<void>> completion_;
};

}  // namespace jobs
