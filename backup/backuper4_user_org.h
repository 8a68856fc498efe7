#pragma once
// Brings one domain's catalogue of organisational units and users up to date with the Google
// directory during a backup run, and keeps a local copy of each user's photo in the folder
// <catalogue root>/<domain>/photos. One object serves one run of one domain; its steps run in
// sequence on the caller's thread. UpdateOrgAndUserAsync never throws: a failure gives false
// with LastError set, and steps already done stay done.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_run_log.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_user.h"
#include "catalogue/domain_info.h"
#include "google/clock.h"

namespace catalogue {
class DBDomainUsers;
}
namespace google {
class DirectoryHelper;
}

namespace backup {

class Backuper4UserOrg {
 public:
  // A photo file younger than this is not fetched again.
  static constexpr double kPhotoMaxAgeDays = 7;

  // No I/O. `clock` gives the photos' age and the waits between retries of the listings.
  Backuper4UserOrg(std::optional<catalogue::DomainInfo> domain_info,
                   const catalogue::BackupHistoryDomain& history, std::string key_json,
                   std::stop_token stop,
                   std::shared_ptr<google::Clock> clock = google::Clock::System());
  ~Backuper4UserOrg();
  Backuper4UserOrg(const Backuper4UserOrg&) = delete;
  Backuper4UserOrg& operator=(const Backuper4UserOrg&) = delete;

  // `users` must be open. True when units, users and photos were processed.
  bool UpdateOrgAndUserAsync(catalogue::DBDomainUsers& users);
  // Fetches the photos that are missing or older than seven days; the number received. Needs
  // the helper and the folder that UpdateOrgAndUserAsync sets.
  int32_t SyncUserPhotosAsync(const std::vector<catalogue::BackupUser>& users);
  void Dispose() {}

  const std::optional<std::string>& LastError() const { return last_error_; }
  const std::string& PhotoFolder() const { return photo_folder_; }

 private:
  void Run(catalogue::DBDomainUsers& users);

  std::optional<catalogue::DomainInfo> domain_info_;
  BackupRunLog log_;
  std::string key_json_;
  std::stop_token stop_;
  std::shared_ptr<google::Clock> clock_;
  std::unique_ptr<google::DirectoryHelper> directory_;
  std::string photo_folder_;
  std::optional<std::string> last_error_;
};

}  // namespace backup
