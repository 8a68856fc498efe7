#include "records/calendar_event.h"

#include "records/type_table.h"

namespace records {

CalendarEvent::CalendarEvent(const CalendarEvent&) = default;
CalendarEvent::CalendarEvent(CalendarEvent&&) noexcept = default;
CalendarEvent& CalendarEvent::operator=(CalendarEvent&&) noexcept = default;
CalendarEvent::~CalendarEvent() = default;

namespace {

void EventDateTimePropInit(RecordBuilder<EventDateTime>& b) {
  b.Add<&EventDateTime::Date>("Date");
  b.Add<&EventDateTime::DateTimeRaw>("DateTimeRaw");
  b.Add("DateTime", &EventDateTime::DateTime, &EventDateTime::SetDateTime);
  b.Add("DateTimeDateTimeOffset", &EventDateTime::DateTimeDateTimeOffset,
        &EventDateTime::SetDateTimeDateTimeOffset);
  b.Add<&EventDateTime::TimeZone>("TimeZone");
  b.Add<&EventDateTime::ETag>("ETag");
}

void CreatorDataPropInit(RecordBuilder<CreatorData>& b) {
  b.Add<&CreatorData::DisplayName>("DisplayName");
  b.Add<&CreatorData::Email>("Email");
  b.Add<&CreatorData::Id>("Id");
  b.Add<&CreatorData::Self>("Self");
}

void OrganizerDataPropInit(RecordBuilder<OrganizerData>& b) {
  b.Add<&OrganizerData::DisplayName>("DisplayName");
  b.Add<&OrganizerData::Email>("Email");
  b.Add<&OrganizerData::Id>("Id");
  b.Add<&OrganizerData::Self>("Self");
}

void EventAttendeePropInit(RecordBuilder<EventAttendee>& b) {
  b.Add<&EventAttendee::AdditionalGuests>("AdditionalGuests");
  b.Add<&EventAttendee::AsyncOperation>("AsyncOperation");
  b.Add<&EventAttendee::Comment>("Comment");
  b.Add<&EventAttendee::DisplayName>("DisplayName");
  b.Add<&EventAttendee::Email>("Email");
  b.Add<&EventAttendee::Id>("Id");
  b.Add<&EventAttendee::Optional>("Optional");
  b.Add<&EventAttendee::Organizer>("Organizer");
  b.Add<&EventAttendee::Resource>("Resource");
  b.Add<&EventAttendee::ResponseStatus>("ResponseStatus");
  b.Add<&EventAttendee::Self>("Self");
  b.Add<&EventAttendee::ETag>("ETag");
}

void EventAttachmentPropInit(RecordBuilder<EventAttachment>& b) {
  b.Add<&EventAttachment::FileId>("FileId");
  b.Add<&EventAttachment::FileUrl>("FileUrl");
  b.Add<&EventAttachment::IconLink>("IconLink");
  b.Add<&EventAttachment::MimeType>("MimeType");
  b.Add<&EventAttachment::Title>("Title");
  b.Add<&EventAttachment::ETag>("ETag");
}

void EventReminderPropInit(RecordBuilder<EventReminder>& b) {
  b.Add<&EventReminder::Method>("Method");
  b.Add<&EventReminder::Minutes>("Minutes");
  b.Add<&EventReminder::ETag>("ETag");
}

void RemindersDataPropInit(RecordBuilder<RemindersData>& b) {
  b.Add<&RemindersData::Overrides>("Overrides");
  b.Add<&RemindersData::UseDefault>("UseDefault");
}

void ExtendedPropertiesDataPropInit(RecordBuilder<ExtendedPropertiesData>& b) {
  b.Add<&ExtendedPropertiesData::Private__>("Private__");
  b.Add<&ExtendedPropertiesData::Shared>("Shared");
}

void GadgetDataPropInit(RecordBuilder<GadgetData>& b) {
  b.Add<&GadgetData::Display>("Display");
  b.Add<&GadgetData::Height>("Height");
  b.Add<&GadgetData::IconLink>("IconLink");
  b.Add<&GadgetData::Link>("Link");
  b.Add<&GadgetData::Preferences>("Preferences");
  b.Add<&GadgetData::Title>("Title");
  b.Add<&GadgetData::Type>("Type");
  b.Add<&GadgetData::Width>("Width");
}

void SourceDataPropInit(RecordBuilder<SourceData>& b) {
  b.Add<&SourceData::Title>("Title");
  b.Add<&SourceData::Url>("Url");
}

void EventBirthdayPropertiesPropInit(RecordBuilder<EventBirthdayProperties>& b) {
  b.Add<&EventBirthdayProperties::Contact>("Contact");
  b.Add<&EventBirthdayProperties::CustomTypeName>("CustomTypeName");
  b.Add<&EventBirthdayProperties::Type>("Type");
  b.Add<&EventBirthdayProperties::ETag>("ETag");
}

void EventFocusTimePropertiesPropInit(RecordBuilder<EventFocusTimeProperties>& b) {
  b.Add<&EventFocusTimeProperties::AutoDeclineMode>("AutoDeclineMode");
  b.Add<&EventFocusTimeProperties::ChatStatus>("ChatStatus");
  b.Add<&EventFocusTimeProperties::DeclineMessage>("DeclineMessage");
  b.Add<&EventFocusTimeProperties::ETag>("ETag");
}

void EventOutOfOfficePropertiesPropInit(RecordBuilder<EventOutOfOfficeProperties>& b) {
  b.Add<&EventOutOfOfficeProperties::AutoDeclineMode>("AutoDeclineMode");
  b.Add<&EventOutOfOfficeProperties::DeclineMessage>("DeclineMessage");
  b.Add<&EventOutOfOfficeProperties::ETag>("ETag");
}

void CustomLocationDataPropInit(RecordBuilder<CustomLocationData>& b) {
  b.Add<&CustomLocationData::Label>("Label");
}

void OfficeLocationDataPropInit(RecordBuilder<OfficeLocationData>& b) {
  b.Add<&OfficeLocationData::BuildingId>("BuildingId");
  b.Add<&OfficeLocationData::DeskId>("DeskId");
  b.Add<&OfficeLocationData::FloorId>("FloorId");
  b.Add<&OfficeLocationData::FloorSectionId>("FloorSectionId");
  b.Add<&OfficeLocationData::Label>("Label");
}

void EventWorkingLocationPropertiesPropInit(RecordBuilder<EventWorkingLocationProperties>& b) {
  b.Add<&EventWorkingLocationProperties::CustomLocation>("CustomLocation");
  b.Add<&EventWorkingLocationProperties::HomeOffice>("HomeOffice");
  b.Add<&EventWorkingLocationProperties::OfficeLocation>("OfficeLocation");
  b.Add<&EventWorkingLocationProperties::Type>("Type");
  b.Add<&EventWorkingLocationProperties::ETag>("ETag");
}

void CalendarEventPropInit(RecordBuilder<CalendarEvent>& b) {
  b.Add<&CalendarEvent::AnyoneCanAddSelf>("AnyoneCanAddSelf");
  b.Add<&CalendarEvent::Attachments>("Attachments");
  b.Add<&CalendarEvent::Attendees>("Attendees");
  b.Add<&CalendarEvent::AttendeesOmitted>("AttendeesOmitted");
  b.Add<&CalendarEvent::BirthdayProperties>("BirthdayProperties");
  b.Add<&CalendarEvent::ColorId>("ColorId");
  b.Add<&CalendarEvent::ConferenceData>("ConferenceData");
  b.Add<&CalendarEvent::CreatedRaw>("CreatedRaw");
  b.Add("Created", &CalendarEvent::Created, &CalendarEvent::SetCreated);
  b.Add("CreatedDateTimeOffset", &CalendarEvent::CreatedDateTimeOffset,
        &CalendarEvent::SetCreatedDateTimeOffset);
  b.Add<&CalendarEvent::Creator>("Creator");
  b.Add<&CalendarEvent::Description>("Description");
  b.Add<&CalendarEvent::End>("End");
  b.Add<&CalendarEvent::EndTimeUnspecified>("EndTimeUnspecified");
  b.Add<&CalendarEvent::ETag>("ETag");
  b.Add<&CalendarEvent::EventLabelId>("EventLabelId");
  b.Add<&CalendarEvent::EventType>("EventType");
  b.Add<&CalendarEvent::ExtendedProperties>("ExtendedProperties");
  b.Add<&CalendarEvent::FocusTimeProperties>("FocusTimeProperties");
  b.Add<&CalendarEvent::Gadget>("Gadget");
  b.Add<&CalendarEvent::GuestsCanInviteOthers>("GuestsCanInviteOthers");
  b.Add<&CalendarEvent::GuestsCanModify>("GuestsCanModify");
  b.Add<&CalendarEvent::GuestsCanSeeOtherGuests>("GuestsCanSeeOtherGuests");
  b.Add<&CalendarEvent::HangoutLink>("HangoutLink");
  b.Add<&CalendarEvent::HtmlLink>("HtmlLink");
  b.Add<&CalendarEvent::ICalUID>("ICalUID");
  b.Add<&CalendarEvent::Id>("Id");
  b.Add<&CalendarEvent::Kind>("Kind");
  b.Add<&CalendarEvent::Location>("Location");
  b.Add<&CalendarEvent::Locked>("Locked");
  b.Add<&CalendarEvent::Organizer>("Organizer");
  b.Add<&CalendarEvent::OriginalStartTime>("OriginalStartTime");
  b.Add<&CalendarEvent::OutOfOfficeProperties>("OutOfOfficeProperties");
  b.Add<&CalendarEvent::PrivateCopy>("PrivateCopy");
  b.Add<&CalendarEvent::Recurrence>("Recurrence");
  b.Add<&CalendarEvent::RecurringEventId>("RecurringEventId");
  b.Add<&CalendarEvent::Reminders>("Reminders");
  b.Add<&CalendarEvent::Sequence>("Sequence");
  b.Add<&CalendarEvent::Source>("Source");
  b.Add<&CalendarEvent::Start>("Start");
  b.Add<&CalendarEvent::Status>("Status");
  b.Add<&CalendarEvent::Summary>("Summary");
  b.Add<&CalendarEvent::Transparency>("Transparency");
  b.Add<&CalendarEvent::UpdatedRaw>("UpdatedRaw");
  b.Add("Updated", &CalendarEvent::Updated, &CalendarEvent::SetUpdated);
  b.Add("UpdatedDateTimeOffset", &CalendarEvent::UpdatedDateTimeOffset,
        &CalendarEvent::SetUpdatedDateTimeOffset);
  b.Add<&CalendarEvent::Visibility>("Visibility");
  b.Add<&CalendarEvent::WorkingLocationProperties>("WorkingLocationProperties");
}

}  // namespace

void AddCalendarEventTypes(TypeTable& table) {
  table.AddRecord<&EventDateTimePropInit>("EventDateTime");
  table.AddRecord<&CreatorDataPropInit>("CreatorData");
  table.AddRecord<&OrganizerDataPropInit>("OrganizerData");
  table.AddRecord<&EventAttendeePropInit>("EventAttendee");
  table.AddRecord<&EventAttachmentPropInit>("EventAttachment");
  table.AddRecord<&EventReminderPropInit>("EventReminder");
  table.AddRecord<&RemindersDataPropInit>("RemindersData");
  table.AddRecord<&ExtendedPropertiesDataPropInit>("ExtendedPropertiesData");
  table.AddRecord<&GadgetDataPropInit>("GadgetData");
  table.AddRecord<&SourceDataPropInit>("SourceData");
  table.AddRecord<&EventBirthdayPropertiesPropInit>("EventBirthdayProperties");
  table.AddRecord<&EventFocusTimePropertiesPropInit>("EventFocusTimeProperties");
  table.AddRecord<&EventOutOfOfficePropertiesPropInit>("EventOutOfOfficeProperties");
  table.AddRecord<&CustomLocationDataPropInit>("CustomLocationData");
  table.AddRecord<&OfficeLocationDataPropInit>("OfficeLocationData");
  table.AddRecord<&EventWorkingLocationPropertiesPropInit>("EventWorkingLocationProperties");
  table.AddRecord<&CalendarEventPropInit>("CalendarEvent");
  table.AddList<EventAttendee>("EventAttendee");
  table.AddList<EventAttachment>("EventAttachment");
  table.AddList<EventReminder>("EventReminder");
}

}  // namespace records
