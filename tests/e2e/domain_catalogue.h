#pragma once
// A domain's catalogue as a stopped server left it, read by the test: the backup runs with
// their error and detail rows, the restore jobs, and the faults of files that do not open. The
// four domain files are opened through their classes; every other catalogue file of the
// domain's folder (the users' and the shared drives' catalogues and snapshots) through the
// document engine, each collection read whole.
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/backup_history_detail.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_history_error.h"
#include "catalogue/restore_job_domain.h"

namespace e2e {

struct BackupRun {
  catalogue::BackupHistoryDomain Row;
  std::vector<catalogue::BackupHistoryError> Errors;
  std::vector<catalogue::BackupHistoryDetail> Details;
};

// A catalogue file that does not open or read, by its path under the domain's folder.
struct CatalogueFault {
  std::filesystem::path File;
  std::string Why;
};

struct DomainCatalogue {
  std::vector<BackupRun> Runs;  // by run number
  std::vector<catalogue::RestoreJobDomain> RestoreJobs;
  std::vector<CatalogueFault> Faults;
  int32_t CheckedFiles = 0;

  static DomainCatalogue Read(const std::filesystem::path& index, const std::string& domain,
                              const std::string& password);
};

// "file: why" lines.
std::string Describe(const std::vector<CatalogueFault>& faults);

}  // namespace e2e
