/*
 * Runs one in-memory buffer through Beast's request parser under the caller's limits and copies
 * the result into plain values. A parser error becomes a refusal status, and the request is filled
 * in only when there is none.
 */
#include "web/http/beast.h"
#include "web/http/http_request_parser.h"

namespace web {

namespace http = boost::beast::http;

ParsedHttpRequest ParseHttpRequest(std::string_view bytes, size_t header_limit, size_t body_limit) {
  ParsedHttpRequest parsed;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(header_limit));
  parser.body_limit(body_limit);
  // Without eager mode, put would stop after the header and leave the body unread.
  parser.eager(true);
  boost::beast::error_code ec;
  size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  (void)used;
  // No more bytes will come, so a body shorter than its Content-Length turns into an error here
  // and ends as 400.
  if (!ec && !parser.is_done())
    parser.put_eof(ec);
  if (ec == http::error::header_limit)
    parsed.refusal = 431;
  else if (ec == http::error::body_limit)
    parsed.refusal = 413;
  else if (ec || !parser.is_done())
    parsed.refusal = 400;
  if (parsed.refusal)
    return parsed;
  auto& message = parser.get();
  parsed.request.method = std::string(message.method_string());
  parsed.request.target = std::string(message.target());
  parsed.request.version = message.version();
  for (const auto& field : message)
    parsed.request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  parsed.request.body = std::move(message.body());
  parsed.request.remote_endpoint = "127.0.0.1:1";
  return parsed;
}

}  // namespace web
