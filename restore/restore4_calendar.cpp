#include "restore/restore4_calendar.h"

#include <stdexcept>

#include "catalogue/db_user_calandar_snapshot.h"
#include "catalogue/db_user_calandars.h"
#include "google/google_api_exception.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "restore/item_fingerprint.h"

namespace restore {
namespace {

constexpr size_t kBatchEvents = 50;

FrameTexts CalendarTexts() {
  FrameTexts texts;
  texts.App = "Calendar";
  texts.StartText = "Restore Google Calendar to ";
  texts.MissingOutcomeText = "Unknown error";
  texts.EmptyOutcomeIsMissing = true;
  return texts;
}

}  // namespace

Restore4Calendar::Restore4Calendar(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                                   catalogue::BackupUser user, catalogue::RestoreJobDomain& task)
    : RestoreFrame(db, std::move(domain), std::move(user), task, CalendarTexts()) {
  PrepareGoogleApi(calendar_api_, google::GOOGLE_APP::CALENDARS, UserEmail(), UserEmail());
  calendar_api_.Service = calendar_api_.GetCalendarService(calendar_api_.GetCredential());
}

std::vector<catalogue::RestoreLog> Restore4Calendar::CollectRows() {
  const std::string domain = From().Domain.value_or("");
  const std::string user = From().UserId.value_or("");
  catalogue::DBUserCalandarSnapshot snapshot(IndexDBPath, domain, user, DBPassword,
                                             Selection().SnapshotId);
  std::vector<catalogue::SnapshotCalendarEvent> entries =
      ReadCatalogue(snapshot, [&](auto& db) { return db.GetRestoreSnapshotEvent(Selection()); });
  ThrowIfCancelled();
  std::vector<catalogue::CalendarEventData> versions;
  if (!entries.empty()) {
    catalogue::DBUserCalandars events(IndexDBPath, domain, user, DBPassword);
    versions =
        ReadCatalogue(events, [&](auto& db) { return db.GetEventJsonDatas(EntryKeys(entries)); });
  }
  ThrowIfCancelled();
  return MatchVersions(entries, versions,
                       [&](const catalogue::SnapshotCalendarEvent& entry,
                           const catalogue::CalendarEventData& version) {
                         catalogue::RestoreLog row = NewRow();
                         row.ItemId = version.Id;
                         row.ItemDesc = entry.Summary;
                         row.SourceKey = version.Data.value_or("");
                         return row;
                       });
}

std::string Restore4Calendar::CreateContainer() {
  calendar_ = calendar_api_.NewCalendarAsync(To().TargetFolderName.value_or(""), CancelToken);
  if (!calendar_.Id || calendar_.Id->empty())
    throw std::runtime_error("Failed to create or access target Calendar");
  return *calendar_.Id;
}

void Restore4Calendar::RestoreItems() {
  RestoreInBatches<records::CalendarEvent>(
      kBatchEvents,
      [&](const catalogue::RestoreLog& row) {
        records::CalendarEvent item = PrepairEvent(row.SourceKey);
        std::string fingerprint = EventFingerprint(WireJson(item));
        return std::pair(std::move(item), std::move(fingerprint));
      },
      [&](const std::vector<records::CalendarEvent>& items, const google::LandedLookup& landed) {
        return calendar_api_.BatchInsertEventsAsync(calendar_, items, CancelToken, landed);
      });
}

records::CalendarEvent Restore4Calendar::PrepairEvent(const std::string& stored_json) const {
  try {
    std::optional<records::CalendarEvent> stored =
        records::JsonSerializer::Deserialize<records::CalendarEvent>(
            stored_json, records::GoogleBackupJson::GetTypeInfo<records::CalendarEvent>());
    if (!stored) {
      LogError("Could not load: " + stored_json);
      throw std::runtime_error("Could not load json data");
    }
    records::CalendarEvent& from = *stored;
    if (from.EventType != "default" && from.EventType != "workingLocation") {
      from.EventType = "default";
      from.OutOfOfficeProperties.reset();
      from.FocusTimeProperties.reset();
    }
    records::CalendarEvent event;
    event.Summary = std::move(from.Summary);
    event.Status = std::move(from.Status);
    event.Start = std::move(from.Start);
    event.End = std::move(from.End);
    event.Reminders = std::move(from.Reminders);
    event.Creator = std::move(from.Creator);
    event.Organizer = std::move(from.Organizer);
    event.ColorId = std::move(from.ColorId);
    event.Visibility = std::move(from.Visibility);
    event.Recurrence = std::move(from.Recurrence);
    event.Sequence = from.Sequence;
    event.Location = std::move(from.Location);
    event.Description = std::move(from.Description);
    event.AnyoneCanAddSelf = from.AnyoneCanAddSelf;
    event.Kind = std::move(from.Kind);
    event.OriginalStartTime = std::move(from.OriginalStartTime);
    event.OutOfOfficeProperties = std::move(from.OutOfOfficeProperties);
    event.PrivateCopy = from.PrivateCopy;
    event.RecurringEventId = std::move(from.RecurringEventId);
    event.Source = std::move(from.Source);
    event.Transparency = std::move(from.Transparency);
    event.Attachments = std::move(from.Attachments);
    event.Attendees = std::move(from.Attendees);
    event.AttendeesOmitted = from.AttendeesOmitted;
    event.ConferenceData = std::move(from.ConferenceData);
    event.EndTimeUnspecified = from.EndTimeUnspecified;
    event.EventType = std::move(from.EventType);
    event.ExtendedProperties = std::move(from.ExtendedProperties);
    event.FocusTimeProperties = std::move(from.FocusTimeProperties);
    event.Gadget = std::move(from.Gadget);
    event.GuestsCanInviteOthers = from.GuestsCanInviteOthers;
    event.GuestsCanModify = from.GuestsCanModify;
    event.GuestsCanSeeOtherGuests = from.GuestsCanSeeOtherGuests;
    event.WorkingLocationProperties = std::move(from.WorkingLocationProperties);
    return event;
  } catch (const std::exception& e) {
    LogTrace(google::FullErrorText(e));
    throw;
  }
}

std::vector<ContainerItem> Restore4Calendar::ListContainer(const std::string& calendar_id) {
  std::vector<ContainerItem> items;
  for (const records::JsonElement& event : calendar_api_.ListEventsAsync(calendar_id, CancelToken))
    items.push_back({EventFingerprint(event), {google::GoogleJson::String(event, "id"), ""}});
  return items;
}

std::string Restore4Calendar::RowFingerprint(const catalogue::RestoreLog& row) {
  return EventFingerprint(WireJson(PrepairEvent(row.SourceKey)));
}

}  // namespace restore
