/*
 * Connects the common routes to ApiCommons, with one Api object serving both the login check and
 * the operation of a request. Both page-information routes extract a page name and meet in
 * PageInfoAnswer, while the two backup routes go straight from the check to the operation.
 */
#include "web/api/common_controller.h"

#include <optional>
#include <string>

#include "web/api/api_commons.h"
#include "web/api/api_crypto.h"

namespace web::common_controller {
namespace {

// The page name is checked before the login check; the sign-in page needs no login.
WebApiResult PageInfoAnswer(RequestContext& context, const std::string& page) {
  if (page.empty())
    return WebApiResult(404, "Invalid page name");
  ApiCommons api(&context);
  if (page != "login") {
    if (std::optional<WebApiResult> refusal = api.CheckLogin(80))
      return *refusal;
  }
  WebApiResult result = api.GetPageInfoAsync(page);
  // Asked after the page information is built, since that call is what may issue the key.
  if (api.IssuedFormKey())
    context.Response().compressible = false;
  return result;
}

}  // namespace

WebApiResult PageInfo(RequestContext& context) {
  return PageInfoAnswer(context, context.Query().Last("page").value_or(""));
}

WebApiResult PageInfoPost(RequestContext& context) {
  std::optional<FormData> form = ApiCrypto::UnwrapForm(&context.Form(), context);
  // The marker is tested before the page name, so an expired session answers 401 even when the
  // form has no page.
  if (form && form->Text("__session_expired") == "true")
    return WebApiResult(401, "Session expired");
  // A form that cannot be unwrapped gives an empty name and so ends as the 404 answer.
  return PageInfoAnswer(context, form ? form->Text("page") : std::string());
}

WebApiResult BackupNow(RequestContext& context) {
  ApiCommons api(&context);
  if (std::optional<WebApiResult> refusal = api.CheckLogin(80))
    return *refusal;
  return api.BackupNow();
}

WebApiResult CancelNow(RequestContext& context) {
  ApiCommons api(&context);
  if (std::optional<WebApiResult> refusal = api.CheckLogin(80))
    return *refusal;
  return api.CancelNow();
}

}  // namespace web::common_controller
