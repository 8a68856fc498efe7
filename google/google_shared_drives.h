#pragma once
// The shared drives that the impersonated account is a member of (drives.list without domain
// administrator access) and the permissions of one shared drive (permissions.list with the drive
// id as the file id), 100 to a page with partial responses, every page followed. Each request
// runs under the wrappers' retry convention: answers 429 and 5xx are tried again up to 3 times
// after 2, 4 and 8 s on the given clock, the handler seeing each failure before its wait. Other
// failures, cancellation (a wait included) and a malformed createdTime leave at once. One caller
// at a time.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "google/clock.h"
#include "records/date_time_offset.h"

namespace google {

class GoogleService;

struct SharedDriveEntry {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<records::DateTimeOffset> CreatedTime;
  std::optional<std::string> BackgroundImageLink;
  std::optional<bool> CanEdit;  // capabilities.canEdit for the listing account
};

struct DrivePermissionEntry {
  std::string Id;
  std::string Type;  // user, group, domain, anyone
  std::optional<std::string> EmailAddress;
  std::string Role;  // organizer, fileOrganizer, writer, commenter, reader
  std::optional<bool> Deleted;
};

class GoogleSharedDrives {
 public:
  // call: "Listing shared drives" or "Listing permissions of shared drive <id>".
  using RetryHandler =
      std::function<void(const std::string& call, const std::exception& error, int attempt)>;

  GoogleSharedDrives(std::shared_ptr<GoogleService> service, std::shared_ptr<Clock> clock,
                     RetryHandler on_retry);

  std::vector<SharedDriveEntry> ListDrives(std::stop_token stop);
  std::vector<DrivePermissionEntry> ListPermissions(const std::string& drive_id,
                                                    std::stop_token stop);

 private:
  // The parsed pages of a list, the page token added to `first_url` after the first.
  template <class OnPage>
  void EachPage(const std::string& call, const std::string& first_url, std::stop_token stop,
                OnPage&& on_page);

  std::shared_ptr<GoogleService> service_;
  std::shared_ptr<Clock> clock_;
  RetryHandler on_retry_;
};

}  // namespace google
