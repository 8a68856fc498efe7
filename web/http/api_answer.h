#pragma once
// What a result route hands to the response writer: nothing (written as null), an envelope, a
// text (written as a JSON string) or JSON text that is written as it stands.
#include <cstddef>
#include <string>
#include <variant>

#include "web/payload/web_api_result.h"

namespace web {

struct JsonText {
  std::string text;
};

using ApiAnswer = std::variant<std::nullptr_t, WebApiResult, std::string, JsonText>;

}  // namespace web
