#pragma once
// The status channel's form of the answer envelope: {"domain","code","msg","data"}, each text
// left out when none and "data" when no payload. As with WebApiResult, the payload is turned
// into JSON the moment it is assigned.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "web/payload/web_payload_json.h"

namespace web {

class WsResult {
 public:
  WsResult() = default;
  // Out of line: inlined with a none argument, GCC 12 wrongly warns of an unset value.
  WsResult(std::optional<std::string> domain, int32_t code, std::optional<std::string> msg);
  template <typename T>
  WsResult(std::optional<std::string> domain, int32_t code, std::optional<std::string> msg,
           const T& payload)
      : WsResult(std::move(domain), code, std::move(msg)) {
    set_data(payload);
  }

  // Throws WebPayloadJson's not-supported error for a type it does not accept; the envelope
  // then keeps its earlier data.
  template <typename T>
  void set_data(const T& payload) {
    SerializedData = WebPayloadJson::Serialize(payload);
  }
  void clear_data() { SerializedData.reset(); }

  std::string ToJson() const;

  std::optional<std::string> domain = std::string();
  int32_t code = 200;
  std::optional<std::string> msg = std::string("ok");
  // The payload's JSON text.
  std::optional<std::string> SerializedData;
};

}  // namespace web
