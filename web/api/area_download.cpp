/*
 * Builds the HTTP answers of download routes directly on the response object and reads their
 * integer query keys. A route typically reads its keys first, then ends with one of the two
 * writers, each of which sets status, headers and body.
 */
#include "web/api/area_download.h"

#include <charconv>
#include <cstdio>

#include "web/http/form_data.h"

namespace web {

std::string AreaDownload::FileName(const std::string& prefix, const host::DateTime& at,
                                   const std::string& extension) {
  // Flooring to whole days splits the clock value into a calendar date and the time elapsed since
  // midnight, which are formatted separately.
  const auto day = date::floor<date::days>(at.clock);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss time{date::floor<std::chrono::seconds>(at.clock - day)};
  char stamp[20];
  // Zero padding keeps the stamp at 14 digits for four-digit years, so 5 March 2024, 07:08:09
  // gives "20240305070809".
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return prefix + stamp + extension;
}

void AreaDownload::WriteFile(HttpResponse& response, const std::string& content_type,
                             const std::string& file_name, std::string bytes) {
  response.status = 200;
  response.Set("Content-type", content_type);
  response.Set("Content-Disposition", "attachment; filename=" + UrlEncode(file_name));
  response.Set("Pragma", "No-cache");
  response.Set("Expires", "0");
  response.Set("Cache-Control", "No-cache");
  response.body = std::move(bytes);
}

void AreaDownload::WriteMessage(HttpResponse& response, const std::string& message) {
  response.status = 200;
  // The console reads a plain-text answer as the server's own words.
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = message;
}

// An empty optional means the response is already complete, so the caller must return without
// writing to it.
std::optional<int32_t> AreaDownload::QueryInt(RequestContext& context, const std::string& key) {
  std::optional<std::string> text = context.Query().Last(key);
  if (!text)
    return 0;
  int32_t value = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be consumed: "12a" stops before the end, and an empty value, a leading
  // blank or an overflow is refused too.
  if (first != last && error == std::errc() && end == last)
    return value;
  HttpResponse& response = context.Response();
  response.status = 400;
  response.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = "Cannot convert field " + key + " to Int32.";
  return std::nullopt;
}

}  // namespace web
