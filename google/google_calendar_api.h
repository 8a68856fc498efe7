#pragma once
// Calendar API v3 for one user: the calendars the user owns (hidden ones included), their
// events without cancelled ones, calendar creation and event inserts in batches of 50. Fill
// the GoogleApiBase fields, then Service = GetCalendarService(GetCredential()). A cancellation
// raised while the caller's stop token is set passes through every operation unchanged.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "google/calendar_types.h"
#include "google/google_api_base.h"
#include "google/insert_result_map.h"
#include "records/calendar_event.h"

namespace google {

class GoogleCalendarApi : public GoogleApiBase {
 public:
  std::shared_ptr<GoogleService> GetCalendarService(
      std::shared_ptr<ServiceAccountCredential> credential);

  std::vector<CalendarListEntry> GetCalendarsAsync(std::stop_token stop);
  // ArgumentException "calendar" for a missing entry or id, before any request.
  std::vector<records::CalendarEvent> GetEventsAsync(
      const std::optional<CalendarListEntry>& calendar, std::stop_token stop);
  Calendar NewCalendarAsync(const std::string& name, std::stop_token stop);
  InsertResultMap BatchInsertEventsAsync(const std::optional<Calendar>& calendar,
                                         const std::vector<records::CalendarEvent>& events,
                                         std::stop_token stop);
};

}  // namespace google
