/*
 * Builds the status channel's envelope and writes it as JSON, with the payload metadata installed
 * before the context serialises it.
 */
#include "web/payload/ws_result.h"

#include "jobs/application_json_context.h"

namespace web {

WsResult::WsResult(std::optional<std::string> domain, int32_t code, std::optional<std::string> msg)
    : domain(std::move(domain)), code(code), msg(std::move(msg)) {}

std::string WsResult::ToJson() const {
  EnsureWebPayloadJson();
  return jobs::ApplicationJsonContext::Serialize(*this);
}

}  // namespace web
