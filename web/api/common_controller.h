#pragma once
// The routes "/PageInfo" of "/api/common": every console page asks them for its page
// information as it loads. Nothing is caught: a failure reaches the server, which answers 500.
// An answer that carries the session's form key is marked as never to be compressed.
#include "web/http/request_context.h"
#include "web/payload/web_api_result.h"

namespace web::common_controller {

// GET, with the query value "page" (its last one).
WebApiResult PageInfo(RequestContext& context);
// POST, with the form's "page", plain or encrypted.
WebApiResult PageInfoPost(RequestContext& context);

}  // namespace web::common_controller
