#include "google/google_shared_drives.h"

#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/google_service.h"
#include "google/retry_policy.h"
#include "google/url_encode.h"
#include "host/operation_canceled_exception.h"

namespace google {
namespace {

constexpr char kSharedDriveFields[] =
    "nextPageToken,drives(id,name,createdTime,backgroundImageLink,capabilities(canEdit))";
constexpr char kSharedDrivePermissionFields[] =
    "nextPageToken,permissions(id,type,emailAddress,role,deleted)";
constexpr int kSharedDriveRetries = 3;

bool IsTransientSharedDriveAnswer(int code) {
  return code == 429 || code >= 500;
}

SharedDriveEntry SharedDriveFromWire(const records::JsonElement& d) {
  SharedDriveEntry drive;
  drive.Id = GoogleJson::String(d, "id");
  drive.Name = GoogleJson::OptString(d, "name");
  drive.BackgroundImageLink = GoogleJson::OptString(d, "backgroundImageLink");
  if (auto created = GoogleJson::OptString(d, "createdTime")) {
    drive.CreatedTime = records::TryParseRfc3339(*created);
    if (!drive.CreatedTime)
      throw InvalidDataException("The shared drive's createdTime is not a date-time: " + *created);
  }
  if (auto caps = d.find("capabilities"); caps != d.end() && caps->is_object())
    drive.CanEdit = GoogleJson::OptBool(*caps, "canEdit");
  return drive;
}

DrivePermissionEntry PermissionFromWire(const records::JsonElement& p) {
  DrivePermissionEntry permission;
  permission.Id = GoogleJson::String(p, "id");
  permission.Type = GoogleJson::String(p, "type");
  permission.EmailAddress = GoogleJson::OptString(p, "emailAddress");
  permission.Role = GoogleJson::String(p, "role");
  permission.Deleted = GoogleJson::OptBool(p, "deleted");
  return permission;
}

}  // namespace

GoogleSharedDrives::GoogleSharedDrives(std::shared_ptr<GoogleService> service,
                                       std::shared_ptr<Clock> clock, RetryHandler on_retry)
    : service_(std::move(service)), clock_(std::move(clock)), on_retry_(std::move(on_retry)) {}

template <class OnPage>
void GoogleSharedDrives::EachPage(const std::string& call, const std::string& first_url,
                                  std::stop_token stop, OnPage&& on_page) {
  RetryPolicy policy(
      kSharedDriveRetries, RetryPolicy::ExponentialSeconds,
      RetryPolicy::ApiErrorWhere(IsTransientSharedDriveAnswer),
      [&](const std::exception& error, int attempt) {
        if (on_retry_)
          on_retry_(call, error, attempt);
      },
      clock_);
  std::string page_token;
  do {
    if (stop.stop_requested())
      throw host::OperationCanceledException();
    std::string url = first_url;
    if (!page_token.empty())
      url += "&pageToken=" + UrlEncode(page_token);
    auto answer = GoogleJson::Parse(
        policy.Execute([&] { return service_->CallText("GET", url, std::nullopt, stop); }, stop));
    on_page(answer);
    page_token = GoogleJson::String(answer, "nextPageToken");
  } while (!page_token.empty());
}

std::vector<SharedDriveEntry> GoogleSharedDrives::ListDrives(std::stop_token stop) {
  std::vector<SharedDriveEntry> drives;
  EachPage(
      "Listing shared drives",
      service_->Options().base_url + "drives?pageSize=100&fields=" + UrlEncode(kSharedDriveFields),
      stop, [&](const records::JsonElement& answer) {
        if (auto it = answer.find("drives"); it != answer.end() && it->is_array())
          for (const auto& d : *it)
            drives.push_back(SharedDriveFromWire(d));
      });
  return drives;
}

std::vector<DrivePermissionEntry> GoogleSharedDrives::ListPermissions(const std::string& drive_id,
                                                                      std::stop_token stop) {
  std::vector<DrivePermissionEntry> permissions;
  EachPage("Listing permissions of shared drive " + drive_id,
           service_->Options().base_url + "files/" + UrlEncode(drive_id) +
               "/permissions?supportsAllDrives=true&pageSize=100&fields=" +
               UrlEncode(kSharedDrivePermissionFields),
           stop, [&](const records::JsonElement& answer) {
             if (auto it = answer.find("permissions"); it != answer.end() && it->is_array())
               for (const auto& p : *it)
                 permissions.push_back(PermissionFromWire(p));
           });
  return permissions;
}

}  // namespace google
