#include "web/api/history_controller.h"

#include <optional>

#include "web/api/api_crypto.h"
#include "web/api/api_history.h"

namespace web::history_controller {
namespace {

using HistoryOperation = WebApiResult (ApiHistory::*)(const FormData&);

constexpr int32_t kHistoryLevel = 80;

WebApiResult RunHistoryRoute(RequestContext& context, HistoryOperation operation) {
  ApiHistory api(&context);
  if (std::optional<WebApiResult> refusal = api.CheckLogin(kHistoryLevel))
    return *refusal;
  return (api.*operation)(ApiCrypto::UnwrapForm(&context.Form(), context).value_or(FormData()));
}

}  // namespace

WebApiResult GetBackupHistory(RequestContext& context) {
  return RunHistoryRoute(context, &ApiHistory::GetBackupHistory);
}

WebApiResult GetBackupDetails(RequestContext& context) {
  return RunHistoryRoute(context, &ApiHistory::GetBackupDetails);
}

WebApiResult GetBackupErrors(RequestContext& context) {
  return RunHistoryRoute(context, &ApiHistory::GetBackupErrors);
}

WebApiResult GetRestoreHistory(RequestContext& context) {
  return RunHistoryRoute(context, &ApiHistory::GetRestoreHistory);
}

WebApiResult GetRestoreDetails(RequestContext& context) {
  return RunHistoryRoute(context, &ApiHistory::GetRestoreDetails);
}

}  // namespace web::history_controller
