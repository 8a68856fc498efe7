#include "bench/restore_bench/restore_ceiling.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "google/base64_url.h"
#include "google/resumable_upload.h"
#include "host/http_client.h"

namespace restore_bench {

namespace {

constexpr const char* kBoundary = "ceiling_boundary";
constexpr const char* kInsertPath = "/gmail/v1/users/me/messages?internalDateSource=dateHeader";
constexpr const char* kCeilingFailed = "the fake's ceiling run failed";

// Sends and drops the answer's body; a status outside 2xx (308 aside) throws. The answer.
host::HttpResponse Discard(host::HttpClient& client, const host::HttpRequest& request,
                           int64_t& bytes) {
  host::HttpResponse response = client.Send(request, [&](const char*, size_t size) {
    bytes += static_cast<int64_t>(size);
    return true;
  });
  if ((response.status < 200 || response.status >= 300) && response.status != 308)
    throw std::runtime_error(request.url + ": status " + std::to_string(response.status));
  return response;
}

std::string InsertJson(const CeilingMessage& message) {
  return nlohmann::json{{"raw", google::Base64Url::Encode(message.raw)}}.dump();
}

std::string BatchBody(const std::vector<const CeilingMessage*>& batch) {
  std::string body;
  for (size_t i = 0; i < batch.size(); ++i) {
    body += std::string("--") + kBoundary +
            "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n"
            "Content-ID: <" +
            std::to_string(i + 1) + ">\r\n\r\nPOST " + kInsertPath +
            " HTTP/1.1\r\nContent-Type: application/json\r\n\r\n" + InsertJson(*batch[i]) + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

}  // namespace

backup_bench::CeilingFigures GmailInsertCeiling(const std::string& base_url,
                                                const std::string& key_json,
                                                const std::string& email,
                                                const std::vector<CeilingMessage>& messages,
                                                size_t batch_size) {
  host::HttpClient client(backup_bench::CeilingClientOptions());
  const std::string bearer =
      backup_bench::CeilingBearer(key_json, email, "https://mail.google.com/");
  std::vector<std::vector<const CeilingMessage*>> threads;
  std::map<std::string, size_t> thread_of;
  for (const CeilingMessage& message : messages) {
    auto [it, added] = thread_of.emplace(message.thread_id, threads.size());
    if (added)
      threads.emplace_back();
    threads[it->second].push_back(&message);
  }
  backup_bench::CeilingFigures figures;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& thread : threads) {
    host::HttpRequest alone;
    alone.method = "POST";
    alone.url = base_url + kInsertPath;
    alone.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
    alone.body = InsertJson(*thread.front());
    Discard(client, alone, figures.bytes);
    ++figures.items;
    for (size_t at = 1; at < thread.size(); at += batch_size) {
      const std::vector<const CeilingMessage*> batch(
          thread.begin() + static_cast<std::ptrdiff_t>(at),
          thread.begin() + static_cast<std::ptrdiff_t>(std::min(thread.size(), at + batch_size)));
      host::HttpRequest request;
      request.method = "POST";
      request.url = base_url + "/batch/gmail/v1";
      request.headers = {{"Authorization", bearer},
                         {"Content-Type", std::string("multipart/mixed; boundary=") + kBoundary}};
      request.body = BatchBody(batch);
      Discard(client, request, figures.bytes);
      figures.items += static_cast<int64_t>(batch.size());
    }
  }
  figures.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return figures;
}

backup_bench::CeilingFigures DriveUploadCeiling(const std::string& base_url,
                                                const std::string& key_json,
                                                const std::string& email,
                                                const std::vector<int64_t>& sizes, int parallel) {
  const std::string bearer =
      backup_bench::CeilingBearer(key_json, email, "https://www.googleapis.com/auth/drive");
  const int64_t chunk = google::ResumableUpload::kDefaultChunkSize;
  const int64_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  const std::string zeros(static_cast<size_t>(std::min(chunk, largest)), '\0');
  std::atomic<size_t> next{0};
  std::atomic<int64_t> items{0}, bytes{0};
  std::mutex error_mutex;
  std::string first_error;
  // One client, and so one pool of connections, per upload in flight, as the restorer's
  // uploads each have theirs.
  auto uploads = [&] {
    host::HttpClient client(backup_bench::CeilingClientOptions());
    for (size_t i = next++; i < sizes.size(); i = next++) {
      try {
        int64_t received = 0;
        host::HttpRequest open;
        open.method = "POST";
        open.url = base_url +
                   "/upload/drive/v3/files?uploadType=resumable&supportsAllDrives=true&fields=id";
        open.headers = {{"Authorization", bearer},
                        {"Content-Type", "application/json; charset=UTF-8"},
                        {"X-Upload-Content-Type", "application/octet-stream"},
                        {"X-Upload-Content-Length", std::to_string(sizes[i])}};
        open.body = nlohmann::json{{"name", "ceiling-" + std::to_string(i)}}.dump();
        const std::optional<std::string> session =
            Discard(client, open, received).Header("location");
        if (!session || session->empty())
          throw std::runtime_error("the upload session has no address");
        int64_t at = 0;
        do {
          const int64_t size = std::min(chunk, sizes[i] - at);
          host::HttpRequest put;
          put.method = "PUT";
          put.url = *session;
          put.headers = {{"Authorization", bearer},
                         {"Content-Type", "application/octet-stream"},
                         {"Content-Range", sizes[i] == 0 ? std::string("bytes */0")
                                                         : "bytes " + std::to_string(at) + "-" +
                                                               std::to_string(at + size - 1) + "/" +
                                                               std::to_string(sizes[i])}};
          put.body.assign(zeros.data(), static_cast<size_t>(size));
          Discard(client, put, received);
          at += size;
        } while (at < sizes[i]);
        bytes += sizes[i];
        ++items;
      } catch (const std::exception& e) {
        std::lock_guard lock(error_mutex);
        if (first_error.empty())
          first_error = e.what();
      }
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t)
    threads.emplace_back(uploads);
  for (std::thread& thread : threads)
    thread.join();
  if (!first_error.empty())
    throw std::runtime_error(std::string(kCeilingFailed) + ": " + first_error);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          items.load(), bytes.load()};
}

}  // namespace restore_bench
