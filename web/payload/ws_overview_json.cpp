/*
 * Writes a status overview as JSON, installing the payload metadata before the context needs it.
 */
#include "web/payload/ws_overview_json.h"

#include "jobs/application_json_context.h"
#include "web/payload/web_payload_json.h"

namespace web {

std::string ToJson(const WsOverviewPayload& payload) {
  EnsureWebPayloadJson();
  return jobs::ApplicationJsonContext::Serialize(payload);
}

}  // namespace web
