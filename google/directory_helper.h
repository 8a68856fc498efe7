#pragma once
// Read-only access to a Workspace domain's directory (Admin SDK Directory API) as the domain's
// administrator: organisational units, users, and user photos saved into a folder. The
// constructor builds the credential and the service without any network call. One caller at a
// time. Every request, and every part of a photo batch, rides Google's quota refusals and
// server errors with the back-off of quota_backoff.h on the given clock (google_service.h).
//
// The records carry the members the catalogue's unit and user records take from Google; the
// directory synchronisation copies them into the catalogue.
#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "google/clock.h"
#include "google/google_service.h"
#include "google/service_account_credential.h"
#include "records/date_time_offset.h"

namespace google {

struct DirectoryOrgUnit {
  std::string OrgName;
  std::string Description;
  std::string OrgPath;
  std::string ParentOrgPath;
  bool IsAutoBackup = false;
  int32_t UID = 0;
};

struct DirectoryUser {
  std::string UserID;
  std::string PrimaryEmail;
  std::string FullName;
  std::string OrgPath;                    // "" when Google sends none
  std::string Photo;                      // the thumbnail address, "" when none
  records::DateTimeOffset LastLoginTime;  // the zero date-time when the user never logged in
  bool IsSuspended = false;
  bool IsAdmin = false;
  bool IsDeleted = false;
  bool IsBackup = false;
  int32_t UID = 0;
};

class DirectoryHelper {
 public:
  static constexpr size_t kPhotoBatchSize = 50;

  DirectoryHelper(const std::string& key_json, const std::string& admin_email,
                  std::shared_ptr<Clock> clock = Clock::System());

  // A key that is not JSON fails as InvalidDataException without quoting the key.
  static std::shared_ptr<ServiceAccountCredential> GetCredenetial(const std::string& key_json,
                                                                  const std::string& admin_email);
  static std::shared_ptr<GoogleService> GetDirectoryService(
      std::shared_ptr<ServiceAccountCredential> credential, std::shared_ptr<Clock> retry_clock);

  // Every unit below the root. A refused token becomes "Authentication failed: <description>".
  std::vector<DirectoryOrgUnit> GetUserOrgsAsync(std::stop_token stop);
  // Every user of the customer, suspended ones included.
  std::vector<DirectoryUser> GetUsersAsync(std::stop_token stop);
  // A photo file is named after its user's id, so only ids of ASCII letters and digits are
  // fetched: no id can name a file outside the folder.
  static bool IsPhotoFileId(std::string_view id);

  // All ids in one batch; the number of photos received. Never fails: errors are logged, and an
  // id that IsPhotoFileId refuses is logged and skipped.
  int32_t DownloadUserPhotosAsync(const std::vector<std::string>& user_ids,
                                  const std::string& folder, std::stop_token stop);
  // Groups of 50, one after the other; the sum of their counts.
  int32_t BatchDownloadUserPhotosAsync(const std::vector<std::string>& user_ids,
                                       const std::string& folder, std::stop_token stop = {});

 private:
  template <class F>
  auto WithAuthentication(F&& call) -> decltype(call());

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<GoogleService> service_;
};

}  // namespace google
