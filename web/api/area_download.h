#pragma once
// The answers of the download routes of the browsing areas, all with HTTP status 200 but the
// bad-number one: a file as an attachment (never cached, never compressed again), or a message
// alone as the whole body (a failed login check, a failed export). A GET route's integer query
// key that is not an integer answers 400 with "Cannot convert field <key> to Int32.".
#include <cstdint>
#include <optional>
#include <string>

#include "host/date_time.h"
#include "web/http/http_message.h"
#include "web/http/request_context.h"

namespace web {

class AreaDownload {
 public:
  // "calendar_" + "yyyyMMddHHmmss" of `at` + ".ics" for prefix "calendar_" and extension ".ics".
  static std::string FileName(const std::string& prefix, const host::DateTime& at,
                              const std::string& extension);
  static void WriteFile(HttpResponse& response, const std::string& content_type,
                        const std::string& file_name, std::string bytes);
  static void WriteMessage(HttpResponse& response, const std::string& message);

  // The query key's last value as an integer: 0 when absent. None when present but not an
  // integer, after the 400 answer is written.
  static std::optional<int32_t> QueryInt(RequestContext& context, const std::string& key);
};

}  // namespace web
