#pragma once
// Restores chosen events of a user's calendar snapshot as new events of one new calendar of
// the target user, named by the task's target folder name, 50 events to a batch. An event
// carries its stored members that Google accepts on insert, as a default or working-location
// event, and gets a new id and iCalendar UID.
#include <string>
#include <vector>

#include "google/calendar_types.h"
#include "google/google_calendar_api.h"
#include "records/calendar_event.h"
#include "restore/restore_frame.h"

namespace restore {

class Restore4Calendar : public RestoreFrame {
 public:
  Restore4Calendar(catalogue::DBDomainRestore& db, catalogue::DomainInfo domain,
                   catalogue::BackupUser user, catalogue::RestoreJobDomain& task);

  // The event to insert for a stored event text; "Could not load json data" when the text
  // holds no event.
  records::CalendarEvent PrepairEvent(const std::string& stored_json) const;

 protected:
  std::vector<catalogue::RestoreLog> CollectRows() override;
  std::string CreateContainer() override;
  void RestoreItems() override;
  std::vector<ContainerItem> ListContainer(const std::string& calendar_id) override;
  std::string RowFingerprint(const catalogue::RestoreLog& row) override;

 private:
  google::GoogleCalendarApi calendar_api_;
  google::Calendar calendar_;
};

}  // namespace restore
