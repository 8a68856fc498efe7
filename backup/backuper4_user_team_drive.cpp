#include "backup/backuper4_user_team_drive.h"

#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>

#include "catalogue/db_domain_teamdrive.h"
#include "google/google_api_base.h"
#include "google/google_endpoints.h"
#include "google/google_service.h"
#include "google/service_account_credential_factory.h"
#include "host/proxy_helper.h"
#include "host/ruv_globals.h"

namespace backup {
namespace {

using catalogue::BackupSharedDrive;
using catalogue::BackupUserSharedDrive;

// The proxy of the current settings, read each time a client is built.
std::optional<host::WebProxy> TeamDriveProxy() {
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  return host::ProxyHelper::CreateWebProxy(app && app->Proxy ? *app->Proxy : std::string());
}

// Google's instant as the stored date-time with offset: the clock reading at that offset.
catalogue::DateTimeOffset StoredCreatedTime(const std::optional<records::DateTimeOffset>& created) {
  if (!created)
    return {};
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  int64_t utc = docdb::DateTime::kUnixEpochTicks +
                std::chrono::duration_cast<Ticks>(created->UtcDateTime.time_since_epoch()).count();
  int64_t offset = created->Offset.count();
  return {docdb::DateTime(utc + offset * docdb::DateTime::kTicksPerMinute),
          static_cast<int16_t>(offset)};
}

// The catalogue answers -1 for a write it could not make (and has logged why).
void RequireStored(int32_t result, const std::string& what, const std::string& file) {
  if (result < 0)
    throw std::runtime_error(what + " failed in the catalogue " + file + ".");
}

bool MayBackUpSharedDrive(const google::DrivePermissionEntry& permission) {
  return permission.Type == "user" &&
         (permission.Role == "organizer" || permission.Role == "fileOrganizer" ||
          permission.Role == "writer");
}

}  // namespace

Backuper4UserTeamDrive::Backuper4UserTeamDrive(catalogue::DomainInfo domain,
                                               catalogue::BackupHistoryDomain history,
                                               std::string key_json, std::stop_token stop)
    : domain_(std::move(domain)),
      history_(std::move(history)),
      key_json_(std::move(key_json)),
      stop_(std::move(stop)),
      log_(history_.BID, domain_.Domain()) {}

std::shared_ptr<google::ServiceAccountCredential> Backuper4UserTeamDrive::GetCredenetial(
    const std::string& key_json, const std::string& admin_email) {
  return google::ServiceAccountCredentialFactory::Create(
      key_json, admin_email, std::vector<std::string>{std::string(google::kScopeBase) + "/drive"},
      host::ProxyHttpClientFactory::Create(TeamDriveProxy(), false));
}

std::shared_ptr<google::GoogleService> Backuper4UserTeamDrive::GetTeamDriveService(
    std::shared_ptr<google::ServiceAccountCredential> credential) {
  const auto& e = *google::GoogleEndpoints::Current();
  return std::make_shared<google::GoogleService>(
      std::move(credential), host::ProxyHttpClientFactory::Create(TeamDriveProxy(), true),
      google::GoogleServiceOptions{"drive", "RuvBackup TeamDrive Class", e.drive_root + "drive/v3/",
                                   "", ""});
}

google::GoogleSharedDrives Backuper4UserTeamDrive::Calls(
    std::shared_ptr<google::GoogleService> service) const {
  return google::GoogleSharedDrives(
      std::move(service), RetryClock,
      [this](const std::string& call, const std::exception& error, int attempt) {
        log_.LogError(call + " failed: " + error.what() + ", retrying(" + std::to_string(attempt) +
                      ")...");
      });
}

std::vector<google::SharedDriveEntry> Backuper4UserTeamDrive::GetTeamDrivesAsync(
    std::shared_ptr<google::GoogleService> service) {
  log_.LogTrace("Listing user's shared drives(api)");
  auto drives = Calls(std::move(service)).ListDrives(stop_);
  log_.LogTrace(std::to_string(drives.size()) + " user's Shared Drive(s) listed(api)");
  return drives;
}

Backuper4UserTeamDrive::DrivePermissions Backuper4UserTeamDrive::GetPermissionsAsync(
    std::shared_ptr<google::GoogleService> service,
    const std::vector<google::SharedDriveEntry>& drives) {
  log_.LogTrace("Listing shared drive's permissions(api)");
  auto calls = Calls(std::move(service));
  DrivePermissions kept;
  size_t total = 0;
  for (const auto& drive : drives) {
    if (drive.Id.empty())
      continue;
    std::vector<google::DrivePermissionEntry> qualifying;
    for (auto& permission : calls.ListPermissions(drive.Id, stop_))
      if (MayBackUpSharedDrive(permission))
        qualifying.push_back(std::move(permission));
    if (qualifying.empty())
      continue;
    total += qualifying.size();
    kept[drive.Id] = std::move(qualifying);
  }
  log_.LogTrace(std::to_string(total) + " Shared drive's permission(s) listed (api)");
  return kept;
}

bool Backuper4UserTeamDrive::UpdateTeamDriveListAsync(
    catalogue::DBDomainTeamdrive& drives, const std::vector<catalogue::BackupUser>& users,
    const std::string& admin_email) {
  log_.LogInfo("Sync. User's shared drives");
  std::shared_ptr<google::GoogleService> service;
  std::vector<google::SharedDriveEntry> listed;
  try {
    service = GetTeamDriveService(GetCredenetial(key_json_, admin_email));
    listed = GetTeamDrivesAsync(service);
  } catch (const std::exception& e) {
    log_.LogError(std::string("Sync. Shared Drives failed: ") + e.what());
    throw;
  }

  // Were a failed read taken for an empty file, every stored drive would be written as new.
  std::optional<std::vector<BackupSharedDrive>> read = drives.TryGetTeamDrives("", 0);
  if (!read)
    throw std::runtime_error("Reading the stored shared drives failed in the catalogue " +
                             drives.DBFilePath() + ": " + drives.LastErrorMsg());
  const std::vector<BackupSharedDrive>& stored = *read;
  std::map<std::string, const BackupSharedDrive*> stored_by_id;
  for (const BackupSharedDrive& row : stored)
    stored_by_id.emplace(row.TeamDriveId.value_or(std::string()), &row);

  std::vector<BackupSharedDrive> rows;
  std::set<std::string> listed_ids;
  for (const auto& drive : listed) {
    listed_ids.insert(drive.Id);
    BackupSharedDrive row;
    if (auto it = stored_by_id.find(drive.Id); it != stored_by_id.end()) {
      row = *it->second;
      row.IsDeleted = false;  // back in the administrator's view: its backups go on
    } else {
      row.TeamDriveId = drive.Id;
      row.CreatedTime = StoredCreatedTime(drive.CreatedTime);
      row.IsBackup = domain_.IsAutoBackupSharedDrive;
    }
    row.TeamDriveName = drive.Name;
    row.BgImageLink = drive.BackgroundImageLink;
    rows.push_back(std::move(row));
  }
  RequireStored(drives.InsertBackupTeamdrives(rows), "Storing the shared drives",
                drives.DBFilePath());

  if (!stored.empty()) {
    std::vector<BackupSharedDrive> vanished;
    for (const BackupSharedDrive& row : stored) {
      if (listed_ids.count(row.TeamDriveId.value_or(std::string())) == 0) {
        vanished.push_back(row);
        vanished.back().IsDeleted = true;  // its backup flag stays for when it comes back
      }
    }
    RequireStored(drives.InsertBackupTeamdrives(vanished),
                  "Marking the vanished shared drives as deleted", drives.DBFilePath());
  }

  DrivePermissions permissions;
  try {
    permissions = GetPermissionsAsync(service, listed);
  } catch (const std::exception& e) {
    log_.LogErrorRaw(std::string(" Sync. permissions failed: ") + e.what());
    throw;
  }

  std::vector<BackupUserSharedDrive> links;
  for (const auto& [drive_id, granted] : permissions) {
    const google::SharedDriveEntry* drive = nullptr;
    for (const auto& d : listed) {
      if (d.Id == drive_id) {
        drive = &d;
        break;
      }
    }
    if (drive == nullptr)
      continue;
    for (const auto& permission : granted) {
      if (!permission.EmailAddress)
        continue;
      for (const catalogue::BackupUser& user : users) {
        if (user.PrimaryEmail == permission.EmailAddress) {
          BackupUserSharedDrive link;
          link.TeamDriveId = drive_id;
          link.UserID = user.UserID;
          link.IsEditAble = drive->CanEdit.value_or(false);
          links.push_back(std::move(link));
          break;
        }
      }
    }
  }
  RequireStored(drives.ReplaceAllBackupUserTeamdrives(links),
                "Replacing the users' shared-drive links", drives.DBFilePath());
  log_.LogInfo("User's shared drives synced successfully");
  return true;
}

}  // namespace backup
