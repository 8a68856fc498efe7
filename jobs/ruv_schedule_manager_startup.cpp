// The start-up pass of the command loop: repairs the jobs an earlier process left unfinished and
// queues the schedule commands of every active domain.
#include <filesystem>
#include <optional>
#include <vector>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domains.h"
#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "host/ruv_globals.h"
#include "jobs/command_queue.h"
#include "jobs/ruv_schedule_manager_core.h"

namespace jobs {
namespace startup_pass {

constexpr const char* kSetupWizardLine =
    "Please run the Setup Wizard to configure the server and initial domain";

struct DomainsRead {
  std::optional<std::vector<catalogue::DomainInfo>> domains;  // none: the catalogue is unreadable
  std::string failure;
};

// Read here rather than through the cached list, which gives an empty list for a catalogue it
// cannot read: only a catalogue that is there, opens and holds no domain means "no domain". A
// missing file is not created, since a misplaced catalogue root would then read as empty.
DomainsRead ReadDomainCatalogue(const host::StorageOptions& storage) {
  catalogue::DBDomains catalogue(storage.IndexDBPath, storage.EncryptPassword);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(catalogue.DBFilePath(), ec))
    return {std::nullopt, "the domains catalogue " + catalogue.DBFilePath() + " does not exist"};
  DomainsRead read;
  if (catalogue.OpenDB()) {
    std::vector<catalogue::DomainInfo> domains = catalogue.GetDomains();
    if (catalogue.LastErrorMsg().empty())
      read.domains = std::move(domains);
  }
  read.failure = catalogue.LastErrorMsg().empty()
                     ? "the domains catalogue " + catalogue.DBFilePath() + " cannot be read"
                     : catalogue.LastErrorMsg();
  catalogue.CloseDB();
  return read;
}

}  // namespace startup_pass

void RuvScheduleManager::Core::InitJobs(std::stop_token stop) {
  if (!IsSystemInitialized()) {
    logger_->warn(startup_pass::kSetupWizardLine);
    return;
  }
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  startup_pass::DomainsRead read = startup_pass::ReadDomainCatalogue(*options->StorageOption());
  if (!read.domains) {
    // Setup stays closed: an unreadable catalogue is no proof that the system has no domain.
    logger_->error("Cannot read the domain list, so no domain schedule was started: {}",
                   read.failure);
    return;
  }
  if (read.domains->empty()) {
    options->AppOption()->IsInit = false;
    logger_->error(startup_pass::kSetupWizardLine);
    return;
  }
  for (const catalogue::DomainInfo& domain : *read.domains) {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    try {
      FixBackupAndRestoreJobs(domain.AdminEmail.value_or(""), domain.Domain());
      if (domain.Status != 0)
        continue;
      ScheduleParameter backup;
      backup.SetDomain(domain.Domain());
      backup.JobType = RuvMethod::BackupAddSchedule;
      backup.Id = domain.UID;
      backup.Parameters = domain.BakCrontab.value_or("");
      CommandQueue::PushNewJob(backup);
      ScheduleParameter restore;
      restore.SetDomain(domain.Domain());
      restore.JobType = RuvMethod::RestoreAddSchedule;
      restore.Id = domain.UID;
      CommandQueue::PushNewJob(restore);
    } catch (const std::exception& e) {
      if (stop.stop_requested() && dynamic_cast<const host::OperationCanceledException*>(&e))
        throw;
      host::LogError(
          *logger_, spdlog::level::err,
          domain.Domain() + ": Failed to initialize domain schedules; this domain was skipped.", e);
    }
  }
}

void RuvScheduleManager::Core::FixBackupAndRestoreJobs(const std::string& admin_email,
                                                       const std::string& domain) {
  std::shared_ptr<host::StorageOptions> storage = host::RuvGlobals::Options->StorageOption();
  {
    catalogue::DBDomainBackup backup(storage->IndexDBPath, domain, storage->EncryptPassword);
    if (backup.OpenDB()) {
      std::vector<catalogue::BackupHistoryDomain> rows =
          backup.GetDomainHistory("Status= 5 OR Status = 0", {}, 1, "", false);
      int32_t repaired = 0;
      for (catalogue::BackupHistoryDomain& row : rows) {
        if (backup.FixBackupHistory(admin_email, &row))
          ++repaired;
      }
      if (repaired > 0)
        logger_->warn("{}: {} incompleted backup job(s) repaired", domain, repaired);
    } else {
      logger_->error("{} : {}", domain, backup.LastErrorMsg());
    }
    backup.CloseDB();
  }
  EngineServices::Current().settle_interrupted_restores(domain, {});
  catalogue::DBDomainRestore restore(storage->IndexDBPath, domain, storage->EncryptPassword);
  if (restore.OpenDB()) {
    int32_t repaired = restore.FixInterruptedRestoreJobs();
    if (repaired > 0)
      logger_->warn("{}: {} incompleted restore job(s) repaired", domain, repaired);
  } else {
    logger_->error("{} : {}", domain, restore.LastErrorMsg());
  }
  restore.CloseDB();
}

}  // namespace jobs
