#include "google/google_api_base.h"

#include <cstdio>

#include "google/google_errors.h"
#include "google/service_account_credential_factory.h"
#include "host/logging.h"

namespace google {

std::vector<std::string> GoogleApiBase::ScopesFor(GOOGLE_APP app) {
  const std::string base(kScopeBase);
  switch (app) {
    case GOOGLE_APP::CALENDARS:
      return {base + "/calendar", base + "/calendar.events"};
    case GOOGLE_APP::CONTACTS:
      return {base + "/contacts"};
    case GOOGLE_APP::DRIVES:
    case GOOGLE_APP::SHAREDDRIVES:
      return {base + "/drive"};
    case GOOGLE_APP::GMAIL:
      return {std::string(kGmailFullScope)};
    case GOOGLE_APP::TASKS:
      return {base + "/tasks"};
    default:
      throw GoogleCallException("Unsupport Google App");
  }
}

std::string GoogleApiBase::JobTag(char kind, int64_t number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(number));
  return std::string(1, kind) + digits;
}

std::shared_ptr<ServiceAccountCredential> GoogleApiBase::GetCredential() {
  std::vector<std::string> scopes = ScopesFor(GoogleApp);
  std::shared_ptr<host::ProxyHttpClientFactory> token_factory;
  if (HttpClientFactory)
    token_factory = HttpClientFactory->WithoutThrottling();
  auto credential = ServiceAccountCredentialFactory::Create(ServiceAccountJson, ImpersonatedUser,
                                                            scopes, std::move(token_factory));
  credential->SetTimeout(std::chrono::seconds(NetworkTimeout));
  credential->SetClock(RetryClock);
  return credential;
}

std::shared_ptr<GoogleService> GoogleApiBase::MakeService(
    std::shared_ptr<ServiceAccountCredential> credential, GoogleServiceOptions options) const {
  return std::make_shared<GoogleService>(std::move(credential), HttpClientFactory,
                                         std::move(options), RetryClock);
}

void GoogleApiBase::Write(spdlog::level::level_enum level, std::string_view message) const {
  auto logger = Logger ? Logger : host::GetLogger("SysLogger");
  logger->log(level, "#{} {}/{}: {}", LogPrefix, GoogleAppName(GoogleApp), Owner, message);
}

void GoogleApiBase::LogInfo(std::string_view message) const {
  Write(spdlog::level::info, message);
}
void GoogleApiBase::LogTrace(std::string_view message) const {
  Write(spdlog::level::trace, message);
}
void GoogleApiBase::LogWarn(std::string_view message) const {
  Write(spdlog::level::warn, message);
}
void GoogleApiBase::LogError(std::string_view message) const {
  Write(spdlog::level::err, message);
}
void GoogleApiBase::LogDebug(std::string_view message) const {
  Write(spdlog::level::debug, message);
}

void GoogleApiBase::LogErrorWithDetails(std::string_view message,
                                        const std::exception& error) const {
  Write(spdlog::level::err,
        std::string(message) + host::kExceptionSeparator + host::ErrorText(error));
}

void GoogleApiBase::LogTraceWithDetails(std::string_view message,
                                        const std::exception& error) const {
  Write(spdlog::level::trace,
        std::string(message) + host::kExceptionSeparator + host::ErrorText(error));
}

}  // namespace google
