#pragma once
// Decides whether an uploaded service-account key can do what backups and restores will ask:
// ValidateCredential checks the key file itself, CheckAsync obtains a token for one permission
// area (impersonating the domain's administrator) and probes the area's endpoints with plain
// GET requests that ask for at most one item. Stateless but for the read-only scope table;
// raises errors whose messages say what failed, logs nothing and retries nothing.
#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "google/google_service_account.h"
#include "host/http_client.h"
#include "host/proxy_http_client_factory.h"

namespace google {

// What a check reads of the pending key replacement.
struct PermissionCheckTarget {
  std::string domain;
  std::string admin_email;  // the user the checks impersonate
  std::string key_json;
};

class ServiceAccountPermissionChecker {
 public:
  static constexpr size_t kMaxKeyBytes = 65536;

  // The areas in order, with the scopes each needs; its keys are the areas a replacement must
  // pass.
  static const std::vector<std::pair<std::string, std::vector<std::string>>>& ScopeTable();
  // The union of the table's scopes, without repeats, joined by ",".
  static std::string ScopeList();

  // The parsed key, or InvalidDataException with the text to show.
  static GoogleServiceAccount ValidateCredential(const std::string& key_text);
  // The area's success text, or an error naming what failed. timeout_seconds applies per
  // request (the caller clamps it to 10..120).
  static std::string CheckAsync(const PermissionCheckTarget& target, const std::string& area,
                                const std::vector<std::string>& shared_drive_ids,
                                std::shared_ptr<host::ProxyHttpClientFactory> factory,
                                int32_t timeout_seconds, std::stop_token stop);
  // InvalidOperationException "<label>: the administrator lacks the required read/write
  // capabilities." unless element.capabilities holds each name with the literal true.
  static void RequireCapabilities(const nlohmann::json& element, const std::string& label,
                                  const std::vector<std::string>& names);
  // GET with the bearer token: the parsed body of a 2xx answer, else InvalidOperationException.
  static nlohmann::json ReadAsync(host::HttpClient& client, const std::string& access_token,
                                  const std::string& url, std::stop_token stop);
};

}  // namespace google
