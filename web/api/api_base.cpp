/*
 * Decides whether a request may go on, using the session copy that the constructor takes.
 * CheckLogin runs CheckSignedIn first, then compares the role, then looks for the session's domain
 * among the account's own; the first step that fails supplies the answer. The 302 answers carry
 * the page to open as their data. Reads take the lock one at a time, and ClearSession changes the
 * live session but leaves the copy as it was, so CurrentUser still answers afterwards.
 */
#include "web/api/api_base.h"

#include "host/logging.h"
#include "host/ruv_globals.h"
#include "web/http/log_text.h"

namespace web {

namespace {

bool IsInitialised() {
  auto options = host::RuvGlobals::Options;
  auto app = options ? options->AppOption() : nullptr;
  return app && app->IsInit;
}

}  // namespace

ApiBase::ApiBase(RequestContext* context) : context_(context) {
  if (context_ && context_->CurrentSession())
    snapshot_ = context_->CurrentSession()->Snapshot();
}

bool ApiBase::SessionContainKey(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  return snapshot_.count(name) > 0;
}

bool ApiBase::ClearSession(const std::string& prefix) {
  // The mutex is not recursive: calling SessionContainKey or GetSessionVal while it is held would
  // deadlock.
  std::lock_guard<std::mutex> hold(lock_);
  if (!context_ || !context_->CurrentSession())
    return true;
  const auto& session = context_->CurrentSession();
  if (prefix.empty()) {
    session->Clear();
    context_->Sessions().SetOwner(session, "");
    return true;
  }
  // The names come from the snapshot, so an entry first stored after this object was made stays in
  // the live session.
  for (const auto& [name, value] : snapshot_) {
    if (name.compare(0, prefix.size(), prefix) == 0)
      session->Erase(name);
  }
  return true;
}

std::optional<catalogue::SystemUser> ApiBase::CurrentUser() const {
  return GetSessionVal<std::optional<catalogue::SystemUser>>(host::RuvGlobals::SS_CurrentUser);
}

std::string ApiBase::CurrentDomain() const {
  return GetSessionVal<std::string>(host::RuvGlobals::SS_CurrentDomain);
}

std::optional<WebApiResult> ApiBase::CheckSignedIn() {
  if (!IsInitialised()) {
    WebApiResult result(302, "Not initialized");
    result.set_data(std::string("/setup_wizard.html"));
    return result;
  }
  if (!CurrentUser()) {
    std::string path = context_ ? std::string(context_->Request().Path()) : std::string();
    std::string remote = context_ ? context_->RemoteEndpoint() : std::string();
    host::GetLogger("SysLogger")
        ->warn("AuthRedirect | NoSession | Path={} | Remote={}", LogText(path), remote);
    WebApiResult result(302, "User not logged in");
    result.set_data(std::string("/login.html"));
    return result;
  }
  return std::nullopt;
}

std::optional<WebApiResult> ApiBase::CheckLogin(int32_t level) {
  if (std::optional<WebApiResult> refusal = CheckSignedIn())
    return refusal;
  auto logger = host::GetLogger("SysLogger");
  const catalogue::SystemUser user = *CurrentUser();
  // Roles compare as numbers, and an equal one passes: level 90 admits 90 and 99 but refuses 80.
  if (static_cast<int32_t>(user.Role) < level) {
    logger->warn("Permission denied");
    return WebApiResult(403, "Permission denied");
  }
  std::optional<std::string> domain;
  if (SessionContainKey(host::RuvGlobals::SS_CurrentDomain))
    domain = CurrentDomain();
  // A session without a current domain, or an account without a domain list, falls through to the
  // 403. The comparison is exact, case included.
  if (domain && user.Domains) {
    for (const auto& name : *user.Domains) {
      if (name && *name == *domain)
        return std::nullopt;
    }
  }
  logger->warn("Permission Denied | DomainMismatch | User={} | Domain={}",
               LogText(user.Email.value_or("")), LogText(domain.value_or("")));
  return WebApiResult(403, "Permission denied");
}

}  // namespace web
