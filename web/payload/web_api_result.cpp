/*
 * Writes the envelope and reads one back through the application JSON context, reporting
 * unreadable text as std::invalid_argument.
 */
#include "web/payload/web_api_result.h"

#include <optional>
#include <stdexcept>

#include "jobs/application_json_context.h"

namespace web {

std::string WebApiResult::ToJson() const {
  // The metadata must be in place before the context is first used.
  EnsureWebPayloadJson();
  return jobs::ApplicationJsonContext::Serialize(*this);
}

WebApiResult WebApiResult::FromJson(const std::string& text) {
  EnsureWebPayloadJson();
  std::optional<WebApiResult> result;
  try {
    result = jobs::ApplicationJsonContext::Deserialize<WebApiResult>(text);
  } catch (const jobs::JsonReadException& error) {
    throw std::invalid_argument(std::string("Not a result envelope: ") + error.what());
  }
  // The JSON text null can be read without an error yet gives no envelope.
  if (!result)
    throw std::invalid_argument("Not a result envelope: null.");
  return std::move(*result);
}

}  // namespace web
