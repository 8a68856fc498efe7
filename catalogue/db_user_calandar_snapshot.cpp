#include "catalogue/db_user_calandar_snapshot.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "catalogue/calendar_event_keys.h"
#include "catalogue/catalogue_time.h"
#include "catalogue/restore_item_decode.h"
#include "docdb/document/query.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonValue;
using docdb::Query;

bool CalSnapHasText(const OptionalText& text) {
  return text && !text->empty();
}

std::string CalSnapText(const OptionalText& text) {
  return text.value_or(std::string());
}

// Keeps the first row of each key, in the order the keys first occur.
std::vector<SnapshotCalendarEvent> CalSnapFirstOfEachKey(std::vector<SnapshotCalendarEvent> rows) {
  std::unordered_set<std::string> seen;
  std::vector<SnapshotCalendarEvent> kept;
  for (SnapshotCalendarEvent& row : rows) {
    if (seen.insert(row.UniqueIndexed()).second)
      kept.push_back(std::move(row));
  }
  return kept;
}

}  // namespace

DBUserCalandarSnapshot::DBUserCalandarSnapshot(std::string root_path, const std::string& domain,
                                               const std::string& user_id, std::string password,
                                               int32_t snapshot_number)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_CALENDAR_SNAPSHOT, snapshot_number) {}

bool DBUserCalandarSnapshot::InitDatabaseEx() {
  try {
    calendars_.emplace(Database->GetCollection<SnapshotCalendarList>());
    events_.emplace(Database->GetCollection<SnapshotCalendarEvent>());
    calendars_->EnsureIndex("List_id_index", docdb::BsonExpression::Create("$.Id"), true);
    events_->EnsureIndex("Data_parentid_index", docdb::BsonExpression::Create("$.ParentId"), false);
    events_->EnsureIndex("Data_keywords_index", docdb::BsonExpression::Create("$.Summary"), false);
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

void DBUserCalandarSnapshot::DisposeCollections() {
  calendars_.reset();
  events_.reset();
}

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

int32_t DBUserCalandarSnapshot::SaveCalendarList(
    const std::vector<google::CalendarListEntry>& calendars) {
  if (calendars.empty())
    return 0;
  try {
    Calendars();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      std::vector<SnapshotCalendarList> stored;
      for (SnapshotCalendarList& row : Calendars().FindAll())
        stored.push_back(std::move(row));
      std::unordered_set<std::string> listed;
      int32_t changed = 0;
      for (const google::CalendarListEntry& calendar : calendars) {
        const std::string id = CalSnapText(calendar.Id);
        listed.insert(id);
        SnapshotCalendarList row;
        row.Id = calendar.Id;
        row.Summary = calendar.Summary;
        row.Updated = ToStoredDateTime(host::DateTime::Now());
        auto found = std::find_if(stored.begin(), stored.end(), [&](const SnapshotCalendarList& s) {
          return CalSnapText(s.Id) == id;
        });
        if (found == stored.end()) {
          if (Calendars().Insert(row).AsInt32() > 0)
            ++changed;
        } else if (CalSnapText(found->Summary) != CalSnapText(calendar.Summary)) {
          row.UID = found->UID;
          if (Calendars().Update(row))
            ++changed;
        }
      }
      for (const SnapshotCalendarList& row : stored) {
        const std::string id = CalSnapText(row.Id);
        if (listed.contains(id))
          continue;
        const std::string summary = CalSnapText(row.Summary);
        const int32_t events = Events().DeleteMany(Query::EQ("ParentId", BsonValue(id)));
        if (events > 0)
          Logger->info("Deleted {} event(s) from deleted calendar: {}", events, summary);
        if (Calendars().Delete(BsonValue(row.UID))) {
          ++changed;
          Logger->info("Deleted calendar: {}", summary);
        }
      }
      return changed;
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveCalendarList: {}", host::RuvUtilities::ToLogSummary(calendars));
    return -1;
  }
}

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

int32_t DBUserCalandarSnapshot::SaveEventsToSnapshot(const std::string& calendar_id,
                                                     std::vector<SnapshotCalendarEvent>& events) {
  try {
    if (calendar_id.empty())
      throw std::invalid_argument("The events of a snapshot need their calendar's id.");
    for (const SnapshotCalendarEvent& event : events) {
      if (CalSnapText(event.ParentId) != calendar_id)
        throw std::invalid_argument("An event of another calendar: " + CalSnapText(event.ParentId));
    }
    Events();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      // The calendar's stored events by id, the first of an id kept; the engine's match ignores
      // case, the calendar id here does not.
      std::unordered_map<std::string, SnapshotCalendarEvent> stored;
      std::vector<std::string> stored_ids;
      for (SnapshotCalendarEvent& row :
           Events().Find(Query::EQ("ParentId", BsonValue(calendar_id)))) {
        if (CalSnapText(row.ParentId) != calendar_id)
          continue;
        std::string id = CalSnapText(row.Id);
        stored_ids.push_back(id);
        stored.emplace(std::move(id), std::move(row));
      }
      int32_t changed = 0;
      std::unordered_set<std::string> listed;
      for (SnapshotCalendarEvent& event : events) {
        const std::string id = CalSnapText(event.Id);
        listed.insert(id);
        auto found = stored.find(id);
        if (found == stored.end()) {
          event.UID = 0;
          if (Events().Insert(event).AsInt32() > 0)
            ++changed;
        } else if (CalSnapText(found->second.Etag) != CalSnapText(event.Etag)) {
          event.UID = found->second.UID;
          if (Events().Update(event))
            ++changed;
        }
      }
      std::unordered_set<std::string> stale_seen;
      std::vector<OptionalText> stale;
      for (const std::string& id : stored_ids) {
        if (!listed.contains(id) && stale_seen.insert(id).second)
          stale.emplace_back(id);
      }
      if (!stale.empty()) {
        changed += Events().DeleteMany(Query::And(Query::EQ("ParentId", BsonValue(calendar_id)),
                                                  Query::In("Id", CalendarTextArray(stale))));
      }
      return changed;
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveEventsToSnapshot: {}", host::RuvUtilities::ToLogSummary(events));
    return -1;
  }
}

int32_t DBUserCalandarSnapshot::GetRestoreEventCount(const TextList& calendar_ids) {
  try {
    if (!calendar_ids || calendar_ids->empty())
      return Events().Count();
    return Events().Count(Query::In("ParentId", CalendarTextArray(*calendar_ids)));
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetRestoreEventCount: {}", host::RuvUtilities::ToLogSummary(calendar_ids));
    return 0;
  }
}

std::vector<SnapshotCalendarEvent> DBUserCalandarSnapshot::GetRestoreSnapshotEvent(
    const RestoreSelection& selection) {
  std::vector<SnapshotCalendarEvent> gathered;
  try {
    if (selection.IsAll) {
      for (SnapshotCalendarEvent& row : Events().FindAll())
        gathered.push_back(std::move(row));
    } else {
      if (selection.Groups && !selection.Groups->empty()) {
        std::unordered_set<std::string> groups;
        for (const OptionalText& group : *selection.Groups) {
          if (group)
            groups.insert(*group);
        }
        for (SnapshotCalendarEvent& row :
             Events().Find(Query::In("ParentId", CalendarTextArray(*selection.Groups)))) {
          if (groups.contains(CalSnapText(row.ParentId)))
            gathered.push_back(std::move(row));
        }
      }
      if (selection.Items && !selection.Items->empty()) {
        std::vector<std::string> keys;
        for (const OptionalText& item : *selection.Items) {
          if (item)
            keys.push_back(RestoreItemDecode(*item));
        }
        const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
        for (SnapshotCalendarEvent& row : Events().Find(CalendarKeyIn(keys))) {
          if (wanted.contains(row.UniqueIndexed()))
            gathered.push_back(std::move(row));
        }
      }
    }
    return CalSnapFirstOfEachKey(std::move(gathered));
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    return gathered;
  }
}

std::unordered_map<std::string, std::string> DBUserCalandarSnapshot::GetAllDataKeys() {
  std::unordered_map<std::string, std::string> keys;
  try {
    for (const SnapshotCalendarEvent& row : Events().FindAll())
      keys.emplace(row.UniqueIndexed(), std::to_string(row.UID));
  } catch (const std::exception& e) {
    LogKept(e);
  }
  return keys;
}

}  // namespace catalogue
