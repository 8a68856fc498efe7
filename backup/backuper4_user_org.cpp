#include "backup/backuper4_user_org.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "backup/directory_rows.h"
#include "catalogue/db_domain_users.h"
#include "google/directory_helper.h"
#include "google/media_downloader.h"
#include "host/operation_canceled_exception.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// A stop that the run asked for, whichever layer noticed it.
bool OrgSyncIsCancellation(const std::exception& error, const std::stop_token& stop) {
  return stop.stop_requested() &&
         (dynamic_cast<const host::OperationCanceledException*>(&error) != nullptr ||
          google::IsInterruptedRequest(error, stop));
}

void OrgSyncThrowIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested())
    throw host::OperationCanceledException();
}

}  // namespace

Backuper4UserOrg::Backuper4UserOrg(std::optional<catalogue::DomainInfo> domain_info,
                                   const catalogue::BackupHistoryDomain& history,
                                   std::string key_json, std::stop_token stop,
                                   std::shared_ptr<google::Clock> clock)
    : domain_info_(std::move(domain_info)),
      log_(history.BID, domain_info_ ? domain_info_->Domain() : std::string()),
      key_json_(std::move(key_json)),
      stop_(std::move(stop)),
      clock_(std::move(clock)) {}

Backuper4UserOrg::~Backuper4UserOrg() = default;

bool Backuper4UserOrg::UpdateOrgAndUserAsync(catalogue::DBDomainUsers& users) {
  log_.LogInfo("Syncing Org. unit and User");
  if (!domain_info_) {
    last_error_ = "_domainInfo is null";
    return false;
  }
  try {
    Run(users);
  } catch (const std::exception& e) {
    last_error_ = OrgSyncIsCancellation(e, stop_) ? std::string("User cancelled") : e.what();
    return false;
  }
  log_.LogInfo("Org. unit and User synced successfully");
  return true;
}

void Backuper4UserOrg::Run(catalogue::DBDomainUsers& users) {
  photo_folder_ = (fs::path(users.RootPath()) / domain_info_->Domain() / "photos").string();
  fs::create_directories(photo_folder_);
  directory_ = std::make_unique<google::DirectoryHelper>(
      key_json_, domain_info_->AdminEmail.value_or(std::string()), clock_);

  std::vector<catalogue::BackupUserOrgUnit> units;
  for (const auto& unit : directory_->GetUserOrgsAsync(stop_))
    units.push_back(DirectoryUnitRow(unit));
  int32_t changed = users.InsertOrgUnits(units);
  log_.LogTrace(fmt::format("{}/{} Org. unit(s) synced", changed, units.size()));
  OrgSyncThrowIfStopped(stop_);

  std::vector<catalogue::BackupUser> listed;
  for (const auto& user : directory_->GetUsersAsync(stop_))
    listed.push_back(DirectoryUserRow(user));
  changed = users.InsertUpdateUsers(listed, domain_info_->IsAutoBackupNewUser);
  log_.LogTrace(fmt::format("{}/{} User(s) synced", changed, listed.size()));
  OrgSyncThrowIfStopped(stop_);

  if (!listed.empty()) {
    int32_t photos = SyncUserPhotosAsync(listed);
    log_.LogTrace(fmt::format("{} Users' photos synced", photos));
  }
}

int32_t Backuper4UserOrg::SyncUserPhotosAsync(const std::vector<catalogue::BackupUser>& users) {
  if (!directory_ || photo_folder_.empty())
    throw std::logic_error("The photos are synchronised only within UpdateOrgAndUserAsync");

  // The newest write time of each file directly in the folder, by name.
  std::map<std::string, fs::file_time_type> written;
  std::error_code error;
  for (fs::directory_iterator it(photo_folder_, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored))
      written[it->path().filename().string()] = it->last_write_time(ignored);
  }
  if (error)
    log_.LogError("Cannot list the photo folder: " + error.message());

  auto now = clock_->Now();
  std::vector<std::string> wanted;
  for (const auto& user : users) {
    std::string id = user.UserID.value_or(std::string());
    if (!google::DirectoryHelper::IsPhotoFileId(id)) {
      log_.LogError("Skipped user avatar: #" + id + ": the id is not only letters and digits");
      continue;
    }
    std::optional<fs::file_time_type> newest;
    for (const char* extension : {".jpg", ".png"}) {
      auto found = written.find(id + extension);
      if (found != written.end() && (!newest || found->second > *newest))
        newest = found->second;
    }
    if (!newest) {
      wanted.push_back(id);
      continue;
    }
    std::chrono::duration<double, std::ratio<86400>> age =
        now - std::chrono::file_clock::to_sys(*newest);
    if (age.count() > kPhotoMaxAgeDays)
      wanted.push_back(id);
  }

  int32_t received = directory_->BatchDownloadUserPhotosAsync(wanted, photo_folder_, stop_);
  if (received != static_cast<int32_t>(wanted.size()))
    log_.LogError(fmt::format("Failed to sync. user avatar: {} of {}", received, wanted.size()));
  return received;
}

}  // namespace backup
