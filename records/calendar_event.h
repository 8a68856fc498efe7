#pragma once
// The stored form of one calendar event version (Calendar API v3 Event) and its nested forms; the
// conference block is in conference_data.h. Date-times are Google's RFC 3339 texts, kept character
// for character; the derived accessors parse them for callers that need a time value. Every member
// may be absent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/conference_data.h"
#include "records/date_time_offset.h"
#include "records/json_element.h"

namespace records {

struct EventDateTime {
  std::optional<std::string> Date;         // the day of an all-day event
  std::optional<std::string> DateTimeRaw;  // stored as "dateTime"
  std::optional<std::string> TimeZone;
  std::optional<std::string> ETag;

  std::optional<records::DateTime> DateTime() const { return DateTimeFromText(DateTimeRaw); }
  void SetDateTime(std::optional<records::DateTime> value) {
    DateTimeRaw = TextFromDateTime(value);
  }
  std::optional<DateTimeOffset> DateTimeDateTimeOffset() const {
    return DateTimeOffsetFromText(DateTimeRaw);
  }
  void SetDateTimeDateTimeOffset(std::optional<DateTimeOffset> value) {
    DateTimeRaw = TextFromDateTimeOffset(value);
  }

  bool operator==(const EventDateTime&) const = default;
};

struct CreatorData {
  std::optional<std::string> DisplayName;
  std::optional<std::string> Email;
  std::optional<std::string> Id;
  std::optional<bool> Self;

  bool operator==(const CreatorData&) const = default;
};

struct OrganizerData {
  std::optional<std::string> DisplayName;
  std::optional<std::string> Email;
  std::optional<std::string> Id;
  std::optional<bool> Self;

  bool operator==(const OrganizerData&) const = default;
};

struct EventAttendee {
  std::optional<int32_t> AdditionalGuests;
  std::optional<std::string> AsyncOperation;
  std::optional<std::string> Comment;
  std::optional<std::string> DisplayName;
  std::optional<std::string> Email;
  std::optional<std::string> Id;
  std::optional<bool> Optional;
  std::optional<bool> Organizer;
  std::optional<bool> Resource;
  std::optional<std::string> ResponseStatus;
  std::optional<bool> Self;
  std::optional<std::string> ETag;

  bool operator==(const EventAttendee&) const = default;
};

struct EventAttachment {
  std::optional<std::string> FileId;
  std::optional<std::string> FileUrl;
  std::optional<std::string> IconLink;
  std::optional<std::string> MimeType;
  std::optional<std::string> Title;
  std::optional<std::string> ETag;

  bool operator==(const EventAttachment&) const = default;
};

struct EventReminder {
  std::optional<std::string> Method;
  std::optional<int32_t> Minutes;
  std::optional<std::string> ETag;

  bool operator==(const EventReminder&) const = default;
};

struct RemindersData {
  std::optional<std::vector<EventReminder>> Overrides;
  std::optional<bool> UseDefault;

  bool operator==(const RemindersData&) const = default;
};

struct ExtendedPropertiesData {
  std::optional<StringMap<std::string>> Private__;  // stored as "private"
  std::optional<StringMap<std::string>> Shared;

  bool operator==(const ExtendedPropertiesData&) const = default;
};

struct GadgetData {
  std::optional<std::string> Display;
  std::optional<int32_t> Height;
  std::optional<std::string> IconLink;
  std::optional<std::string> Link;
  std::optional<StringMap<std::string>> Preferences;
  std::optional<std::string> Title;
  std::optional<std::string> Type;
  std::optional<int32_t> Width;

  bool operator==(const GadgetData&) const = default;
};

struct SourceData {
  std::optional<std::string> Title;
  std::optional<std::string> Url;

  bool operator==(const SourceData&) const = default;
};

struct EventBirthdayProperties {
  std::optional<std::string> Contact;
  std::optional<std::string> CustomTypeName;
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  bool operator==(const EventBirthdayProperties&) const = default;
};

struct EventFocusTimeProperties {
  std::optional<std::string> AutoDeclineMode;
  std::optional<std::string> ChatStatus;
  std::optional<std::string> DeclineMessage;
  std::optional<std::string> ETag;

  bool operator==(const EventFocusTimeProperties&) const = default;
};

struct EventOutOfOfficeProperties {
  std::optional<std::string> AutoDeclineMode;
  std::optional<std::string> DeclineMessage;
  std::optional<std::string> ETag;

  bool operator==(const EventOutOfOfficeProperties&) const = default;
};

struct CustomLocationData {
  std::optional<std::string> Label;

  bool operator==(const CustomLocationData&) const = default;
};

struct OfficeLocationData {
  std::optional<std::string> BuildingId;
  std::optional<std::string> DeskId;
  std::optional<std::string> FloorId;
  std::optional<std::string> FloorSectionId;
  std::optional<std::string> Label;

  bool operator==(const OfficeLocationData&) const = default;
};

struct EventWorkingLocationProperties {
  std::optional<CustomLocationData> CustomLocation;
  std::optional<JsonElement> HomeOffice;  // any JSON value, kept as read
  std::optional<OfficeLocationData> OfficeLocation;
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  bool operator==(const EventWorkingLocationProperties&) const = default;
};

struct CalendarEvent {
  std::optional<bool> AnyoneCanAddSelf;
  std::optional<std::vector<EventAttachment>> Attachments;
  std::optional<std::vector<EventAttendee>> Attendees;
  std::optional<bool> AttendeesOmitted;
  std::optional<EventBirthdayProperties> BirthdayProperties;
  std::optional<std::string> ColorId;
  std::optional<records::ConferenceData> ConferenceData;
  std::optional<std::string> CreatedRaw;  // stored as "created"
  std::optional<CreatorData> Creator;
  std::optional<std::string> Description;
  std::optional<EventDateTime> End;
  std::optional<bool> EndTimeUnspecified;
  std::optional<std::string> ETag;
  std::optional<std::string> EventLabelId;
  std::optional<std::string> EventType;
  std::optional<ExtendedPropertiesData> ExtendedProperties;
  std::optional<EventFocusTimeProperties> FocusTimeProperties;
  std::optional<GadgetData> Gadget;
  std::optional<bool> GuestsCanInviteOthers;
  std::optional<bool> GuestsCanModify;
  std::optional<bool> GuestsCanSeeOtherGuests;
  std::optional<std::string> HangoutLink;
  std::optional<std::string> HtmlLink;
  std::optional<std::string> ICalUID;
  std::optional<std::string> Id;
  std::optional<std::string> Kind;
  std::optional<std::string> Location;
  std::optional<bool> Locked;
  std::optional<OrganizerData> Organizer;
  std::optional<EventDateTime> OriginalStartTime;
  std::optional<EventOutOfOfficeProperties> OutOfOfficeProperties;
  std::optional<bool> PrivateCopy;
  std::optional<std::vector<std::string>> Recurrence;
  std::optional<std::string> RecurringEventId;
  std::optional<RemindersData> Reminders;
  std::optional<int32_t> Sequence;
  std::optional<SourceData> Source;
  std::optional<EventDateTime> Start;
  std::optional<std::string> Status;
  std::optional<std::string> Summary;
  std::optional<std::string> Transparency;
  std::optional<std::string> UpdatedRaw;  // stored as "updated"
  std::optional<std::string> Visibility;
  std::optional<EventWorkingLocationProperties> WorkingLocationProperties;

  std::optional<DateTime> Created() const { return DateTimeFromText(CreatedRaw); }
  void SetCreated(std::optional<DateTime> value) { CreatedRaw = TextFromDateTime(value); }
  std::optional<DateTimeOffset> CreatedDateTimeOffset() const {
    return DateTimeOffsetFromText(CreatedRaw);
  }
  void SetCreatedDateTimeOffset(std::optional<DateTimeOffset> value) {
    CreatedRaw = TextFromDateTimeOffset(value);
  }
  std::optional<DateTime> Updated() const { return DateTimeFromText(UpdatedRaw); }
  void SetUpdated(std::optional<DateTime> value) { UpdatedRaw = TextFromDateTime(value); }
  std::optional<DateTimeOffset> UpdatedDateTimeOffset() const {
    return DateTimeOffsetFromText(UpdatedRaw);
  }
  void SetUpdatedDateTimeOffset(std::optional<DateTimeOffset> value) {
    UpdatedRaw = TextFromDateTimeOffset(value);
  }

  // Out of line: the copies, moves and destruction of its many members are large, and each
  // source that handles the record would otherwise compile them again. No copy assignment: that
  // of its StringMap members does not compile.
  CalendarEvent() = default;
  CalendarEvent(const CalendarEvent&);
  CalendarEvent(CalendarEvent&&) noexcept;
  CalendarEvent& operator=(CalendarEvent&&) noexcept;
  ~CalendarEvent();

  bool operator==(const CalendarEvent&) const = default;
};

}  // namespace records
