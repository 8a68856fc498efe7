/*
 * Connects the account routes to the operations of ApiAccounts. Most routes go through one helper
 * that is given a login level and a member function; it builds the API object for the request,
 * checks the login, decodes the form and runs the operation. Logout takes its own path, as it has
 * no form and a weaker check.
 */
#include "web/api/account_controller.h"

#include <optional>

#include "web/api/api_accounts.h"
#include "web/api/api_crypto.h"

namespace web::account_controller {
namespace {

using AccountOperation = WebApiResult (ApiAccounts::*)(const FormData&);

FormData AccountForm(RequestContext& context) {
  return ApiCrypto::UnwrapForm(&context.Form(), context).value_or(FormData());
}

// A route with a form: the login check of `level` (0 for none), the form, the operation.
WebApiResult RunAccountRoute(RequestContext& context, int32_t level, AccountOperation operation) {
  ApiAccounts api(&context);
  if (level > 0) {
    // A refusal returns before the form is touched, so nothing is decrypted for a caller who fails
    // the check.
    if (std::optional<WebApiResult> refusal = api.CheckLogin(level))
      return *refusal;
  }
  return (api.*operation)(AccountForm(context));
}

}  // namespace

WebApiResult Login(RequestContext& context) {
  WebApiResult result = RunAccountRoute(context, 0, &ApiAccounts::Login);
  // The flag belongs to the response and not to the result, so it is set for refused sign-ins as
  // well.
  context.Response().compressible = false;
  return result;
}

WebApiResult RetrievePassword(RequestContext& context) {
  return RunAccountRoute(context, 0, &ApiAccounts::RetrievePassword);
}

WebApiResult ResetPassword(RequestContext& context) {
  return RunAccountRoute(context, 0, &ApiAccounts::ResetPassword);
}

WebApiResult ChangePassword(RequestContext& context) {
  return RunAccountRoute(context, 80, &ApiAccounts::ChangePassword);
}

// No role or domain check: an account whose domains have all left the catalogue can still sign
// out.
WebApiResult Logout(RequestContext& context) {
  // RunAccountRoute does not fit here: it would demand a level and a form, while this route needs
  // only a signed-in session.
  ApiAccounts api(&context);
  if (std::optional<WebApiResult> refusal = api.CheckSignedIn())
    return *refusal;
  return api.Logout();
}

WebApiResult SwitchDomain(RequestContext& context) {
  return RunAccountRoute(context, 80, &ApiAccounts::SwitchDomain);
}

WebApiResult GetAccounts(RequestContext& context) {
  return RunAccountRoute(context, 99, &ApiAccounts::GetAccounts);
}

WebApiResult GetAccount(RequestContext& context) {
  return RunAccountRoute(context, 99, &ApiAccounts::GetAccount);
}

WebApiResult DelAccount(RequestContext& context) {
  return RunAccountRoute(context, 99, &ApiAccounts::DelAccount);
}

WebApiResult SaveAccount(RequestContext& context) {
  return RunAccountRoute(context, 99, &ApiAccounts::SaveAccount);
}

}  // namespace web::account_controller
