#include "records/calendar_event.h"

#include "records/type_table.h"

namespace records {
namespace {

void EventDateTimePropInit(RecordBuilder<EventDateTime>& b) {
  b.Add("Date", &EventDateTime::Date);
  b.Add("DateTimeRaw", &EventDateTime::DateTimeRaw);
  b.Add("DateTime", &EventDateTime::DateTime, &EventDateTime::SetDateTime);
  b.Add("DateTimeDateTimeOffset", &EventDateTime::DateTimeDateTimeOffset,
        &EventDateTime::SetDateTimeDateTimeOffset);
  b.Add("TimeZone", &EventDateTime::TimeZone);
  b.Add("ETag", &EventDateTime::ETag);
}

void CreatorDataPropInit(RecordBuilder<CreatorData>& b) {
  b.Add("DisplayName", &CreatorData::DisplayName);
  b.Add("Email", &CreatorData::Email);
  b.Add("Id", &CreatorData::Id);
  b.Add("Self", &CreatorData::Self);
}

void OrganizerDataPropInit(RecordBuilder<OrganizerData>& b) {
  b.Add("DisplayName", &OrganizerData::DisplayName);
  b.Add("Email", &OrganizerData::Email);
  b.Add("Id", &OrganizerData::Id);
  b.Add("Self", &OrganizerData::Self);
}

void EventAttendeePropInit(RecordBuilder<EventAttendee>& b) {
  b.Add("AdditionalGuests", &EventAttendee::AdditionalGuests);
  b.Add("AsyncOperation", &EventAttendee::AsyncOperation);
  b.Add("Comment", &EventAttendee::Comment);
  b.Add("DisplayName", &EventAttendee::DisplayName);
  b.Add("Email", &EventAttendee::Email);
  b.Add("Id", &EventAttendee::Id);
  b.Add("Optional", &EventAttendee::Optional);
  b.Add("Organizer", &EventAttendee::Organizer);
  b.Add("Resource", &EventAttendee::Resource);
  b.Add("ResponseStatus", &EventAttendee::ResponseStatus);
  b.Add("Self", &EventAttendee::Self);
  b.Add("ETag", &EventAttendee::ETag);
}

void EventAttachmentPropInit(RecordBuilder<EventAttachment>& b) {
  b.Add("FileId", &EventAttachment::FileId);
  b.Add("FileUrl", &EventAttachment::FileUrl);
  b.Add("IconLink", &EventAttachment::IconLink);
  b.Add("MimeType", &EventAttachment::MimeType);
  b.Add("Title", &EventAttachment::Title);
  b.Add("ETag", &EventAttachment::ETag);
}

void EventReminderPropInit(RecordBuilder<EventReminder>& b) {
  b.Add("Method", &EventReminder::Method);
  b.Add("Minutes", &EventReminder::Minutes);
  b.Add("ETag", &EventReminder::ETag);
}

void RemindersDataPropInit(RecordBuilder<RemindersData>& b) {
  b.Add("Overrides", &RemindersData::Overrides);
  b.Add("UseDefault", &RemindersData::UseDefault);
}

void ExtendedPropertiesDataPropInit(RecordBuilder<ExtendedPropertiesData>& b) {
  b.Add("Private__", &ExtendedPropertiesData::Private__);
  b.Add("Shared", &ExtendedPropertiesData::Shared);
}

void GadgetDataPropInit(RecordBuilder<GadgetData>& b) {
  b.Add("Display", &GadgetData::Display);
  b.Add("Height", &GadgetData::Height);
  b.Add("IconLink", &GadgetData::IconLink);
  b.Add("Link", &GadgetData::Link);
  b.Add("Preferences", &GadgetData::Preferences);
  b.Add("Title", &GadgetData::Title);
  b.Add("Type", &GadgetData::Type);
  b.Add("Width", &GadgetData::Width);
}

void SourceDataPropInit(RecordBuilder<SourceData>& b) {
  b.Add("Title", &SourceData::Title);
  b.Add("Url", &SourceData::Url);
}

void EventBirthdayPropertiesPropInit(RecordBuilder<EventBirthdayProperties>& b) {
  b.Add("Contact", &EventBirthdayProperties::Contact);
  b.Add("CustomTypeName", &EventBirthdayProperties::CustomTypeName);
  b.Add("Type", &EventBirthdayProperties::Type);
  b.Add("ETag", &EventBirthdayProperties::ETag);
}

void EventFocusTimePropertiesPropInit(RecordBuilder<EventFocusTimeProperties>& b) {
  b.Add("AutoDeclineMode", &EventFocusTimeProperties::AutoDeclineMode);
  b.Add("ChatStatus", &EventFocusTimeProperties::ChatStatus);
  b.Add("DeclineMessage", &EventFocusTimeProperties::DeclineMessage);
  b.Add("ETag", &EventFocusTimeProperties::ETag);
}

void EventOutOfOfficePropertiesPropInit(RecordBuilder<EventOutOfOfficeProperties>& b) {
  b.Add("AutoDeclineMode", &EventOutOfOfficeProperties::AutoDeclineMode);
  b.Add("DeclineMessage", &EventOutOfOfficeProperties::DeclineMessage);
  b.Add("ETag", &EventOutOfOfficeProperties::ETag);
}

void CustomLocationDataPropInit(RecordBuilder<CustomLocationData>& b) {
  b.Add("Label", &CustomLocationData::Label);
}

void OfficeLocationDataPropInit(RecordBuilder<OfficeLocationData>& b) {
  b.Add("BuildingId", &OfficeLocationData::BuildingId);
  b.Add("DeskId", &OfficeLocationData::DeskId);
  b.Add("FloorId", &OfficeLocationData::FloorId);
  b.Add("FloorSectionId", &OfficeLocationData::FloorSectionId);
  b.Add("Label", &OfficeLocationData::Label);
}

void EventWorkingLocationPropertiesPropInit(RecordBuilder<EventWorkingLocationProperties>& b) {
  b.Add("CustomLocation", &EventWorkingLocationProperties::CustomLocation);
  b.Add("HomeOffice", &EventWorkingLocationProperties::HomeOffice);
  b.Add("OfficeLocation", &EventWorkingLocationProperties::OfficeLocation);
  b.Add("Type", &EventWorkingLocationProperties::Type);
  b.Add("ETag", &EventWorkingLocationProperties::ETag);
}

void CalendarEventPropInit(RecordBuilder<CalendarEvent>& b) {
  b.Add("AnyoneCanAddSelf", &CalendarEvent::AnyoneCanAddSelf);
  b.Add("Attachments", &CalendarEvent::Attachments);
  b.Add("Attendees", &CalendarEvent::Attendees);
  b.Add("AttendeesOmitted", &CalendarEvent::AttendeesOmitted);
  b.Add("BirthdayProperties", &CalendarEvent::BirthdayProperties);
  b.Add("ColorId", &CalendarEvent::ColorId);
  b.Add("ConferenceData", &CalendarEvent::ConferenceData);
  b.Add("CreatedRaw", &CalendarEvent::CreatedRaw);
  b.Add("Created", &CalendarEvent::Created, &CalendarEvent::SetCreated);
  b.Add("CreatedDateTimeOffset", &CalendarEvent::CreatedDateTimeOffset,
        &CalendarEvent::SetCreatedDateTimeOffset);
  b.Add("Creator", &CalendarEvent::Creator);
  b.Add("Description", &CalendarEvent::Description);
  b.Add("End", &CalendarEvent::End);
  b.Add("EndTimeUnspecified", &CalendarEvent::EndTimeUnspecified);
  b.Add("ETag", &CalendarEvent::ETag);
  b.Add("EventLabelId", &CalendarEvent::EventLabelId);
  b.Add("EventType", &CalendarEvent::EventType);
  b.Add("ExtendedProperties", &CalendarEvent::ExtendedProperties);
  b.Add("FocusTimeProperties", &CalendarEvent::FocusTimeProperties);
  b.Add("Gadget", &CalendarEvent::Gadget);
  b.Add("GuestsCanInviteOthers", &CalendarEvent::GuestsCanInviteOthers);
  b.Add("GuestsCanModify", &CalendarEvent::GuestsCanModify);
  b.Add("GuestsCanSeeOtherGuests", &CalendarEvent::GuestsCanSeeOtherGuests);
  b.Add("HangoutLink", &CalendarEvent::HangoutLink);
  b.Add("HtmlLink", &CalendarEvent::HtmlLink);
  b.Add("ICalUID", &CalendarEvent::ICalUID);
  b.Add("Id", &CalendarEvent::Id);
  b.Add("Kind", &CalendarEvent::Kind);
  b.Add("Location", &CalendarEvent::Location);
  b.Add("Locked", &CalendarEvent::Locked);
  b.Add("Organizer", &CalendarEvent::Organizer);
  b.Add("OriginalStartTime", &CalendarEvent::OriginalStartTime);
  b.Add("OutOfOfficeProperties", &CalendarEvent::OutOfOfficeProperties);
  b.Add("PrivateCopy", &CalendarEvent::PrivateCopy);
  b.Add("Recurrence", &CalendarEvent::Recurrence);
  b.Add("RecurringEventId", &CalendarEvent::RecurringEventId);
  b.Add("Reminders", &CalendarEvent::Reminders);
  b.Add("Sequence", &CalendarEvent::Sequence);
  b.Add("Source", &CalendarEvent::Source);
  b.Add("Start", &CalendarEvent::Start);
  b.Add("Status", &CalendarEvent::Status);
  b.Add("Summary", &CalendarEvent::Summary);
  b.Add("Transparency", &CalendarEvent::Transparency);
  b.Add("UpdatedRaw", &CalendarEvent::UpdatedRaw);
  b.Add("Updated", &CalendarEvent::Updated, &CalendarEvent::SetUpdated);
  b.Add("UpdatedDateTimeOffset", &CalendarEvent::UpdatedDateTimeOffset,
        &CalendarEvent::SetUpdatedDateTimeOffset);
  b.Add("Visibility", &CalendarEvent::Visibility);
  b.Add("WorkingLocationProperties", &CalendarEvent::WorkingLocationProperties);
}

}  // namespace

void AddCalendarEventTypes(TypeTable& table) {
  table.AddRecord("EventDateTime", &EventDateTimePropInit);
  table.AddRecord("CreatorData", &CreatorDataPropInit);
  table.AddRecord("OrganizerData", &OrganizerDataPropInit);
  table.AddRecord("EventAttendee", &EventAttendeePropInit);
  table.AddRecord("EventAttachment", &EventAttachmentPropInit);
  table.AddRecord("EventReminder", &EventReminderPropInit);
  table.AddRecord("RemindersData", &RemindersDataPropInit);
  table.AddRecord("ExtendedPropertiesData", &ExtendedPropertiesDataPropInit);
  table.AddRecord("GadgetData", &GadgetDataPropInit);
  table.AddRecord("SourceData", &SourceDataPropInit);
  table.AddRecord("EventBirthdayProperties", &EventBirthdayPropertiesPropInit);
  table.AddRecord("EventFocusTimeProperties", &EventFocusTimePropertiesPropInit);
  table.AddRecord("EventOutOfOfficeProperties", &EventOutOfOfficePropertiesPropInit);
  table.AddRecord("CustomLocationData", &CustomLocationDataPropInit);
  table.AddRecord("OfficeLocationData", &OfficeLocationDataPropInit);
  table.AddRecord("EventWorkingLocationProperties", &EventWorkingLocationPropertiesPropInit);
  table.AddRecord("CalendarEvent", &CalendarEventPropInit);
  table.AddList<EventAttendee>("EventAttendee");
  table.AddList<EventAttachment>("EventAttachment");
  table.AddList<EventReminder>("EventReminder");
}

}  // namespace records
