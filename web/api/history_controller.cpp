/*
 * Binds each history route to the ApiHistory member that answers it. The handlers hold no state
 * and do no work of their own: each passes its context, the shared level and a member pointer to
 * RunAreaFormRoute and returns that result unchanged. Changing the constant therefore moves the
 * level of all five routes.
 */
#include "web/api/history_controller.h"

#include "web/api/api_history.h"
#include "web/api/area_controller.h"

namespace web::history_controller {
namespace {

constexpr int32_t kHistoryLevel = 80;

}  // namespace

WebApiResult GetBackupHistory(RequestContext& context) {
  return RunAreaFormRoute(context, kHistoryLevel, &ApiHistory::GetBackupHistory);
}

WebApiResult GetBackupDetails(RequestContext& context) {
  return RunAreaFormRoute(context, kHistoryLevel, &ApiHistory::GetBackupDetails);
}

WebApiResult GetBackupErrors(RequestContext& context) {
  return RunAreaFormRoute(context, kHistoryLevel, &ApiHistory::GetBackupErrors);
}

WebApiResult GetRestoreHistory(RequestContext& context) {
  return RunAreaFormRoute(context, kHistoryLevel, &ApiHistory::GetRestoreHistory);
}

WebApiResult GetRestoreDetails(RequestContext& context) {
  return RunAreaFormRoute(context, kHistoryLevel, &ApiHistory::GetRestoreDetails);
}

}  // namespace web::history_controller
