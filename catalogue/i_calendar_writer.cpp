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

constexpr std::string_view kCalendarHead[] = {
    "BEGIN:VCALENDAR", "PRODID:-//RarOzurid Project//RarOzurid//EN", "VERSION:2.0",
    "CALSCALE:GREGORIAN", "METHOD:PUBLISH"};
constexpr std::string_view kMinimumDateTimeDigits = "00010101T000000";
constexpr std::string_view kConferenceHead =
    "\\n\\n-::~:~::~:~:~:~:~:~:~:~:~:~: "
    "~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::~:~::-\\nPlease do not edit this "
    "section of the description.\\n";
constexpr std::string_view kConferenceTail =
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

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view TextOf(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// A zone the tz database knows, so that the digits can be given in it; a TZID that names no such
// zone would leave the digits without a meaning, and is treated as absent.
struct EventZone {
  std::string name;
  const date::time_zone* zone = nullptr;
};

std::optional<EventZone> ZoneOf(const std::optional<EventDateTime>& when) {
  if (!when || !when->TimeZone || when->TimeZone->empty())
    return std::nullopt;
  const date::time_zone* zone = ICalendarTime::FindZone(*when->TimeZone);
  if (zone == nullptr)
    return std::nullopt;
  return EventZone{*when->TimeZone, zone};
}

std::string ZonePrefix(const std::optional<EventZone>& zone) {
  return zone ? ";TZID=" + zone->name : std::string();
}

// The value of a timed DTSTART or DTEND: the zone's wall clock next to its TZID, else UTC.
std::string TimedValue(const std::optional<records::DateTimeOffset>& instant,
                       const std::optional<EventZone>& zone) {
  if (!instant)
    return std::string(kMinimumDateTimeDigits) + (zone ? "" : "Z");
  return zone ? ICalendarTime::ZoneDigits(instant->UtcDateTime, *zone->zone)
              : ICalendarTime::UtcDigits(instant->UtcDateTime);
}

std::optional<records::DateTimeOffset> ReadInstant(const std::optional<std::string>& text) {
  return text ? records::TryParseRfc3339(*text) : std::nullopt;
}

void WriteStartAndEnd(ICalendarLines& lines, const CalendarEvent& event) {
  const EventDateTime& start = *event.Start;
  const std::optional<EventZone> start_zone = ZoneOf(event.Start);
  std::optional<EventZone> end_zone = ZoneOf(event.End);
  if (!end_zone)
    end_zone = start_zone;

  if (start.Date) {
    lines.Property("DTSTART;VALUE=DATE", ICalendarTime::DateDigits(*start.Date));
    if (event.End && event.End->Date) {
      lines.Property(end_zone ? "DTEND" + ZonePrefix(end_zone) : "DTEND;VALUE=DATE",
                     ICalendarTime::DateDigits(*event.End->Date));
    }
    return;
  }
  lines.Property("DTSTART" + ZonePrefix(start_zone),
                 TimedValue(ReadInstant(start.DateTimeRaw), start_zone));
  if (event.End) {
    if (const auto end = ReadInstant(event.End->DateTimeRaw))
      lines.Property("DTEND" + ZonePrefix(end_zone), TimedValue(end, end_zone));
  }
}

// Google keeps each recurrence line (RRULE, EXRULE, RDATE, EXDATE) as a whole content line.
void WriteRecurrence(ICalendarLines& lines, const CalendarEvent& event) {
  if (!event.Recurrence)
    return;
  for (const std::string& text : *event.Recurrence) {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < text.size())
      lines.Raw(text);
  }
}

std::string ConferenceBlock(const CalendarEvent& event) {
  if (!event.ConferenceData || !event.ConferenceData->EntryPoints)
    return std::string();
  std::string block(kConferenceHead);
  for (const records::EntryPoint& entry : *event.ConferenceData->EntryPoints) {
    const std::string_view type = TextOf(entry.EntryPointType);
    if (type == "phone") {
      block += "\\n(" + iCalendarWriter::Escape(entry.RegionCode) + ") " +
               iCalendarWriter::Escape(entry.Label) +
               " PIN: " + iCalendarWriter::Escape(entry.Pin) + "#";
    } else if (type == "video") {
      block += "\\nThis event has a video call.\\nJoin: " + iCalendarWriter::Escape(entry.Uri);
    }
  }
  block += kConferenceTail;
  return block;
}

// A parameter value as it stands when nothing in it could end it early, else quoted.
std::string ParameterValue(std::string_view value) {
  if (value.find_first_of(";:,\"\r\n") == std::string_view::npos)
    return std::string(value);
  return ICalendarContentLine::QuoteParameter(value);
}

void WriteAttachments(ICalendarLines& lines, const CalendarEvent& event) {
  if (!event.Attachments)
    return;
  for (const records::EventAttachment& attachment : *event.Attachments) {
    std::string name = "ATTACH";
    if (!TextOf(attachment.Title).empty())
      name += ";FILENAME=" + ICalendarContentLine::QuoteParameter(*attachment.Title);
    if (!TextOf(attachment.MimeType).empty())
      name += ";FMTTYPE=" + ParameterValue(*attachment.MimeType);
    lines.Property(name, TextOf(attachment.FileUrl));
  }
}

void WriteReminders(ICalendarLines& lines, const CalendarEvent& event) {
  if (!event.Reminders || !event.Reminders->Overrides)
    return;
  for (const records::EventReminder& reminder : *event.Reminders->Overrides) {
    lines.Raw("BEGIN:VALARM");
    lines.Raw("DESCRIPTION:Event reminder (By Holvarn)");
    lines.Raw("SUMMARY:Alarm notification");
    lines.Raw(LowerAscii(TextOf(reminder.Method)) == "email" ? "ACTION:EMAIL" : "ACTION:DISPLAY");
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
  for (std::string_view line : kCalendarHead)
    lines.Raw(line);
  lines.Raw("BEGIN:VEVENT");
  WriteStartAndEnd(lines, event);
  WriteRecurrence(lines, event);

  if (const auto updated = ReadInstant(event.UpdatedRaw)) {
    const std::string stamp = ICalendarTime::UtcDigits(updated->UtcDateTime);
    lines.Property("LAST-MODIFIED", stamp);
    lines.Property("DTSTAMP", stamp);
  } else {
    lines.Property("DTSTAMP", ICalendarTime::UtcDigits(now()));
  }
  lines.Property("UID", !TextOf(event.ICalUID).empty() ? TextOf(event.ICalUID) : TextOf(event.Id));
  if (const auto created = ReadInstant(event.CreatedRaw))
    lines.Property("CREATED", ICalendarTime::UtcDigits(created->UtcDateTime));

  lines.Property("DESCRIPTION", Escape(event.Description) + ConferenceBlock(event));
  lines.Property("LOCATION", Escape(event.Location));
  lines.Property("SEQUENCE", std::to_string(event.Sequence.value_or(0)));
  lines.Property("STATUS", UpperAscii(TextOf(event.Status)));
  lines.Property("SUMMARY", Escape(event.Summary));
  lines.Property("TRANSP", !TextOf(event.Transparency).empty() ? UpperAscii(*event.Transparency)
                                                               : std::string("OPAQUE"));
  if (event.Creator && !TextOf(event.Creator->Email).empty())
    lines.Property("ORGANIZER", "mailto:" + *event.Creator->Email);
  WriteAttachments(lines, event);
  WriteReminders(lines, event);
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
