#pragma once
// The routes of "/api/history": each checks the login at level 80 (a domain operator) before it
// unwraps the form, then answers what the ApiHistory operation of the same name answers.
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"

namespace web::history_controller {

WebApiResult GetBackupHistory(RequestContext& context);
WebApiResult GetBackupDetails(RequestContext& context);
WebApiResult GetBackupErrors(RequestContext& context);
WebApiResult GetRestoreHistory(RequestContext& context);
WebApiResult GetRestoreDetails(RequestContext& context);

}  // namespace web::history_controller
