#pragma once
// The JSON metadata of the console's payloads, envelopes and status-channel messages, for the
// application JSON context. EnsureWebPayloadJson (web_payload_json_impl.h) installs it.
namespace jobs {
class JsonTypeRegistry;
}

namespace web {

void RegisterWebPayloadJsonTypes(jobs::JsonTypeRegistry& registry);

}  // namespace web
