#pragma once
// Calendar API v3 for one user: the calendars the user owns (hidden ones included), their
// events without cancelled ones, calendar creation and event inserts in batches of 50. Fill
// the GoogleApiBase fields, then Service = GetCalendarService(GetCredential()). A cancellation
// raised while the caller's stop token is set passes through every operation unchanged.
// Inserts notify no attendee and keep conference data and attachments; quota refusals and
// sends in doubt follow quota_backoff.h and landed_lookup.h.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "google/calendar_types.h"
#include "google/google_api_base.h"
#include "google/insert_result_map.h"
#include "google/landed_lookup.h"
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
  // Every event of a calendar as Google answers it, cancelled ones included: a restore sends
  // cancelled events too, and looks for them again when a send was in doubt.
  std::vector<records::JsonElement> ListEventsAsync(const std::string& calendar_id,
                                                    std::stop_token stop);
  Calendar NewCalendarAsync(const std::string& name, std::stop_token stop,
                            const LandedLookup& landed = {});
  InsertResultMap BatchInsertEventsAsync(const std::optional<Calendar>& calendar,
                                         const std::vector<records::CalendarEvent>& events,
                                         std::stop_token stop, const LandedLookup& landed = {});
};

}  // namespace google
