#pragma once
// The status channel's message as it is pushed: {"overview":{"<domain>":{"IsDone",
// "RecentHistories","RemainMinutes"}}}, texts that are none left out. Written with its own JSON
// metadata: WebPayloadJson::Serialize does not accept it.
#include <string>

#include "web/payload/console_payloads.h"

namespace web {

std::string ToJson(const WsOverviewPayload& payload);

}  // namespace web
