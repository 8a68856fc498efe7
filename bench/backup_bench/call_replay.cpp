#include "bench/backup_bench/call_replay.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/backup_bench/bench_servers.h"
#include "google/service_account_credential_factory.h"
#include "host/http_client.h"

namespace backup_bench {

namespace {

using google::GOOGLE_APP;

struct Call {
  std::string method;
  std::string url;
  std::string content_type;
  std::string body;
  long status = 0;
  bool token = false;
};

// The application a logged path belongs to; SYSTEM for none.
GOOGLE_APP AppOfPath(const std::string& path) {
  auto starts = [&](const char* prefix) { return path.rfind(prefix, 0) == 0; };
  if (starts("/gmail/") || starts("/batch/gmail/"))
    return GOOGLE_APP::GMAIL;
  if (starts("/calendar/") || starts("/batch/calendar/"))
    return GOOGLE_APP::CALENDARS;
  if (starts("/tasks/") || starts("/batch/tasks/"))
    return GOOGLE_APP::TASKS;
  if (starts("/drive/") || starts("/upload/drive/"))
    return GOOGLE_APP::DRIVES;
  if (starts("/v1/people") || starts("/v1/contactGroups") || starts("/v1/otherContacts") ||
      starts("/batch/people/"))
    return GOOGLE_APP::CONTACTS;
  return GOOGLE_APP::SYSTEM;
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

host::HttpClientOptions ReplayOptions() {
  host::HttpClientOptions options;
  options.proxy = host::WebProxy{};
  return options;
}

}  // namespace

ReplayFigures ReplayCalls(FakeAdmin& admin, const std::string& base_url,
                          const std::string& key_json, int64_t since,
                          const std::vector<PlannedTask>& planned, int threads) {
  ReplayFigures figures;
  // One sequence per task, found by user and application.
  std::map<std::pair<std::string, GOOGLE_APP>, size_t> index;
  std::map<std::string, std::vector<size_t>> by_user;  // the user's sequences in order
  for (size_t i = 0; i < planned.size(); ++i) {
    index[{Lower(planned[i].user.email), planned[i].app}] = i;
    by_user[Lower(planned[i].user.email)].push_back(i);
  }
  std::vector<std::vector<Call>> sequences(planned.size());
  std::map<std::string, size_t> tokens_seen;  // per user: token requests so far

  nlohmann::json log = admin.Get("log?since=" + std::to_string(since));
  for (const auto& entry : log["entries"]) {
    if (entry.value("batch", 0) != 0 || entry.value("port", "main") != "main")
      continue;  // batch parts travel inside their batch request
    std::string user = Lower(entry.value("user", ""));
    auto users = by_user.find(user);
    if (users == by_user.end())
      continue;
    Call call;
    call.method = entry.value("method", "GET");
    std::string path = entry.value("path", "");
    std::string query = entry.value("query", "");
    call.url = base_url + path + (query.empty() ? "" : "?" + query);
    if (entry.contains("contentType") && entry["contentType"].is_string())
      call.content_type = entry["contentType"];
    call.status = entry.value("status", 0L);
    if (entry.contains("body") && entry["body"].is_string()) {
      call.body = entry["body"];
    } else if (entry.value("length", 0) > 0 && path != "/token") {
      ++figures.without_body;
    }
    size_t sequence = users->second.front();
    if (path == "/token" || path == "/o/oauth2/token") {
      // The k-th token request of a user opens the user's k-th task.
      size_t k = tokens_seen[user]++;
      sequence = users->second[std::min(k, users->second.size() - 1)];
      call.token = true;
      ++figures.token_calls;
    } else {
      auto found = index.find({user, AppOfPath(path)});
      if (found != index.end())
        sequence = found->second;
      else
        ++figures.unattributed;
    }
    sequences[sequence].push_back(std::move(call));
    ++figures.calls;
  }

  // Signed beforehand: the tasks' own signing is their CPU, not the calls' time.
  const std::vector<std::string> scopes = {
      "https://mail.google.com/", "https://www.googleapis.com/auth/calendar",
      "https://www.googleapis.com/auth/contacts", "https://www.googleapis.com/auth/tasks",
      "https://www.googleapis.com/auth/drive"};
  std::map<std::string, std::string> bearer;
  for (auto& [user, own] : by_user) {
    auto credential = google::ServiceAccountCredentialFactory::Create(
        key_json, planned[own.front()].user.email, scopes, nullptr);
    bearer[user] = credential->GetAccessToken();
    for (size_t s : own) {
      for (Call& call : sequences[s]) {
        if (call.token) {
          call.body =
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" +
              credential->CreateAssertion();
          call.content_type = "application/x-www-form-urlencoded";
        }
      }
    }
  }
  std::vector<std::string> sequence_bearer(planned.size());
  for (size_t i = 0; i < planned.size(); ++i)
    sequence_bearer[i] = bearer[Lower(planned[i].user.email)];

  host::HttpClient client(ReplayOptions());
  std::atomic<size_t> next{0};
  std::atomic<size_t> other_status{0};
  std::mutex error_mutex;
  std::string first_error;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t s = next++; s < sequences.size(); s = next++) {
        for (const Call& call : sequences[s]) {
          host::HttpRequest request;
          request.method = call.method;
          request.url = call.url;
          if (!call.token)
            request.headers.emplace_back("Authorization", "Bearer " + sequence_bearer[s]);
          if (!call.content_type.empty())
            request.headers.emplace_back("Content-Type", call.content_type);
          request.body = call.body;
          try {
            if (client.Send(request).status != call.status)
              ++other_status;
          } catch (const std::exception& e) {
            std::lock_guard lock(error_mutex);
            if (first_error.empty())
              first_error = e.what();
          }
        }
      }
    });
  }
  for (auto& w : workers)
    w.join();
  figures.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.other_status = other_status.load();
  if (!first_error.empty())
    throw std::runtime_error("a replayed call failed: " + first_error);
  return figures;
}

}  // namespace backup_bench
