#pragma once
// Turns a payload that the console is sent into JSON text by its type. Only the payload types
// of the console are accepted; any other type throws PayloadNotSupportedError naming it.
#include <stdexcept>
#include <string>

namespace web {

class PayloadNotSupportedError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class WebPayloadJson {
 public:
  template <typename T>
  static std::string Serialize(const T& payload);
};

}  // namespace web

#include "web/payload/web_payload_json_impl.h"
