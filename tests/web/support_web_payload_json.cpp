// The console's JSON types go into the application JSON context before any test can build it,
// as app/ installs them at start; otherwise the first test to touch the context would decide.
#include "web/payload/web_payload_json.h"

namespace {

[[maybe_unused]] const bool kWebPayloadJsonInstalled = (web::EnsureWebPayloadJson(), true);

}  // namespace
