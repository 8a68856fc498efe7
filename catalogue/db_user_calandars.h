#pragma once
// A user's Calendar event store: domain/user/calendars/calendars.db9, one CalendarEventData row
// per version of every backed-up event, keyed by calendar id + event id + ETag. Every operation
// catches its failures, logs them on "SysLogger" and answers its default; DeleteHistoryData
// passes its failure on after logging. The writes run in one transaction each, rolled back
// before a failure is logged. The file must be open (OpenDB).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/calendar_event_data.h"
#include "catalogue/db_user_base.h"
#include "docdb/client/zolt_collection.h"

namespace records {
struct CalendarEvent;
}

namespace catalogue {

class DBUserCalandars : public DBUserBase {
 public:
  DBUserCalandars(std::string root_path, const std::string& domain, const std::string& user_id,
                  std::string password);
  ~DBUserCalandars() override = default;

  // Stores each event of the calendar whose version (its ETag, else its "updated" text) is not
  // stored yet; the number of new versions, -1 on failure. The events lose their HTML link,
  // iCalendar UID and Hangouts link first, in the caller's objects too.
  int32_t SaveEventsData(const std::string& calendar_id,
                         std::vector<records::CalendarEvent>& events);
  // The version of that key; none when there is none or on failure.
  std::optional<CalendarEventData> GetEventData(const std::string& key);
  // The versions of those keys, in the engine's order; a key without a row adds nothing.
  std::vector<CalendarEventData> GetEventJsonDatas(const std::vector<std::string>& keys);
  // Deletes the versions of those keys in one transaction; the number deleted. A failure is
  // logged and thrown on, with nothing deleted.
  int32_t DeleteHistoryData(const std::vector<std::string>& keys) override;

 protected:
  bool InitDatabaseEx() override;
  void DisposeCollections() override { events_.reset(); }

 private:
  // The open collection; a logic error when the file is not open.
  docdb::ZoltCollection<CalendarEventData>& Events();

  std::optional<docdb::ZoltCollection<CalendarEventData>> events_;
};

}  // namespace catalogue
