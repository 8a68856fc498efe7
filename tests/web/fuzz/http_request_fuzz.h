#pragma once
// The fuzz target of requests: any bytes are read as one request by the server's own parser and,
// when they make one, answered by the console's whole route table in memory. Nothing may throw
// out of the router, every answer carries the server's headers and a status the server uses, and
// a request that leaves its folder is never answered with a file. Returns "" or the failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "web/http/http_request_parser.h"
#include "web/http/response_headers.h"
#include "web/http/web_router.h"
#include "web/pages/mock_file_provider.h"
#include "web/routes/static_web_api_routes.h"

namespace web::fuzz {

inline WebRouter& FuzzRouter() {
  static std::shared_ptr<WebRouter> router = [] {
    auto built = std::make_shared<WebRouter>(std::make_shared<SessionStore>(64),
                                             std::make_shared<const MockFileProvider>());
    StaticWebApiRoutes::RegisterAll(*built);
    built->Lock();
    return built;
  }();
  return *router;
}

inline std::string HttpRequestOnce(const uint8_t* data, size_t size) {
  ParsedHttpRequest parsed =
      ParseHttpRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed.refusal != 0) {
    if (parsed.refusal != 400 && parsed.refusal != 413 && parsed.refusal != 431)
      return "an unexpected refusal " + std::to_string(parsed.refusal);
    return "";
  }
  HttpResponse response;
  try {
    FuzzRouter().Handle(parsed.request, response);
  } catch (const std::exception& error) {
    return std::string("the router threw: ") + error.what();
  }
  CompleteResponseHeaders(parsed.request, response);
  switch (response.status) {
    case 200:
    case 403:
    case 404:
    case 405:
    case 500:
      break;
    default:
      return "an unexpected status " + std::to_string(response.status);
  }
  if (response.Get("Server") != kServerSignature || response.Get("Date").empty())
    return "an answer without the server's headers";
  std::string path(parsed.request.Path());
  if (response.status == 200 && path.find("..") != std::string::npos && path.rfind("/api/", 0) != 0)
    return "a path with \"..\" was answered with a file";
  return "";
}

}  // namespace web::fuzz
