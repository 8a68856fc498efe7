#pragma once
// The routes of "/api/common": the page information every console page asks for as it loads,
// and Backup now and Cancel of the overview. Nothing is caught: a failure reaches the server, which
// answers 500. An answer that carries the session's form key is marked as never to be compressed.
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"

namespace web::common_controller {

// GET, with the query value "page" (its last one).
WebApiResult PageInfo(RequestContext& context);
// POST, with the form's "page", plain or encrypted.
WebApiResult PageInfoPost(RequestContext& context);
// Any verb, no input: the session's current domain, behind the level-80 check.
WebApiResult BackupNow(RequestContext& context);
WebApiResult CancelNow(RequestContext& context);

}  // namespace web::common_controller
