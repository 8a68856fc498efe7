// CalendarEventData::ToDisplayJsonEvent: the stored event as the console's detail view.
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "catalogue/calendar_event_data.h"
#include "catalogue/display_markup.h"
#include "host/date_time.h"
#include "host/ruv_utilities.h"
#include "records/calendar_event.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"

namespace catalogue {
namespace {

// Indexed by the weekday's C encoding, in which Sunday is 0, so the list has to begin with Sunday.
constexpr const char* kCalDisplayDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
// Indexed by month number minus one: June is 6 and sits at index 5.
constexpr const char* kCalDisplayMonths[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};

bool CalDisplayHasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Keeps the last two decimal digits, zero-padded: 7 gives "07", 123 would give "23".
std::string CalDisplayTwoDigits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
         static_cast<char>('0' + value % 10);
}

// The long date of the invariant culture: "Monday, 03 June 2024". English names whatever the
// machine's locale.
std::string CalDisplayLongDate(const date::year_month_day& day) {
  // The day must be a valid date, since its month indexes the name table unchecked;
  // CalDisplayReadDate refuses others before they get here.
  const date::weekday weekday{date::sys_days{day}};
  return std::string(kCalDisplayDays[weekday.c_encoding()]) + ", " +
         CalDisplayTwoDigits(static_cast<unsigned>(day.day())) + " " +
         kCalDisplayMonths[static_cast<unsigned>(day.month()) - 1] + " " +
         std::to_string(static_cast<int>(day.year()));
}

// The full date-time of the invariant culture, on the server's local clock:
// "Monday, 03 June 2024 10:00:00".
std::string CalDisplayFullDateTime(records::DateTime instant) {
  // Fractions of a second are dropped downwards, so 10:00:00.9 shows as 10:00:00.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  // The zone shift comes before the split into day and time, because it can change the date: 23:30
  // UTC on 3 June is 01:30 on 4 June in a zone two hours ahead.
  const auto local = host::LocalTimeZone().to_local(seconds);
  const auto day_start = std::chrono::floor<date::days>(local);
  const date::hh_mm_ss<std::chrono::seconds> time{local - day_start};
  // The local day count is relabelled as sys_days only because the calendar conversion takes that
  // type; no second zone shift happens.
  return CalDisplayLongDate(date::year_month_day{date::sys_days{day_start.time_since_epoch()}}) +
         " " + CalDisplayTwoDigits(static_cast<unsigned>(time.hours().count())) + ":" +
         CalDisplayTwoDigits(static_cast<unsigned>(time.minutes().count())) + ":" +
         CalDisplayTwoDigits(static_cast<unsigned>(time.seconds().count()));
}

// Google's all-day date, yyyy-MM-dd; std::invalid_argument for anything else.
date::year_month_day CalDisplayReadDate(std::string_view text) {
  // Reads a fixed run of digits without a bounds check, relying on the length test made before the
  // first call. Signs and spaces are refused too, as each character must be a digit.
  auto digits = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9')
        throw std::invalid_argument("not a date: " + std::string(text));
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // Has to come before the digits are read: it guarantees the ten characters that the lambda
  // indexes.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    throw std::invalid_argument("not a date: " + std::string(text));
  const date::year_month_day day{date::year{digits(0, 4)},
                                 date::month{static_cast<unsigned>(digits(5, 2))},
                                 date::day{static_cast<unsigned>(digits(8, 2))}};
  // Digits in the right places can still name no real day, such as 2023-02-29 or month 13.
  if (!day.ok())
    throw std::invalid_argument("not a date: " + std::string(text));
  return day;
}

// "-" for no value or a value with neither a date nor a date-time.
std::string CalDisplayWhen(const std::optional<records::EventDateTime>& when) {
  // A date takes precedence over a date-time and is shown without a time or zone shift, so an
  // all-day event keeps its day on every server. Text that is present but unreadable throws
  // instead of giving "-".
  if (!when)
    return "-";
  if (CalDisplayHasText(when->Date))
    return CalDisplayLongDate(CalDisplayReadDate(*when->Date));
  if (!CalDisplayHasText(when->DateTimeRaw))
    return "-";
  const std::optional<records::DateTimeOffset> instant =
      records::TryParseRfc3339(*when->DateTimeRaw);
  if (!instant)
    throw std::invalid_argument("not a date-time: " + *when->DateTimeRaw);
  return CalDisplayFullDateTime(instant->UtcDateTime);
}

std::string CalDisplayEncoded(const std::string& text) {
  return host::RuvUtilities::ToHTMLFriendly(text);
}

// Fills the six texts, with a dash for what is missing. An unreadable creation time also becomes a
// dash, while an unreadable start or end throws and so costs the whole view.
CalendarEventDisplay CalDisplayOf(const records::CalendarEvent& event) {
  CalendarEventDisplay display;
  const std::optional<records::DateTimeOffset> created =
      event.CreatedRaw ? records::TryParseRfc3339(*event.CreatedRaw) : std::nullopt;
  display.CreatedTime = created ? CalDisplayFullDateTime(created->UtcDateTime) : "-";
  display.Summary = CalDisplayHasText(event.Summary) ? CalDisplayEncoded(*event.Summary) : "-";
  display.StartTime = CalDisplayWhen(event.Start);
  display.EndTime = CalDisplayWhen(event.End);
  // Only the first recurrence entry is shown; the placeholder here has a space on both sides,
  // unlike the other fields.
  display.Recurrence = event.Recurrence && !event.Recurrence->empty()
                           ? CalDisplayEncoded(event.Recurrence->front())
                           : " - ";
  display.Description =
      CalDisplayHasText(event.Description) ? EncodedWithBreaks(*event.Description) : "-";
  return display;
}

}  // namespace

std::variant<CalendarEventDisplay, std::string> CalendarEventData::ToDisplayJsonEvent() const {
  if (!CalDisplayHasText(Data))
    return std::string("{}");
  // The conversion to display texts is inside the try as well, so the invalid_argument of a bad
  // start or end date ends as "{}" just like unreadable JSON.
  try {
    const std::optional<records::CalendarEvent> event =
        records::JsonSerializer::Deserialize<records::CalendarEvent>(
            *Data, records::GoogleBackupJson::GetTypeInfo<records::CalendarEvent>());
    if (!event)
      return std::string("{}");
    return CalDisplayOf(*event);
  } catch (const std::exception&) {
    // The console shows an empty detail for a version it cannot read; nothing to log.
    return std::string("{}");
  }
}

}  // namespace catalogue
