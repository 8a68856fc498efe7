#pragma once
// The console's account endpoints: sign-in, sign-out, password change and recovery, and the
// administration of accounts. One object per request, over the request's context (never null).
// Accounts live in the accounts catalogue, opened per call; secrets (passwords, hashes, keys,
// session ids) never reach a log line or an answer. An operation that derives a password key
// takes its place in the derivation queue before it changes anything, and is refused with 503
// when the queue is full.
#include <string>

#include "catalogue/ruv_key_val_storage.h"
#include "web/api/api_base.h"
#include "web/api/password_recovery_poster.h"
#include "web/api/recovery_rate_limit.h"
#include "web/api/sign_in_throttle.h"
#include "web/crypto/derivation_pool.h"
#include "web/http/form_data.h"
#include "web/payload/web_api_result.h"

namespace web {

// The process-wide state the account endpoints share; tests hand in their own.
struct AccountServices {
  SignInThrottle* throttle = &SignInThrottle::Instance();
  RecoveryRateLimit* recovery_limit = &RecoveryRateLimit::Instance();
  catalogue::RuvKeyValStorage* reset_keys = &catalogue::RuvKeyValStorage::Instance();
  PasswordRecoveryPoster* poster = &PasswordRecoveryPoster::Instance();
  DerivationPool* derivations = &DerivationPool::Shared();
};

class ApiAccounts : public ApiBase {
 public:
  // Reset keys live this long.
  static constexpr int32_t kResetKeySeconds = 7200;

  explicit ApiAccounts(RequestContext* context, AccountServices services = {});

  WebApiResult Login(const FormData& form);
  WebApiResult Logout();
  WebApiResult ChangePassword(const FormData& form);
  WebApiResult RetrievePassword(const FormData& form);
  WebApiResult ResetPassword(const FormData& form);
  WebApiResult GetAccounts(const FormData& form);
  WebApiResult GetAccount(const FormData& form);
  WebApiResult SaveAccount(const FormData& form);
  WebApiResult DelAccount(const FormData& form);
  WebApiResult SwitchDomain(const FormData& form);

 private:
  // The checks and the session entries of a sign-in whose captcha passed; 403 refusals.
  WebApiResult SignIn(const std::string& email, const std::string& password,
                      DerivationPool::Place& place);
  // Ends the account's sessions other than this request's.
  void EndOtherSessions(const std::string& email);

  AccountServices services_;
};

}  // namespace web
