#pragma once
// What every answer carries, whoever made it: the charset of text types, the Server and Date
// headers, and the headers that keep the console's pages from being framed, sniffed or
// scripted from elsewhere (HSTS under TLS).
#include <string>
#include <string_view>

#include "web/http/http_message.h"

namespace web {

inline constexpr char kServerSignature[] = "BackupMirt/1.0.0";
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

void CompleteResponseHeaders(const HttpRequest& request, HttpResponse& response);
// The current time in the HTTP date form (RFC 1123, GMT).
std::string HttpDateNow();
// The same, without an allocation: valid until this thread's next call.
std::string_view HttpDateText();
// The four headers that keep a web-API answer out of every cache.
void SetNoCacheHeaders(HttpResponse& response);

}  // namespace web
