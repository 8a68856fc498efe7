#pragma once
// The base of the per-application wrappers (Drive, Gmail, Calendar, People, Tasks). The
// creator fills the public fields, calls GetCredential, builds the service with the wrapper's
// Get...Service and stores it in Service; afterwards the fields are only read, so one wrapper
// may serve concurrent operations of its task. Every log line goes through the Log methods,
// which prefix "#<LogPrefix> <APP>/<Owner>: ".
#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "google/clock.h"
#include "google/google_app.h"
#include "google/google_service.h"
#include "google/service_account_credential.h"
#include "host/proxy_http_client_factory.h"

namespace google {

inline constexpr std::string_view kScopeBase = "https://www.googleapis.com/auth";
inline constexpr std::string_view kGmailFullScope = "https://mail.google.com/";

class GoogleApiBase {
 public:
  virtual ~GoogleApiBase() = default;

  std::shared_ptr<spdlog::logger> Logger;
  std::string ServiceAccountJson;
  std::string ImpersonatedUser;
  std::string LogPrefix;  // "B0012", "R0007": see JobTag
  std::string Owner;
  std::shared_ptr<host::ProxyHttpClientFactory> HttpClientFactory;  // throttled
  GOOGLE_APP GoogleApp = GOOGLE_APP::SYSTEM;
  int32_t NetworkTimeout = 120;  // seconds, for the token requests
  bool IsBackupAcknowledgeAbuse = false;
  std::shared_ptr<GoogleService> Service;
  // Retry waits (the service's resends of refused reads too) and token lifetimes; set before
  // GetCredential and the service are made.
  std::shared_ptr<google::Clock> RetryClock = google::Clock::System();

  // The scopes of an application; "Unsupport Google App" for any other value.
  static std::vector<std::string> ScopesFor(GOOGLE_APP app);
  // "B" or "R" and the job number with at least four digits.
  static std::string JobTag(char kind, int64_t number);

  // A credential that impersonates ImpersonatedUser with the scopes of GoogleApp; its token
  // requests go through HttpClientFactory without throttling and time out after
  // NetworkTimeout seconds.
  std::shared_ptr<ServiceAccountCredential> GetCredential();

  void LogInfo(std::string_view message) const;
  void LogTrace(std::string_view message) const;
  void LogWarn(std::string_view message) const;
  void LogError(std::string_view message) const;
  void LogDebug(std::string_view message) const;

 protected:
  std::shared_ptr<GoogleService> MakeService(std::shared_ptr<ServiceAccountCredential> credential,
                                             GoogleServiceOptions options) const;
  // Logs the message followed by the full text of the error, at error or trace level.
  void LogErrorWithDetails(std::string_view message, const std::exception& error) const;
  void LogTraceWithDetails(std::string_view message, const std::exception& error) const;

 private:
  void Write(spdlog::level::level_enum level, std::string_view message) const;
};

}  // namespace google
