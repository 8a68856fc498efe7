// Google's view of a drive for the Drive checks, read from the fake through the plain Drive API
// (not the backup's own client): every item with its metadata, and the bytes a restore must give
// back: a file's content, a document's exports.
#include <optional>

#include "google/base64_url.h"
#include "google/google_service.h"
#include "google/service_account_credential_factory.h"
#include "google/url_encode.h"
#include "tests/backup/restorability_json.h"
#include "tests/backup/restorability_run.h"
#include "tests/google/fake_google.h"

namespace backup_test {

nlohmann::json DriveFilesFromApi(google_test::FakeGoogle& fake, const std::string& email,
                                 const std::string& drive_id) {
  using nlohmann::json;
  auto credential = google::ServiceAccountCredentialFactory::Create(
      fake.KeyJson(), email, std::vector<std::string>{"https://www.googleapis.com/auth/drive"},
      nullptr);
  google::GoogleService drive(credential, nullptr,
                              {"drive", "restorability", fake.BaseUrl() + "/drive/v3/", "", ""});
  const std::string files = fake.BaseUrl() + "/drive/v3/files";
  std::string query = "?pageSize=1000&fields=*&supportsAllDrives=true";
  query += drive_id.empty() ? "&corpora=user"
                            : "&corpora=drive&includeItemsFromAllDrives=true&driveId=" +
                                  google::UrlEncode(drive_id);
  json out = json::array();
  std::string token;
  do {
    json page = drive.Call(
        "GET", files + query + (token.empty() ? "" : "&pageToken=" + google::UrlEncode(token)),
        std::nullopt, {});
    for (json file : page.value("files", json::array())) {
      const std::string type = MemberText(file, "mimeType");
      const std::string id = MemberText(file, "id");
      if (!type.starts_with("application/vnd.google-apps")) {
        // A file Google does not give has no content to compare with.
        try {
          file["content"] = google::Base64Url::Encode(
              drive.CallText("GET",
                             files + "/" + google::UrlEncode(id) +
                                 "?alt=media&acknowledgeAbuse=true&supportsAllDrives=true",
                             std::nullopt, {}));
        } catch (const std::exception&) {
        }
      } else if (const json* links = FindMember(file, "exportLinks"); links && links->is_object()) {
        json exports = json::object();
        for (auto it = links->begin(); it != links->end(); ++it) {
          try {
            exports[it.key()] =
                google::Base64Url::Encode(drive.CallText("GET", it.value(), std::nullopt, {}));
          } catch (const std::exception&) {
          }
        }
        file["exports"] = std::move(exports);
      }
      out.push_back(std::move(file));
    }
    token = page.value("nextPageToken", "");
  } while (!token.empty());
  return out;
}

}  // namespace backup_test
