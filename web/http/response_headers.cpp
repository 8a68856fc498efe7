/*
 * Makes the HTTP date text and sets the headers answers have in common. HttpDateText formats into
 * a buffer of the calling thread, and HttpDateNow copies that text for the headers set here.
 * CompleteResponseHeaders fills some headers only where they are absent and sets others whatever
 * the handler chose.
 */
#include "web/http/response_headers.h"

#include <cstdio>
#include <ctime>

namespace web {

std::string_view HttpDateText() {
  // Formatted once a second per thread: every answer carries it.
  thread_local std::time_t formatted = -1;
  // The date takes 29 characters and its terminator, so 32 bytes hold it.
  thread_local char text[32];
  std::time_t now = std::time(nullptr);
  if (now != formatted) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The names are spelled out because HTTP dates are in English whatever the locale; tm_wday
    // counts from Sunday as 0.
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    formatted = now;
  }
  return text;
}

std::string HttpDateNow() {
  return std::string(HttpDateText());
}

void SetNoCacheHeaders(HttpResponse& response) {
  // A date long past marks the answer as already expired.
  response.Set("Expires", "Sat, 26 Jul 1997 05:00:00 GMT");
  response.Set("Last-Modified", HttpDateNow());
  response.Set("Cache-Control", "no-store, no-cache, must-revalidate");
  response.Set("Pragma", "no-cache");
}

void CompleteResponseHeaders(const HttpRequest& request, HttpResponse& response) {
  std::string type = response.Get("Content-Type");
  // "text/html" becomes "text/html; charset=utf-8"; "image/png" and types that name a charset stay
  // as they are.
  if (!type.empty() && type.find("charset=") == std::string::npos &&
      (type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
       type.find("javascript") != std::string::npos))
    response.Set("Content-Type", type + "; charset=utf-8");
  if (!response.Has("Server"))
    response.Set("Server", kServerSignature);
  if (!response.Has("Date"))
    response.Set("Date", HttpDateNow());
  if (!response.Has("Content-Security-Policy"))
    response.Set("Content-Security-Policy", kContentSecurityPolicy);
  response.Set("X-Content-Type-Options", "nosniff");
  response.Set("Referrer-Policy", "no-referrer");
  // Browsers heed this header only over TLS. The age is 365 days in seconds.
  if (request.secure)
    response.Set("Strict-Transport-Security", "max-age=31536000");
}

}  // namespace web
