#include "backup/task4_calendar.h"

#include "backup/calendar_snapshot_entries.h"
#include "catalogue/db_user_calandar_snapshot.h"
#include "catalogue/db_user_calandars.h"
#include "google/calendar_types.h"
#include "google/google_calendar_api.h"
#include "records/calendar_event.h"

namespace backup {
namespace {

const SnapshotAppTexts kCalendarTexts = {
    .App = google::GOOGLE_APP::CALENDARS,
    .DataLabel = "Calendar database",
    .SnapshotLabel = "Calendar snapshot",
    .LogLabel = "Calendar snapshot log",
    .StartLine = "Backing up Google Calendar...",
    .EmptyListLine = "No calendar list retrived",
    .CountLine = " calendar(s) to be backed up",
    .ContainersSavedLine = " calendar(s) saved to snapshot",
    .ContainersSavedAtDebug = false,
    .ContainerWriteFailed = "Save calendar list failed: ",
    .ContainerWriteFallback = "",
    .ClosingLine = "Google Calendar backed up: ",
    .UploadLine = "Uploading database files to storage",
    .FailedSyncLine = "Backup failed, deleting snapshot database: ",
    .CancelLineOnFailedSync = true,
    .NoSnapshotName = "unknown",
    .CompletionAfterFailedOpen = false,
    .LogSavedLine = "Snapshot log saved:  #",
    .LogSavedOutcome = true,
    .LogSaveError = "Error saving snapshot log: ",
    .OpenError = "Error opening databases: ",
    .LogsCommonErrorFirst = false,
};

}  // namespace

Task4Calendar::Task4Calendar(std::shared_ptr<catalogue::DBDomainBackup> db_backup,
                             BackupTask backuptask, const std::string& user_email,
                             std::shared_ptr<google::Clock> clock)
    : SnapshotAppTask(kCalendarTexts) {
  Account = user_email;
  InitTask(std::move(db_backup), std::move(backuptask));
  SetClock(clock);
  CalendarApi = std::make_unique<google::GoogleCalendarApi>();
  FillApi(*CalendarApi, google::GOOGLE_APP::CALENDARS);
  CalendarApi->Service = CalendarApi->GetCalendarService(CalendarApi->GetCredential());
}

Task4Calendar::~Task4Calendar() = default;

void Task4Calendar::ReleaseApi() {
  CalendarApi.reset();
}

std::unique_ptr<catalogue::DBUserBase> Task4Calendar::MakeDataDb() {
  return std::make_unique<catalogue::DBUserCalandars>(IndexDBPath, TaskInfo.DomainName,
                                                      TaskInfo.UserId, DBPassword);
}

std::unique_ptr<catalogue::DBUserBase> Task4Calendar::MakeSnapshotDb(int32_t number) {
  return std::make_unique<catalogue::DBUserCalandarSnapshot>(IndexDBPath, TaskInfo.DomainName,
                                                             TaskInfo.UserId, DBPassword, number);
}

size_t Task4Calendar::ListContainers() {
  calendars_ = CalendarApi->GetCalendarsAsync(CancelToken);
  return calendars_.size();
}

int32_t Task4Calendar::SaveContainers() {
  return static_cast<catalogue::DBUserCalandarSnapshot&>(SnapshotDb()).SaveCalendarList(calendars_);
}

bool Task4Calendar::SyncEntries() {
  auto& snapshot = static_cast<catalogue::DBUserCalandarSnapshot&>(SnapshotDb());
  auto& data = static_cast<catalogue::DBUserCalandars&>(DataDb());
  ThrowIfCancelled();
  for (const auto& calendar : calendars_) {
    ThrowIfCancelled();
    std::string id = calendar.Id.value_or(std::string());
    std::string summary = calendar.Summary.value_or(std::string());
    std::vector<records::CalendarEvent> events = CalendarApi->GetEventsAsync(calendar, CancelToken);
    if (events.empty())
      LogDebug(summary + ": No events");
    else
      LogTrace(summary + ": " + std::to_string(events.size()) + " event(s)");
    ThrowIfCancelled();
    // An empty list empties the calendar's entries: its events are gone at Google.
    auto entries = EventsToSnapshot(id, events, ConversionLines());
    int32_t changes = snapshot.SaveEventsToSnapshot(id, entries);
    if (changes < 0) {
      PushErrorHistoryItem("Save calendar snapshot events failed: " + snapshot.LastErrorMsg(),
                           ErrorLevel::Task);
      continue;
    }
    RecordSnapshotChanges(changes, " event(s) saved to snapshot");
    if (events.empty())
      continue;
    int32_t stored = data.SaveEventsData(id, events);
    if (stored < 0)
      PushErrorHistoryItem("Save calendar events failed: " + data.LastErrorMsg(), ErrorLevel::Task);
    else
      RecordNewVersions(stored, " event(s) saved");
  }
  return true;
}

}  // namespace backup
