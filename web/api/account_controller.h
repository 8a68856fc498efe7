#pragma once
// The routes of "/api/account" other than the captcha: sign-in, sign-out, password change and
// recovery, and the accounts administration. Each runs the login check of its level first (its
// refusal is the answer), then unwraps the posted form where the route takes one (a form that
// does not decrypt reads as an empty one), then the operation.
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"

namespace web::account_controller {

// No login check. The answer carries the form key and is never compressed.
WebApiResult Login(RequestContext& context);
WebApiResult RetrievePassword(RequestContext& context);
WebApiResult ResetPassword(RequestContext& context);
// Level 80.
WebApiResult ChangePassword(RequestContext& context);
WebApiResult Logout(RequestContext& context);
WebApiResult SwitchDomain(RequestContext& context);
// Level 99.
WebApiResult GetAccounts(RequestContext& context);
WebApiResult GetAccount(RequestContext& context);
WebApiResult DelAccount(RequestContext& context);
WebApiResult SaveAccount(RequestContext& context);

}  // namespace web::account_controller
