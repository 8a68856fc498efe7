#pragma once
// Refreshes a domain's shared drives in its catalogue (shareddrive.db9) in one backup run: the
// drives the administrator's account is a member of are written as drive rows (new ones take the
// domain's IsAutoBackupSharedDrive as their backup flag; vanished ones are marked deleted and keep
// their flag), then the links of the given users to the drives they organise or write to replace
// all stored links. Errors are thrown to the caller: a failed drive list before the catalogue is
// touched, a failed permission list after the drive rows were written, and a catalogue read or
// write that fails as a std::runtime_error (a failed read before anything is written). The
// catalogue must be open; one call at a time.
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_run_log.h"
#include "catalogue/backup_history_domain.h"
#include "catalogue/backup_user.h"
#include "catalogue/domain_info.h"
#include "google/clock.h"
#include "google/google_shared_drives.h"

namespace catalogue {
class DBDomainTeamdrive;
}
namespace google {
class GoogleService;
class ServiceAccountCredential;
}  // namespace google

namespace backup {

class Backuper4UserTeamDrive {
 public:
  using DrivePermissions = std::map<std::string, std::vector<google::DrivePermissionEntry>>;

  Backuper4UserTeamDrive(catalogue::DomainInfo domain, catalogue::BackupHistoryDomain history,
                         std::string key_json, std::stop_token stop);

  // True when the drives and links are stored.
  bool UpdateTeamDriveListAsync(catalogue::DBDomainTeamdrive& drives,
                                const std::vector<catalogue::BackupUser>& users,
                                const std::string& admin_email);

  std::vector<google::SharedDriveEntry> GetTeamDrivesAsync(
      std::shared_ptr<google::GoogleService> service);
  // Per drive id, the permissions of type "user" with a role that may back the drive up; drives
  // without any have no entry.
  DrivePermissions GetPermissionsAsync(std::shared_ptr<google::GoogleService> service,
                                       const std::vector<google::SharedDriveEntry>& drives);

  // Drive full access for the administrator; token requests unthrottled through the proxy. A
  // key that is not JSON fails as InvalidDataException without quoting the key.
  static std::shared_ptr<google::ServiceAccountCredential> GetCredenetial(
      const std::string& key_json, const std::string& admin_email);
  // Drive v3 through the throttled proxy, without a whole-request time-out.
  static std::shared_ptr<google::GoogleService> GetTeamDriveService(
      std::shared_ptr<google::ServiceAccountCredential> credential);

  void Dispose() {}  // nothing is held that needs releasing

  // The waits between retries; tests put a clock here that never sleeps.
  std::shared_ptr<google::Clock> RetryClock = google::Clock::System();

 private:
  google::GoogleSharedDrives Calls(std::shared_ptr<google::GoogleService> service) const;

  catalogue::DomainInfo domain_;
  catalogue::BackupHistoryDomain history_;
  std::string key_json_;
  std::stop_token stop_;
  BackupRunLog log_;
};

}  // namespace backup
