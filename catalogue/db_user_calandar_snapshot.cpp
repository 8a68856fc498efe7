/*
 * Brings one snapshot's stored calendars and events into line with lists handed in, and reads them
 * back for paging and restore. InitDatabaseEx binds both collections to the open database; the
 * other methods reach them through Calendars() and Events(), which throw while nothing is bound.
 * Both savers give WriteSnapshotRows the stored rows, the new rows, a key function and a change
 * test, then delete what it reports as gone, within one InTransaction call. A failure ends as a
 * logged message and a default answer, so callers judge by return values, not exceptions.
 */
#include "catalogue/db_user_calandar_snapshot.h"

#include <algorithm>
#include <stdexcept>

#include "catalogue/catalogue_time.h"
#include "catalogue/keyed_rows.h"
#include "catalogue/restore_selection_rows.h"
#include "catalogue/snapshot_row_sync.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonValue;
using docdb::Query;

// Absent and empty text count alike as no filter.
bool CalSnapHasText(const OptionalText& text) {
  return text && !text->empty();
}

// Makes absent text equal to empty text in keys and change tests: a Summary going from absent to
// empty is no change.
std::string CalSnapText(const OptionalText& text) {
  return text.value_or(std::string());
}

// The parts are joined without a separator, in the same order as in the event store's index:
// ParentId c1, Id e7 and Etag x give c1e7x. Changing the order here would stop restore keys from
// matching.
constexpr ConstantText kCalSnapKeyIn = "$.ParentId + $.Id + $.Etag IN @0";

}  // namespace

DBUserCalandarSnapshot::DBUserCalandarSnapshot(std::string root_path, const std::string& domain,
                                               const std::string& user_id, std::string password,
                                               int32_t snapshot_number)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_CALENDAR_SNAPSHOT, snapshot_number) {}

// Runs against the open Database; emplace replaces any handle from an earlier opening. False tells
// the caller that the collections or their indexes could not be set up.
bool DBUserCalandarSnapshot::InitDatabaseEx() {
  try {
    calendars_.emplace(Database->GetCollection<SnapshotCalendarList>());
    events_.emplace(Database->GetCollection<SnapshotCalendarEvent>());
    // Unique, since the sync matches calendars by Id and expects one row for each.
    calendars_->EnsureIndex("List_id_index", docdb::BsonExpression::Create("$.Id"), true);
    // Not unique, because many events share one calendar.
    events_->EnsureIndex("Data_parentid_index", docdb::BsonExpression::Create("$.ParentId"), false);
    // Covers Summary, the field that the keyword filter of GetSnapshotEvents tests.
    events_->EnsureIndex("Data_keywords_index", docdb::BsonExpression::Create("$.Summary"), false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

// Emptying both optionals makes later access throw instead of using a handle of a closed database.
void DBUserCalandarSnapshot::DisposeCollections() {
  calendars_.reset();
  events_.reset();
}

// The reference points into the optional, so it must not be held across DisposeCollections or
// another InitDatabaseEx.
docdb::ZoltCollection<SnapshotCalendarList>& DBUserCalandarSnapshot::Calendars() {
  if (!calendars_)
    throw std::logic_error("The calendar snapshot is not open: " + DBFilePath());
  return *calendars_;
}

docdb::ZoltCollection<SnapshotCalendarEvent>& DBUserCalandarSnapshot::Events() {
  if (!events_)
    throw std::logic_error("The calendar snapshot is not open: " + DBFilePath());
  return *events_;
}

// An empty list returns 0 before anything is opened or compared, so it removes no calendar.
// SaveEventsToSnapshot differs: there an empty list deletes the calendar's events.
int32_t DBUserCalandarSnapshot::SaveCalendarList(
    const std::vector<google::CalendarListEntry>& calendars) {
  if (calendars.empty())
    return 0;
  try {
    Calendars();  // refuses a closed file before a transaction is begun
    // Said once the removals are committed, never for a rolled-back one.
    std::vector<std::string> removals;
    const int32_t changed = InTransaction([&] {
      std::vector<SnapshotCalendarList> rows;
      for (const google::CalendarListEntry& calendar : calendars) {
        SnapshotCalendarList row;
        row.Id = calendar.Id;
        row.Summary = calendar.Summary;
        // The stamp is new on each call but is left out of the change test below, so it does not
        // by itself cause a rewrite.
        row.Updated = ToStoredDateTime(host::DateTime::Now());
        rows.push_back(std::move(row));
      }
      // The stored rows are read to the end before the first write, so no read is still running
      // while rows change.
      std::vector<SnapshotCalendarList> stored;
      for (SnapshotCalendarList& row : Calendars().FindAll())
        stored.push_back(std::move(row));
      SnapshotSyncOutcome<SnapshotCalendarList> outcome = WriteSnapshotRows(
          Calendars(), std::move(stored), rows,
          [](const SnapshotCalendarList& row) { return CalSnapText(row.Id); },
          [](const SnapshotCalendarList& was, const SnapshotCalendarList& now) {
            return CalSnapText(was.Summary) != CalSnapText(now.Summary);
          });
      // Gone calendars are handled in the same transaction as the writes, so a failure while
      // deleting also undoes the inserts and renames.
      return outcome.written +
             DeleteGoneLists(
                 Calendars(), Events(), outcome.gone, removals,
                 [](const SnapshotCalendarList& gone, int32_t events) {
                   return "Deleted " + std::to_string(events) +
                          " event(s) from deleted calendar: " + CalSnapText(gone.Summary);
                 },
                 [](const SnapshotCalendarList& gone) {
                   return "Deleted calendar: " + CalSnapText(gone.Summary);
                 });
    });
    for (const std::string& removal : removals)
      Logger->info("{}", removal);
    return changed;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveCalendarList: {}", host::RuvUtilities::ToLogSummary(calendars));
    return -1;
  }
}

// Sorts in memory by UID, highest first. A failure gives an empty list, just as a snapshot without
// calendars does.
std::vector<SnapshotCalendarList> DBUserCalandarSnapshot::GetCalendars() {
  try {
    std::vector<SnapshotCalendarList> rows;
    for (SnapshotCalendarList& row : Calendars().FindAll())
      rows.push_back(std::move(row));
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const SnapshotCalendarList& a, const SnapshotCalendarList& b) { return a.UID > b.UID; });
    return rows;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

CataloguePage<SnapshotCalendarEvent> DBUserCalandarSnapshot::GetSnapshotEvents(
    const OptionalText& calendar_id, const OptionalText& keyword, int32_t page) {
  CataloguePage<SnapshotCalendarEvent> result;
  try {
    auto query = Events().Query();
    docdb::BsonExpressionPtr in_calendar;
    docdb::BsonExpressionPtr with_keyword;
    if (CalSnapHasText(calendar_id))
      in_calendar = Query::EQ("ParentId", BsonValue(*calendar_id));
    if (CalSnapHasText(keyword))
      with_keyword = Query::Contains("Summary", *keyword);
    // At most one Where is added: both filters joined by And, the only one given, or none, which
    // leaves every event in the result.
    if (in_calendar && with_keyword)
      query.Where(Query::And(in_calendar, with_keyword));
    else if (in_calendar || with_keyword)
      query.Where(in_calendar ? in_calendar : with_keyword);
    // The document id is the UID: the last added first.
    query.OrderByDescending("$._id");
    FillPage(result, query, page, RowsPerPage);
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetSnapshotEvents: parent id = {}; keyword = {};", CalSnapText(calendar_id),
                  CalSnapText(keyword));
  }
  return result;
}

// The checks come before the transaction, so a refused list changes nothing. With a and b stored,
// a list holding a with a new Etag and an unknown c rewrites a, inserts c and deletes b, which
// gives 3.
int32_t DBUserCalandarSnapshot::SaveEventsToSnapshot(const std::string& calendar_id,
                                                     std::vector<SnapshotCalendarEvent>& events) {
  try {
    if (calendar_id.empty())
      throw std::invalid_argument("The events of a snapshot need their calendar's id.");
    // Only this calendar's stored rows are compared, so a foreign event would find no match and be
    // taken for new. An absent ParentId reads as empty and is refused too, as calendar_id is not
    // empty here.
    for (const SnapshotCalendarEvent& event : events) {
      if (CalSnapText(event.ParentId) != calendar_id)
        throw std::invalid_argument("An event of another calendar: " + CalSnapText(event.ParentId));
    }
    Events();  // refuses a closed file before a transaction is begun
    // Written on a copy: the caller's rows take their UIDs only once the transaction committed.
    std::vector<SnapshotCalendarEvent> rows = events;
    const int32_t changed = InTransaction([&] {
      // The stored side is limited to calendar_id, which keeps the events of other calendars out
      // of the gone rows.
      SnapshotSyncOutcome<SnapshotCalendarEvent> outcome = WriteSnapshotRows(
          Events(), SnapshotRowsOfParent(Events(), calendar_id), rows,
          [](const SnapshotCalendarEvent& row) { return CalSnapText(row.Id); },
          [](const SnapshotCalendarEvent& was, const SnapshotCalendarEvent& now) {
            return CalSnapText(was.Etag) != CalSnapText(now.Etag);
          });
      return outcome.written + DeleteRowsByUid(Events(), outcome.gone);
    });
    // Pairs rows by position, so rows must keep the size and order it was copied with.
    for (size_t i = 0; i < rows.size(); ++i)
      events[i].UID = rows[i].UID;
    return changed;
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveEventsToSnapshot: {}", host::RuvUtilities::ToLogSummary(events));
    return -1;
  }
}

// The answer 0 can mean no events or a failure; only the log tells them apart.
int32_t DBUserCalandarSnapshot::GetRestoreEventCount(const TextList& calendar_ids) {
  try {
    if (!calendar_ids || calendar_ids->empty())
      return Events().Count();
    return Events().Count(Query::In("ParentId", KeyedTextValues(*calendar_ids)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreEventCount: {}", host::RuvUtilities::ToLogSummary(calendar_ids));
    return 0;
  }
}

// IsAll takes precedence: Groups and Items are then not looked at. If reading fails midway, the
// rows gathered so far are returned with duplicates still in, and the last error message is set.
std::vector<SnapshotCalendarEvent> DBUserCalandarSnapshot::GetRestoreSnapshotEvent(
    const RestoreSelection& selection) {
  std::vector<SnapshotCalendarEvent> gathered;
  try {
    if (selection.IsAll) {
      for (SnapshotCalendarEvent& row : Events().FindAll())
        gathered.push_back(std::move(row));
    } else {
      GatherGroupsAndItems(Events(), kCalSnapKeyIn, selection, gathered);
    }
    // An event chosen both through its calendar and by its own key would otherwise be restored
    // twice.
    return FirstOfEachKey(std::move(gathered));
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    return gathered;
  }
}

// After a failure the map holds whatever AddDataKeys had entered by then, so it may be incomplete.
std::unordered_map<std::string, std::string> DBUserCalandarSnapshot::GetAllDataKeys() {
  std::unordered_map<std::string, std::string> keys;
  try {
    AddDataKeys(Events(), keys);
  } catch (const std::exception& e) {
    LogKept(e);
  }
  return keys;
}

}  // namespace catalogue
