#pragma once
// The envelope of every web-API answer that does not write itself: {"code","msg","data"}. The
// payload is turned into JSON the moment it is assigned, so later changes to the payload object
// do not reach the answer.
#include <cstdint>
#include <optional>
#include <string>

#include "web/payload/web_payload_json.h"

namespace web {

class WebApiResult {
 public:
  WebApiResult() = default;
  WebApiResult(int32_t code, std::optional<std::string> msg) : code(code), msg(std::move(msg)) {}
  template <typename T>
  WebApiResult(int32_t code, std::optional<std::string> msg, const T& payload)
      : code(code), msg(std::move(msg)) {
    set_data(payload);
  }

  // Throws WebPayloadJson's not-supported error for a type it does not accept; the envelope
  // then keeps its earlier data.
  template <typename T>
  void set_data(const T& payload) {
    SerializedData = WebPayloadJson::Serialize(payload);
  }
  void clear_data() { SerializedData.reset(); }

  // {"code":…,"msg":…,"data":…}, "msg" left out when none and "data" when no payload.
  std::string ToJson() const;
  // Reads an envelope as the password-recovery service answers it: keys in any case, "code" a
  // JSON number, "msg" a string or null, "data" any value; others ignored. Throws
  // std::invalid_argument for text that is not such an object.
  static WebApiResult FromJson(const std::string& text);

  int32_t code = 200;
  std::optional<std::string> msg = std::string("ok");
  // The payload's JSON text.
  std::optional<std::string> SerializedData;
};

}  // namespace web
