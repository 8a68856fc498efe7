#pragma once
// Reads one request from bytes exactly as the server's connections do, with their limits, so
// that the fuzz target and its corpus drive the real parser without a socket.
#include <cstddef>
#include <string_view>

#include "web/http/http_message.h"

namespace web {

struct ParsedHttpRequest {
  // 0 when `request` holds a whole request; else the status the server answers (400, 413, 431).
  int refusal = 0;
  HttpRequest request;
};

ParsedHttpRequest ParseHttpRequest(std::string_view bytes, size_t header_limit = 16 * 1024,
                                   size_t body_limit = 1024 * 1024);

}  // namespace web
