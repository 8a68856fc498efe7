/*
 * Holds the two throwing helpers that Serialize calls; both errors can be caught as
 * std::invalid_argument.
 */
#include "web/payload/web_payload_json.h"

namespace web {

void ThrowPayloadNotSupported(std::type_index type) {
  throw PayloadNotSupportedError("The type '" + jobs::JsonTypeName(type) +
                                 "' is not registered for serialisation.");
}

void ThrowMissingPayload() {
  throw std::invalid_argument("A payload is required; none was given.");
}

}  // namespace web
