#include "bench/backup_bench/fake_ceiling.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/mime_types_map.h"
#include "bench/backup_bench/drive_source.h"
#include "bench/backup_bench/run_pool.h"
#include "google/google_drive_api.h"
#include "google/media_downloader.h"
#include "google/service_account_credential_factory.h"
#include "host/http_client.h"

namespace backup_bench {

namespace {

constexpr const char* kBoundary = "ceiling_boundary";

// Counts the body and drops it; a status outside 2xx throws.
class Discarder {
 public:
  explicit Discarder(host::HttpClient& client) : client_(client) {}

  int64_t Fetch(const host::HttpRequest& request) {
    int64_t bytes = 0;
    host::HttpResponse response = client_.Send(request, [&](const char*, size_t size) {
      bytes += static_cast<int64_t>(size);
      return true;
    });
    if (response.status < 200 || response.status >= 300)
      throw std::runtime_error(request.url + ": status " + std::to_string(response.status));
    return bytes;
  }

 private:
  host::HttpClient& client_;
};

constexpr const char* kCeilingFailed = "the fake's ceiling run failed";

std::vector<std::string> MessageIds(host::HttpClient& client, const std::string& base_url,
                                    const std::string& bearer) {
  std::vector<std::string> ids;
  std::string page_token;
  do {
    host::HttpRequest request;
    request.url = base_url + "/gmail/v1/users/me/messages?includeSpamTrash=true&maxResults=400" +
                  (page_token.empty() ? "" : "&pageToken=" + page_token);
    request.headers = {{"Authorization", bearer}};
    nlohmann::json page = nlohmann::json::parse(client.Send(request).body);
    for (const auto& message : page.value("messages", nlohmann::json::array()))
      ids.push_back(message["id"]);
    page_token = page.value("nextPageToken", "");
  } while (!page_token.empty());
  return ids;
}

std::string BatchBody(const std::vector<std::string>& ids, size_t start, size_t end) {
  std::string body;
  for (size_t i = start; i < end; ++i) {
    body += std::string("--") + kBoundary +
            "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n"
            "Content-ID: <" +
            std::to_string(i - start + 1) + ">\r\n\r\nGET /gmail/v1/users/me/messages/" + ids[i] +
            "?format=raw HTTP/1.1\r\n\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

struct Transfer {
  size_t task = 0;
  std::string url;
  int64_t size = -1;  // -1: an export, fetched whole
};

// The requests that fetch one listed item's bytes; none for folders, shortcuts and forms.
void AddTransfers(const std::string& base_url, size_t task, const records::DriveFile& file,
                  std::vector<Transfer>& out) {
  const std::string type = file.MimeType.value_or("");
  if (!file.Id || type == google::kFolderMimeType || type == google::kShortcutMimeType ||
      type == "application/vnd.google-apps.form")
    return;
  const std::string item = base_url + "/drive/v3/files/" + *file.Id;
  if (type.find(google::kGoogleNativePrefix) != std::string::npos) {
    const std::string export_type = backup::MimeTypesMap::FixMineType(type).value_or(type);
    out.push_back({task, item + "/export?mimeType=" + export_type, -1});
    return;
  }
  out.push_back({task, item + "?alt=media&supportsAllDrives=true&acknowledgeAbuse=false",
                 file.Size.value_or(0)});
}

}  // namespace

host::HttpClientOptions CeilingClientOptions() {
  host::HttpClientOptions options;
  options.proxy = host::WebProxy{};
  options.overall_timeout = std::chrono::seconds(600);
  return options;
}

std::string CeilingBearer(const std::string& key_json, const std::string& email,
                          const std::string& scope) {
  return "Bearer " + google::ServiceAccountCredentialFactory::Create(
                         key_json, email, std::vector<std::string>{scope}, nullptr)
                         ->GetAccessToken();
}

CeilingFigures GmailCeiling(const std::string& base_url, const std::string& key_json,
                            const std::vector<SeededUser>& users, int threads, int batch_size) {
  host::HttpClient client(CeilingClientOptions());
  std::vector<std::string> bearers;
  for (const auto& user : users)
    bearers.push_back(CeilingBearer(key_json, user.email, "https://mail.google.com/"));
  std::atomic<int64_t> items{0}, bytes{0};
  const auto start = std::chrono::steady_clock::now();
  RunPool(users.size(), threads, kCeilingFailed, [&](size_t u) {
    Discarder discarder(client);
    std::vector<std::string> ids = MessageIds(client, base_url, bearers[u]);
    for (size_t at = 0; at < ids.size(); at += static_cast<size_t>(batch_size)) {
      const size_t end = std::min(ids.size(), at + static_cast<size_t>(batch_size));
      host::HttpRequest request;
      request.method = "POST";
      request.url = base_url + "/batch/gmail/v1";
      request.headers = {{"Authorization", bearers[u]},
                         {"Content-Type", std::string("multipart/mixed; boundary=") + kBoundary}};
      request.body = BatchBody(ids, at, end);
      bytes += discarder.Fetch(request);
      items += static_cast<int64_t>(end - at);
    }
  });
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          items.load(), bytes.load()};
}

CeilingFigures DriveCeiling(const std::string& base_url, const std::string& key_json,
                            const std::vector<PlannedTask>& planned,
                            const std::vector<int>& windows) {
  host::HttpClient client(CeilingClientOptions());
  std::vector<std::vector<Transfer>> transfers(planned.size());
  std::vector<std::string> bearers;
  for (size_t t = 0; t < planned.size(); ++t) {
    const bool shared = planned[t].app == google::GOOGLE_APP::SHAREDDRIVES;
    const std::string& acting = shared ? planned[t].account : planned[t].user.email;
    bearers.push_back(CeilingBearer(key_json, acting, "https://www.googleapis.com/auth/drive"));
    for (const auto& file : ListDrive(key_json, acting, shared ? planned[t].user.id : ""))
      AddTransfers(base_url, t, file, transfers[t]);
  }
  std::atomic<int64_t> items{0}, bytes{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> tasks;
  std::mutex error_mutex;
  std::string first_error;
  for (size_t t = 0; t < planned.size(); ++t) {
    tasks.emplace_back([&, t] {
      try {
        RunPool(transfers[t].size(), windows.at(t), kCeilingFailed, [&](size_t i) {
          const Transfer& transfer = transfers[t][i];
          Discarder discarder(client);
          host::HttpRequest request;
          request.url = transfer.url;
          request.headers = {{"Authorization", bearers[t]}};
          if (transfer.size < 0) {
            bytes += discarder.Fetch(request);
          } else {
            // The downloader's ranges; an empty file still costs its one request.
            const int64_t chunk = google::MediaDownloader::kDefaultChunkSize;
            int64_t at = 0;
            do {
              request.headers = {
                  {"Authorization", bearers[t]},
                  {"Range", "bytes=" + std::to_string(at) + "-" + std::to_string(at + chunk - 1)}};
              bytes += discarder.Fetch(request);
              at += chunk;
            } while (at < transfer.size);
          }
          ++items;
        });
      } catch (const std::exception& e) {
        std::lock_guard lock(error_mutex);
        if (first_error.empty())
          first_error = e.what();
      }
    });
  }
  for (auto& task : tasks)
    task.join();
  if (!first_error.empty())
    throw std::runtime_error(first_error);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          items.load(), bytes.load()};
}

void PrintCeiling(const char* row, double ours, const CeilingFigures& ceiling, bool in_mb,
                  double goal, const char* unit) {
  const double items_per_s = static_cast<double>(ceiling.items) / ceiling.wall_seconds;
  const double mb_per_s = static_cast<double>(ceiling.bytes) / 1e6 / ceiling.wall_seconds;
  const double rate = in_mb ? mb_per_s : items_per_s;
  std::printf(
      "RESULT %s ours=%.2f ceiling=%.2f ratio=%.3f unit=%s ceiling_items_per_s=%.2f "
      "ceiling_mb_per_s=%.2f",
      row, ours, rate, ours / rate, unit, items_per_s, mb_per_s);
  if (goal > 0)
    std::printf(" goal=%.2f goal_above_ceiling=%d", goal, goal > rate ? 1 : 0);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace backup_bench
