/*
 * Lists a domain's organisational units and users and saves user thumbnails as files. The
 * constructor makes a service account credential and wraps it in the GoogleService that the later
 * requests go through. The two listings parse JSON answers into records, let failures out to the
 * caller and reword a refused token through WithAuthentication. The photo methods work the other
 * way: they cut the ids into groups, fetch each group as one batch, write files from the answer
 * callback, and turn failures into log lines.
 */
#include "google/directory_helper.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "google/base64_url.h"
#include "google/batch_request.h"
#include "google/google_api_base.h"
#include "google/google_api_exception.h"
#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/insert_result_map.h"
#include "google/service_account_credential_factory.h"
#include "google/url_encode.h"
#include "host/logging.h"
#include "host/proxy_helper.h"
#include "host/ruv_globals.h"

namespace google {
namespace {

// Google returns only the members named here. A member that GetUsersAsync reads must be listed,
// and so must nextPageToken: without it the paging loop would stop after the first page.
constexpr char kUserFields[] =
    "nextPageToken,users(id,name/"
    "fullName,orgUnitPath,lastLoginTime,thumbnailPhotoUrl,primaryEmail,suspended,isAdmin)";

// The proxy of the current settings, read each time a client is built.
std::optional<host::WebProxy> ConfiguredProxy() {
  // The options, the app options and the Proxy setting may each be missing; CreateWebProxy then
  // gets an empty string.
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  return host::ProxyHelper::CreateWebProxy(app && app->Proxy ? *app->Proxy : std::string());
}

// Writes to a neighbour first, "12.jpg.tmp" for "12.jpg", and renames it over the target once
// complete, so a failed write leaves an existing photo as it was. The shared folder keeps the
// rename within one file system.
void WriteReplacing(const std::filesystem::path& target, const std::string& bytes) {
  std::filesystem::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check because buffered bytes may reach the disk only now; a full disk can
    // show up here rather than in write.
    out.close();
    if (!out)
      throw std::ios_base::failure("Cannot write " + temp.string());
  }
  std::filesystem::rename(temp, target);
}

}  // namespace

DirectoryHelper::DirectoryHelper(const std::string& key_json, const std::string& admin_email,
                                 std::shared_ptr<Clock> clock)
    : logger_(host::GetLogger("SysLogger")),
      service_(GetDirectoryService(GetCredenetial(key_json, admin_email), std::move(clock))) {}

std::shared_ptr<ServiceAccountCredential> DirectoryHelper::GetCredenetial(
    const std::string& key_json, const std::string& admin_email) {
  // The scopes are all read-only, so a new call that changes the directory would need a wider
  // scope here.
  std::string base(kScopeBase);
  return ServiceAccountCredentialFactory::Create(
      key_json, admin_email,
      std::vector<std::string>{base + "/admin.directory.domain.readonly",
                               base + "/admin.directory.orgunit.readonly",
                               base + "/admin.directory.user.readonly"},
      host::ProxyHttpClientFactory::Create(ConfiguredProxy(), false));
}

std::shared_ptr<GoogleService> DirectoryHelper::GetDirectoryService(
    std::shared_ptr<ServiceAccountCredential> credential, std::shared_ptr<Clock> retry_clock) {
  const auto& e = *GoogleEndpoints::Current();
  // The base address ends in a slash because the callers append relative paths such as
  // "users?customer=..." directly. Batches go to a separate address, which the photo download
  // relies on.
  return std::make_shared<GoogleService>(
      std::move(credential), host::ProxyHttpClientFactory::Create(ConfiguredProxy(), true),
      GoogleServiceOptions{"admin", "RuvBackup Directory Class",
                           e.directory_root + "admin/directory/v1/", "",
                           e.batch_root + "batch/admin/directory_v1"},
      std::move(retry_clock));
}

template <class F>
auto DirectoryHelper::WithAuthentication(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const TokenResponseException& e) {
    // The original exception stays nested inside the new one for callers that need its details.
    // Other exceptions pass through unchanged.
    std::throw_with_nested(GoogleCallException("Authentication failed: " + e.Description()));
  }
}

std::vector<DirectoryOrgUnit> DirectoryHelper::GetUserOrgsAsync(std::stop_token stop) {
  return WithAuthentication([&] {
    // "my_customer" is Google's alias for the administrator's own account, so no customer id is
    // needed. The fields filter has to name each member read below.
    auto answer = GoogleJson::Parse(service_->CallText(
        "GET",
        service_->Options().base_url + "customer/my_customer/orgunits?type=all&fields=" +
            UrlEncode("organizationUnits(description,name,orgUnitPath,parentOrgUnitPath)"),
        std::nullopt, stop));
    std::vector<DirectoryOrgUnit> units;
    // An answer without units gives an empty list, not an error.
    if (auto it = answer.find("organizationUnits"); it != answer.end() && it->is_array()) {
      for (const auto& u : *it) {
        DirectoryOrgUnit unit;
        unit.OrgName = GoogleJson::String(u, "name");
        unit.Description = GoogleJson::String(u, "description");
        unit.OrgPath = GoogleJson::String(u, "orgUnitPath");
        unit.ParentOrgPath = GoogleJson::String(u, "parentOrgUnitPath");
        units.push_back(std::move(unit));
      }
    }
    return units;
  });
}

std::vector<DirectoryUser> DirectoryHelper::GetUsersAsync(std::stop_token stop) {
  logger_->trace("DirectoryHelper.GetUsersAsync (api)");
  return WithAuthentication([&] {
    std::vector<DirectoryUser> users;
    std::string page_token;
    do {
      std::string url =
          service_->Options().base_url +
          "users?customer=my_customer&maxResults=400&fields=" + UrlEncode(kUserFields);
      // The first request carries no token; later ones send back the token of the page before.
      // With at most 400 users a page, 900 users take at least three requests.
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(service_->CallText("GET", url, std::nullopt, stop));
      if (auto it = answer.find("users"); it != answer.end() && it->is_array()) {
        for (const auto& u : *it) {
          DirectoryUser user;
          user.UserID = GoogleJson::String(u, "id");
          user.PrimaryEmail = GoogleJson::String(u, "primaryEmail");
          if (auto name = u.find("name"); name != u.end())
            user.FullName = GoogleJson::String(*name, "fullName");
          user.OrgPath = GoogleJson::String(u, "orgUnitPath");
          user.Photo = GoogleJson::String(u, "thumbnailPhotoUrl");
          // A missing login time leaves the zero date-time, but one that cannot be parsed throws
          // and so gives up the whole listing, including pages already read.
          if (auto login = GoogleJson::OptString(u, "lastLoginTime")) {
            auto parsed = records::TryParseRfc3339(*login);
            if (!parsed)
              throw InvalidDataException("The user's lastLoginTime is not a date-time: " + *login);
            user.LastLoginTime = *parsed;
          }
          user.IsSuspended = GoogleJson::OptBool(u, "suspended").value_or(false);
          user.IsAdmin = GoogleJson::OptBool(u, "isAdmin").value_or(false);
          users.push_back(std::move(user));
        }
      }
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    return users;
  });
}

bool DirectoryHelper::IsPhotoFileId(std::string_view id) {
  // The empty id needs its own test, because all_of is true for an empty range. The explicit
  // ranges keep the result independent of the locale, unlike isalnum.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

int32_t DirectoryHelper::DownloadUserPhotosAsync(const std::vector<std::string>& requested,
                                                 const std::string& folder, std::stop_token stop) {
  logger_->trace("DirectoryHelper.DownloadUserPhotosAsync (api)");
  std::atomic<int32_t> count{0};
  // Holds just the accepted ids, queued below in this same order, so a batch index is also an
  // index here. For requested ids "12", "a/b", "34", index 1 means "34"; looking it up in
  // requested would name the wrong user.
  std::vector<std::string> user_ids;
  for (const auto& id : requested) {
    if (IsPhotoFileId(id))
      user_ids.push_back(id);
    else
      logger_->trace("Failed to sync. user avatar: #{}: the id is not only letters and digits", id);
  }
  if (user_ids.empty())
    return 0;
  try {
    BatchRequest batch;
    for (const auto& id : user_ids) {
      batch.Queue("GET", service_->Options().base_url + "users/" + UrlEncode(id) +
                             "/photos/thumbnail?fields=" + UrlEncode("mimeType,photoData"));
    }
    auto unanswered = batch.Execute(
        *service_,
        [&](size_t index, const BatchAnswer& answer) {
          const std::string& id = user_ids[index];
          // A refused part costs only its own user's photo; the other answers are still handled.
          if (answer.status < 200 || answer.status >= 300) {
            auto error = GoogleApiException::FromResponse("admin", answer.status, answer.body);
            logger_->trace("Failed to sync. user avatar: #{}: {}", id, error.what());
            return;
          }
          // Catches inside the callback so that one bad photo or failed write does not leave
          // Execute and cost the answers still to come.
          try {
            auto photo = GoogleJson::Parse(answer.body);
            auto data = GoogleJson::OptString(photo, "photoData");
            if (!data)
              return;
            auto bytes = Base64Url::Decode(*data);
            if (!bytes)
              throw InvalidDataException("The photo data is not web-safe Base64.");
            // Any type other than JPEG is saved under the .png ending, whatever the bytes are.
            std::string ext =
                GoogleJson::String(photo, "mimeType") == "image/jpeg" ? ".jpg" : ".png";
            // Counted before the write: the result is the number of photos received, including one
            // that then cannot be saved.
            ++count;
            WriteReplacing(std::filesystem::path(folder) / (id + ext), *bytes);
          } catch (const std::exception& e) {
            logger_->trace("Download user avatar: #{}: {}", id, e.what());
          }
        },
        stop);
    for (size_t index : unanswered) {
      logger_->trace("Failed to sync. user avatar: #{}: {}", user_ids[index], kNoAnswerText);
    }
  } catch (const std::exception& e) {
    logger_->trace("DownloadUserPhotosAsync failed: {}", e.what());
  }
  return count.load();
}

int32_t DirectoryHelper::BatchDownloadUserPhotosAsync(const std::vector<std::string>& user_ids,
                                                      const std::string& folder,
                                                      std::stop_token stop) {
  int32_t total = 0;
  for (size_t start = 0; start < user_ids.size(); start += kPhotoBatchSize) {
    // The min stops the last group at the end of the list: 120 ids give groups of 50, 50 and 20.
    std::vector<std::string> group(
        user_ids.begin() + static_cast<std::ptrdiff_t>(start),
        user_ids.begin() +
            static_cast<std::ptrdiff_t>(std::min(user_ids.size(), start + kPhotoBatchSize)));
    total += DownloadUserPhotosAsync(group, folder, stop);
  }
  return total;
}

}  // namespace google
