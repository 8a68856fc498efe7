#include "google/google_calendar_api.h"

#include "google/batch_inserter.h"
#include "google/call_failure.h"
#include "google/google_errors.h"
#include "google/google_json.h"
#include "google/insert_sender.h"
#include "google/media_downloader.h"
#include "google/quota_backoff.h"
#include "google/retry_policy.h"
#include "google/url_encode.h"
#include "host/operation_canceled_exception.h"

namespace google {
namespace {

constexpr char kListFields[] = "nextPageToken, items(id,summary,primary,timeZone,description)";

void RequireCalendarId(const std::optional<std::string>& id) {
  if (!id || id->empty())
    throw ArgumentException("calendar", "calendar or calendar.Id cannot be null");
}

// A cancellation that the caller asked for: it passes through unchanged.
bool IsRequestedCancellation(const std::exception& e, const std::stop_token& stop) {
  return stop.stop_requested() &&
         (dynamic_cast<const host::OperationCanceledException*>(&e) != nullptr ||
          IsInterruptedRequest(e, stop));
}

}  // namespace

std::shared_ptr<GoogleService> GoogleCalendarApi::GetCalendarService(
    std::shared_ptr<ServiceAccountCredential> credential) {
  const auto& e = *GoogleEndpoints::Current();
  return MakeService(std::move(credential),
                     {"calendar", "RarOzurid CalendarBackuper Class",
                      e.calendar_root + "calendar/v3/", "", e.batch_root + "batch/calendar/v3"});
}

std::vector<CalendarListEntry> GoogleCalendarApi::GetCalendarsAsync(std::stop_token stop) {
  try {
    LogTrace("Getting user's calendar list");
    std::vector<CalendarListEntry> entries;
    std::string page_token;
    do {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      std::string url =
          Service->Options().base_url +
          "users/me/"
          "calendarList?minAccessRole=owner&maxResults=250&showDeleted=false&showHidden=true"
          "&prettyPrint=false&fields=" +
          UrlEncode(kListFields);
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
      if (auto it = answer.find("items"); it != answer.end() && it->is_array()) {
        for (const auto& item : *it)
          entries.push_back(CalendarListEntry::FromJson(item));
      }
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    LogTrace(std::to_string(entries.size()) + " calendar list(s) returned");
    return entries;
  } catch (const std::exception& e) {
    if (IsRequestedCancellation(e, stop))
      throw;
    LogTraceWithDetails("Getting the calendar list failed", e);
    std::throw_with_nested(
        GoogleCallException(std::string("Failed to get calendar list: ") + e.what()));
  }
}

std::vector<records::CalendarEvent> GoogleCalendarApi::GetEventsAsync(
    const std::optional<CalendarListEntry>& calendar, std::stop_token stop) {
  RequireCalendarId(calendar ? calendar->Id : std::nullopt);
  try {
    LogTrace("Retrive events from " + calendar->Summary.value_or(""));
    std::vector<records::CalendarEvent> kept;
    std::string page_token;
    do {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      std::string url =
          Service->Options().base_url + "calendars/" + UrlEncode(*calendar->Id) +
          "/events?maxResults=500&orderBy=updated&showDeleted=false&showHiddenInvitations=false"
          "&singleEvents=false&prettyPrint=false";
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
      std::vector<records::CalendarEvent> page;
      GoogleJson::AppendList(answer, "items", page);
      for (auto& event : page) {
        if (event.Status != "cancelled")
          kept.push_back(std::move(event));
      }
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    LogTrace(std::to_string(kept.size()) + " event(s) returned");
    return kept;
  } catch (const std::exception& e) {
    if (IsRequestedCancellation(e, stop))
      throw;
    LogErrorWithDetails("Getting events failed", e);
    std::throw_with_nested(GoogleCallException(std::string("Failed to get events: ") + e.what()));
  }
}

std::vector<records::JsonElement> GoogleCalendarApi::ListEventsAsync(const std::string& calendar_id,
                                                                     std::stop_token stop) {
  try {
    LogTrace("Listing the events of " + calendar_id);
    std::vector<records::JsonElement> events;
    std::string page_token;
    do {
      if (stop.stop_requested())
        throw host::OperationCanceledException();
      std::string url = Service->Options().base_url + "calendars/" + UrlEncode(calendar_id) +
                        "/events?maxResults=2500&showDeleted=true&prettyPrint=false";
      if (!page_token.empty())
        url += "&pageToken=" + UrlEncode(page_token);
      auto answer = GoogleJson::Parse(Service->CallText("GET", url, std::nullopt, stop));
      if (auto it = answer.find("items"); it != answer.end() && it->is_array()) {
        for (auto& item : *it)
          events.push_back(std::move(item));
      }
      page_token = GoogleJson::String(answer, "nextPageToken");
    } while (!page_token.empty());
    LogTrace(std::to_string(events.size()) + " event(s) listed");
    return events;
  } catch (const std::exception& e) {
    if (IsRequestedCancellation(e, stop))
      throw;
    LogErrorWithDetails("Listing events failed", e);
    std::throw_with_nested(GoogleCallException(std::string("Failed to get events: ") + e.what()));
  }
}

Calendar GoogleCalendarApi::NewCalendarAsync(const std::string& name, std::stop_token stop,
                                             const LandedLookup& landed) {
  try {
    records::JsonElement body = {{"summary", name}, {"description", "Restored by RarOzurid"}};
    // Quota refusals have their own back-off, and with a lookup a send in doubt is looked up
    // rather than sent again blindly.
    RetryPolicy policy(
        3, RetryPolicy::ExponentialSeconds,
        [&](const std::exception& e) {
          auto* api = dynamic_cast<const GoogleApiException*>(&e);
          return api != nullptr && api->Code() != 409 && !QuotaBackoff::IsQuotaRefusal(e) &&
                 !(landed && IsInDoubt(e, stop));
        },
        [this](const std::exception& e, int n) {
          LogError(std::string("Insert new Calendar failed: ") + e.what() + ", retrying(" +
                   std::to_string(n) + ")...");
        },
        RetryClock);
    return policy.Execute([&] {
      return SendInsert(
          *this, "Insert new Calendar", landed,
          [&] {
            return Calendar::FromJson(GoogleJson::Parse(Service->CallText(
                "POST", Service->Options().base_url + "calendars", body.dump(), stop)));
          },
          [&](const LandedItem& item) {
            return Calendar::FromJson({{"id", item.Id}, {"summary", name}});
          },
          stop);
    });
  } catch (const std::exception& e) {
    if (IsRequestedCancellation(e, stop))
      throw;
    LogTraceWithDetails("Inserting the calendar failed", e);
    std::throw_with_nested(
        GoogleCallException(std::string("Failed to insert new Calendar: ") + e.what()));
  }
}

InsertResultMap GoogleCalendarApi::BatchInsertEventsAsync(
    const std::optional<Calendar>& calendar, const std::vector<records::CalendarEvent>& events,
    std::stop_token stop, const LandedLookup& landed) {
  RequireCalendarId(calendar ? calendar->Id : std::nullopt);
  // No attendee hears of a restored event; conference data and attachments are kept only
  // when the insert says it understands them.
  std::string url = Service->Options().base_url + "calendars/" + UrlEncode(*calendar->Id) +
                    "/events?sendUpdates=none&conferenceDataVersion=1&supportsAttachments=true";
  BatchInsertSteps steps;
  steps.count = events.size();
  steps.queue = [&](BatchRequest& batch, size_t p) {
    LogTrace("Restoring #" + ItemNumber(p) + " " + events[p].Summary.value_or(""));
    batch.Queue("POST", url, GoogleJson::Write(events[p]));
  };
  steps.item_error_text = EventItemErrorText;
  steps.batch_failure_text = [&](const std::exception& e) -> std::string {
    if (IsRequestedCancellation(e, stop))
      throw;
    if (auto* api = dynamic_cast<const GoogleApiException*>(&e)) {
      LogTraceWithDetails("Batch insert of events failed", e);
      if (api->HttpStatus() == 403)
        return "Access Forbidden: Check your permissions.";
      return std::string("A Google API error occurred: ") + e.what();
    }
    return std::string("Failed to insert new events: ") + e.what();
  };
  return RunBatchInsert(*Service, *this, steps, stop, landed);
}

}  // namespace google
