#include "catalogue/i_calendar_writer.h"

#include <cctype>
#include <stdexcept>

#include "catalogue/i_calendar_content_line.h"
#include "catalogue/i_calendar_time.h"
#include "records/calendar_event.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"

namespace catalogue {
namespace {

using records::CalendarEvent;
using records::EventDateTime;

constexpr std::string_view kIcalCalendarHead[] = {
    "BEGIN:VCALENDAR", "PRODID:-//RarOzurid Project//RarOzurid//EN", "VERSION:2.0",
    "CALSCALE:GREGORIAN", "METHOD:PUBLISH"};
constexpr std::string_view kIcalMinimumDateTimeDigits = "00010101T000000";
constexpr std::string_view kIcalConferenceHead =
    "\\n\\n-::~:~::~:~:~:~:~:~:~:~:~:~: "
    "~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::~:~::-\\nPlease do not edit this "
    "section of the description.\\n";
constexpr std::string_view kIcalConferenceTail =
    "\\n-::~:~::~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::~:~::-";

// The lines of one calendar text; a property whose value is empty is left out.
class ICalendarLines {
 public:
  void Raw(std::string_view line) { ICalendarContentLine::Append(text_, line); }
  void Property(std::string_view name_and_parameters, std::string_view value) {
    if (value.empty())
      return;
    std::string line(name_and_parameters);
    line += ':';
    line += value;
    Raw(line);
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string IcalUpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string IcalLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view IcalTextOf(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// A zone the tz database knows, so that the digits can be given in it; a TZID that names no such
// zone would leave the digits without a meaning, and is treated as absent.
struct IcalEventZone {
  std::string name;
  const date::time_zone* zone = nullptr;
};

std::optional<IcalEventZone> IcalZoneOf(const std::optional<EventDateTime>& when) {
  if (!when || !when->TimeZone || when->TimeZone->empty())
    return std::nullopt;
  const date::time_zone* zone = ICalendarTime::FindZone(*when->TimeZone);
  if (zone == nullptr)
    return std::nullopt;
  return IcalEventZone{*when->TimeZone, zone};
}

std::string IcalZonePrefix(const std::optional<IcalEventZone>& zone) {
  return zone ? ";TZID=" + zone->name : std::string();
}

// The value of a timed DTSTART or DTEND: the zone's wall clock next to its TZID, else UTC.
std::string IcalTimedValue(const std::optional<records::DateTimeOffset>& instant,
                           const std::optional<IcalEventZone>& zone) {
  if (!instant)
    return std::string(kIcalMinimumDateTimeDigits) + (zone ? "" : "Z");
  return zone ? ICalendarTime::ZoneDigits(instant->UtcDateTime, *zone->zone)
              : ICalendarTime::UtcDigits(instant->UtcDateTime);
}

std::optional<records::DateTimeOffset> IcalReadInstant(const std::optional<std::string>& text) {
  return text ? records::TryParseRfc3339(*text) : std::nullopt;
}

void IcalWriteStartAndEnd(ICalendarLines& lines, const CalendarEvent& event) {
  const EventDateTime& start = *event.Start;
  const std::optional<IcalEventZone> start_zone = IcalZoneOf(event.Start);
  std::optional<IcalEventZone> end_zone = IcalZoneOf(event.End);
  if (!end_zone)
    end_zone = start_zone;

  if (start.Date) {
    lines.Property("DTSTART;VALUE=DATE", ICalendarTime::DateDigits(*start.Date));
    if (event.End && event.End->Date) {
      lines.Property(end_zone ? "DTEND" + IcalZonePrefix(end_zone) : "DTEND;VALUE=DATE",
                     ICalendarTime::DateDigits(*event.End->Date));
    }
    return;
  }
  lines.Property("DTSTART" + IcalZonePrefix(start_zone),
                 IcalTimedValue(IcalReadInstant(start.DateTimeRaw), start_zone));
  if (event.End) {
    if (const auto end = IcalReadInstant(event.End->DateTimeRaw))
      lines.Property("DTEND" + IcalZonePrefix(end_zone), IcalTimedValue(end, end_zone));
  }
}

// Google keeps each recurrence line (RRULE, EXRULE, RDATE, EXDATE) as a whole content line.
void IcalWriteRecurrence(ICalendarLines& lines, const CalendarEvent& event) {
  if (!event.Recurrence)
    return;
  for (const std::string& text : *event.Recurrence) {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < text.size())
      lines.Raw(text);
  }
}

std::string IcalConferenceBlock(const CalendarEvent& event) {
  if (!event.ConferenceData || !event.ConferenceData->EntryPoints)
    return std::string();
  std::string block(kIcalConferenceHead);
  for (const records::EntryPoint& entry : *event.ConferenceData->EntryPoints) {
    const std::string_view type = IcalTextOf(entry.EntryPointType);
    if (type == "phone") {
      block += "\\n(" + iCalendarWriter::Escape(entry.RegionCode) + ") " +
               iCalendarWriter::Escape(entry.Label) +
               " PIN: " + iCalendarWriter::Escape(entry.Pin) + "#";
    } else if (type == "video") {
      block += "\\nThis event has a video call.\\nJoin: " + iCalendarWriter::Escape(entry.Uri);
    }
  }
  block += kIcalConferenceTail;
  return block;
}

// A parameter value as it stands when nothing in it could end it early, else quoted.
std::string IcalParameterValue(std::string_view value) {
  if (value.find_first_of(";:,\"\r\n") == std::string_view::npos)
    return std::string(value);
  return ICalendarContentLine::QuoteParameter(value);
}

void IcalWriteAttachments(ICalendarLines& lines, const CalendarEvent& event) {
  if (!event.Attachments)
    return;
  for (const records::EventAttachment& attachment : *event.Attachments) {
    std::string name = "ATTACH";
    if (!IcalTextOf(attachment.Title).empty())
      name += ";FILENAME=" + ICalendarContentLine::QuoteParameter(*attachment.Title);
    if (!IcalTextOf(attachment.MimeType).empty())
      name += ";FMTTYPE=" + IcalParameterValue(*attachment.MimeType);
    lines.Property(name, IcalTextOf(attachment.FileUrl));
  }
}

void IcalWriteReminders(ICalendarLines& lines, const CalendarEvent& event) {
  if (!event.Reminders || !event.Reminders->Overrides)
    return;
  for (const records::EventReminder& reminder : *event.Reminders->Overrides) {
    lines.Raw("BEGIN:VALARM");
    lines.Raw("DESCRIPTION:Event reminder (By Holvarn)");
    lines.Raw("SUMMARY:Alarm notification");
    lines.Raw(IcalLowerAscii(IcalTextOf(reminder.Method)) == "email" ? "ACTION:EMAIL"
                                                                     : "ACTION:DISPLAY");
    lines.Raw("TRIGGER:-P0DT0H" + std::to_string(reminder.Minutes.value_or(0)) + "M0S");
    lines.Raw("END:VALARM");
  }
}

}  // namespace

std::string iCalendarWriter::JsonEvent2iCalendar(std::string_view event_json) {
  return JsonEvent2iCalendar(event_json, [] { return std::chrono::system_clock::now(); });
}

std::string iCalendarWriter::JsonEvent2iCalendar(std::string_view event_json, const Clock& now) {
  const std::optional<CalendarEvent> read = records::JsonSerializer::Deserialize<CalendarEvent>(
      event_json, records::GoogleBackupJson::GetTypeInfo<CalendarEvent>());
  if (!read)
    throw std::invalid_argument("the event JSON holds no event");
  const CalendarEvent& event = *read;
  if (!event.Start)
    throw std::invalid_argument("the event has no start");

  ICalendarLines lines;
  for (std::string_view line : kIcalCalendarHead)
    lines.Raw(line);
  lines.Raw("BEGIN:VEVENT");
  IcalWriteStartAndEnd(lines, event);
  IcalWriteRecurrence(lines, event);

  if (const auto updated = IcalReadInstant(event.UpdatedRaw)) {
    const std::string stamp = ICalendarTime::UtcDigits(updated->UtcDateTime);
    lines.Property("LAST-MODIFIED", stamp);
    lines.Property("DTSTAMP", stamp);
  } else {
    lines.Property("DTSTAMP", ICalendarTime::UtcDigits(now()));
  }
  lines.Property(
      "UID", !IcalTextOf(event.ICalUID).empty() ? IcalTextOf(event.ICalUID) : IcalTextOf(event.Id));
  if (const auto created = IcalReadInstant(event.CreatedRaw))
    lines.Property("CREATED", ICalendarTime::UtcDigits(created->UtcDateTime));

  lines.Property("DESCRIPTION", Escape(event.Description) + IcalConferenceBlock(event));
  lines.Property("LOCATION", Escape(event.Location));
  lines.Property("SEQUENCE", std::to_string(event.Sequence.value_or(0)));
  lines.Property("STATUS", IcalUpperAscii(IcalTextOf(event.Status)));
  lines.Property("SUMMARY", Escape(event.Summary));
  lines.Property("TRANSP", !IcalTextOf(event.Transparency).empty()
                               ? IcalUpperAscii(*event.Transparency)
                               : std::string("OPAQUE"));
  if (event.Creator && !IcalTextOf(event.Creator->Email).empty())
    lines.Property("ORGANIZER", "mailto:" + *event.Creator->Email);
  IcalWriteAttachments(lines, event);
  IcalWriteReminders(lines, event);
  lines.Raw("END:VEVENT");
  lines.Raw("END:VCALENDAR");
  return lines.Take();
}

std::string iCalendarWriter::Escape(const std::optional<std::string>& optional_text) {
  if (!optional_text)
    return std::string();
  const std::string& text = *optional_text;
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n')
          ++i;
        escaped += "\\n";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case ';':
        escaped += "\\;";
        break;
      case ',':
        escaped += "\\,";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace catalogue
