#pragma once
// One Calendar snapshot of a user: domain/user/calendars/snapshot_<number>.db9, the user's
// calendars (SnapshotCalendarList) and one SnapshotCalendarEvent per event as it stood at the
// run, whose key names the event's version in the event store. Every operation catches its
// failures, logs them on "SysLogger" and answers its default; the writes run in one transaction
// each, rolled back before a failure is logged. The file must be open (OpenDB).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue_page.h"
#include "catalogue/db_user_base.h"
#include "catalogue/restore_task.h"
#include "catalogue/snapshot_calendar_event.h"
#include "catalogue/snapshot_calendar_list.h"
#include "docdb/client/zolt_collection.h"
#include "google/calendar_types.h"

namespace catalogue {

class DBUserCalandarSnapshot : public DBUserBase {
 public:
  // A snapshot number of 0 names a new snapshot after the current time.
  DBUserCalandarSnapshot(std::string root_path, const std::string& domain,
                         const std::string& user_id, std::string password,
                         int32_t snapshot_number = 0);
  ~DBUserCalandarSnapshot() override = default;

  // Brings the calendars up to date with Google's list, matched by id: renamed ones rewritten,
  // new ones inserted, missing ones deleted with their events. The number of calendar rows
  // inserted, changed or deleted; -1 on failure.
  int32_t SaveCalendarList(const std::vector<google::CalendarListEntry>& calendars);
  // Every calendar, the last added first.
  std::vector<SnapshotCalendarList> GetCalendars();
  // Page `page` (from 1, RowsPerPage rows) of the events of one calendar (every calendar when
  // the id is absent or empty) whose summary holds the keyword (any when absent or empty), the
  // last added first.
  CataloguePage<SnapshotCalendarEvent> GetSnapshotEvents(const OptionalText& calendar_id,
                                                         const OptionalText& keyword, int32_t page);
  // Makes the stored events of `calendar_id` those of the list, matched by id: changed ETags
  // rewritten under their stored UID, new events inserted, events not in the list deleted (all of
  // them for an empty list). Other calendars are never touched; every row must belong to the
  // calendar. Once committed, the rows carry their stored UIDs. The number of rows inserted,
  // changed or deleted; -1 on failure.
  int32_t SaveEventsToSnapshot(const std::string& calendar_id,
                               std::vector<SnapshotCalendarEvent>& events);
  // The number of events in those calendars; of every event when the list is absent or empty.
  int32_t GetRestoreEventCount(const TextList& calendar_ids);
  // The events a restore selection names (everything, whole calendars in Groups, URL-encoded
  // keys in Items), each key once, in the order first met.
  std::vector<SnapshotCalendarEvent> GetRestoreSnapshotEvent(const RestoreSelection& selection);
  // Every event's key with its UID (decimal), the first row of a key kept.
  std::unordered_map<std::string, std::string> GetAllDataKeys() override;

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override;

 private:
  // The open collections; a logic error when the file is not open.
  docdb::ZoltCollection<SnapshotCalendarList>& Calendars();
  docdb::ZoltCollection<SnapshotCalendarEvent>& Events();

  std::optional<docdb::ZoltCollection<SnapshotCalendarList>> calendars_;
  std::optional<docdb::ZoltCollection<SnapshotCalendarEvent>> events_;
};

}  // namespace catalogue
