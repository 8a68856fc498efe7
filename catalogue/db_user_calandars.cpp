/*
 * Stores versions of a user's calendar events as JSON rows and finds or deletes them by a key
 * joined from calendar id, event id and version. SaveEventsData only adds rows: a changed event
 * has another version text, hence another key, and its older rows stay until DeleteHistoryData
 * removes them. Lookups and deletion both find their rows through RowsWithKeys. Failures become
 * default answers, except in DeleteHistoryData, which throws them on.
 */
#include "catalogue/db_user_calandars.h"

#include <stdexcept>

#include "catalogue/catalogue_time.h"
#include "catalogue/keyed_rows.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"
#include "records/calendar_event.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"

namespace catalogue {
namespace {

// Both expressions must join the same fields in the same order as the index in InitDatabaseEx;
// otherwise the check before an insert and the index would disagree on what a duplicate is.
constexpr ConstantText kCalStoreKeyEquals = "$.ParentId + $.Id + $.Etag = @0";
constexpr ConstantText kCalStoreKeyIn = "$.ParentId + $.Id + $.Etag IN @0";

bool CalStoreHasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

DBUserCalandars::DBUserCalandars(std::string root_path, const std::string& domain,
                                 const std::string& user_id, std::string password)
    : DBUserBase(std::move(root_path), domain, user_id, std::move(password),
                 RarOzurid_DB_TYPE::USER_CALENDAR) {}

bool DBUserCalandars::InitDatabaseEx() {
  try {
    events_.emplace(Database->GetCollection<CalendarEventData>());
    // Unique, so the engine itself refuses a second row for the same version, even if the check in
    // SaveEventsData were passed by.
    events_->EnsureIndex("EventAndTasks_index",
                         docdb::BsonExpression::Create("$.ParentId + $.Id + $.Etag"), true);
    return true;
  } catch (const std::exception& e) {
    LogOnly(e);
    return false;
  }
}

// The reference stays valid only until the collection is disposed or bound again.
docdb::ZoltCollection<CalendarEventData>& DBUserCalandars::Events() {
  if (!events_)
    throw std::logic_error("The calendar event store is not open: " + DBFilePath());
  return *events_;
}

int32_t DBUserCalandars::SaveEventsData(const std::string& calendar_id,
                                        std::vector<records::CalendarEvent>& events) {
  if (events.empty())
    return 0;
  try {
    Events();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      const records::JsonTypeInfo& info =
          records::GoogleBackupJson::GetTypeInfo<records::CalendarEvent>();
      int32_t stored = 0;
      for (records::CalendarEvent& event : events) {
        // Cleared before serializing, so the stored JSON lacks these fields. A rollback does not
        // bring them back in the caller's events.
        event.HtmlLink.reset();
        event.ICalUID.reset();
        event.HangoutLink.reset();
        CalendarEventData row;
        row.ParentId = calendar_id;
        row.Id = event.Id;
        // An empty ETag counts as missing. Calendar c1, event e7 and updated text u1 then give the
        // key c1e7u1.
        row.Etag = CalStoreHasText(event.ETag) ? event.ETag : event.UpdatedRaw;
        row.Data = records::JsonSerializer::Serialize(event, info);
        row.BackupAt = ToStoredDateTime(host::DateTime::Now());
        const std::string summary = event.Summary.value_or(std::string());
        // The engine's match, as the unique index compares: a key it would refuse exists.
        if (Events().Exists(docdb::BsonExpression::Create(
                kCalStoreKeyEquals.Str(), {docdb::BsonValue(row.UniqueIndexed())}))) {
          // A version already stored is left as it is and not counted: three events, one of them
          // stored before, give 2.
          Logger->trace("\t\t{}: Event exists", summary);
          continue;
        }
        const docdb::BsonValue id = Events().Insert(row);
        // IsNumber is tested first, so AsInt32 is asked only of a number; an insert without a
        // positive id is not counted.
        if (!id.IsNumber() || id.AsInt32() < 1)
          continue;
        Logger->trace("\t\t{}: Event inserted", summary);
        ++stored;
      }
      return stored;
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("SaveEvents: {}", host::RuvUtilities::ToLogSummary(events));
    return -1;
  }
}

// The unique index allows one row for a key at most, so the front row is the whole answer.
std::optional<CalendarEventData> DBUserCalandars::GetEventData(const std::string& key) {
  try {
    std::vector<CalendarEventData> rows = RowsWithKeys(Events(), kCalStoreKeyIn, {key});
    if (rows.empty())
      return std::nullopt;
    return std::move(rows.front());
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("GetEventData: id = {}", key);
    return std::nullopt;
  }
}

// A failure gives an empty list and sets the last error message, which sets it apart from keys
// that match nothing.
std::vector<CalendarEventData> DBUserCalandars::GetEventJsonDatas(
    const std::vector<std::string>& keys) {
  try {
    return RowsWithKeys(Events(), kCalStoreKeyIn, keys);
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    return {};
  }
}

// Finds and deletes the rows within one transaction. Keys without a row do not add to the count.
int32_t DBUserCalandars::DeleteHistoryData(const std::vector<std::string>& keys) {
  try {
    Events();  // refuses a closed file before a transaction is begun
    return InTransaction(
        [&] { return DeleteRowsByUid(Events(), RowsWithKeys(Events(), kCalStoreKeyIn, keys)); });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("DeleteHistoryData: {}", host::RuvUtilities::ToLogSummary(keys));
    // Passes on the original exception with its type, so callers must be ready to catch it.
    throw;
  }
}

}  // namespace catalogue
