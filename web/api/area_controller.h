#pragma once
// The controller step that every form route of the browsing and history areas runs: one Api
// object for the request, the login check at the route's level (its refusal is the answer, and
// the form is then never unwrapped), the form unwrapped (a form that does not decrypt reads as
// an empty one), and the operation's result as the answer. The operations catch their own
// failures; nothing is caught here.
#include <cstdint>
#include <optional>

#include "web/api/api_crypto.h"
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"

namespace web {

template <typename Api>
WebApiResult RunAreaFormRoute(RequestContext& context, int32_t level,
                              WebApiResult (Api::*operation)(const FormData&)) {
  Api api(&context);
  if (std::optional<WebApiResult> refusal = api.CheckLogin(level))
    return *refusal;
  return (api.*operation)(ApiCrypto::UnwrapForm(&context.Form(), context).value_or(FormData()));
}

}  // namespace web
