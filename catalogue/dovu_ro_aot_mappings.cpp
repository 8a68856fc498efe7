/*
 * Registers the catalogue's record types with one mapper by calling their registration functions
 * in a fixed order, which matters because embedding records look up the nested ones.
 */
#include "catalogue/dovu_ro_aot_mappings.h"

#include "catalogue/record_mappings.h"
#include "docdb/document/platform_errors.h"

namespace catalogue {

void DovuRoAotMappings::Register(docdb::BsonMapper* mapper) {
  if (mapper == nullptr)
    throw docdb::ArgumentNullException("mapper");
  using namespace record_mappings;
  // Nothing is caught here, so a registration that throws ends the sequence and the types after it
  // stay unregistered.
  docdb::BsonMapper& m = *mapper;
  // Nested records first: the records that embed them look them up when they register.
  RegisterRestoreFrom(m);
  RegisterRestoreTo(m);
  RegisterRestoreSelection(m);
  RegisterRestoreTask(m);
  // A new record type that others embed belongs above the first of those that embed it; placed
  // lower, it would not be found when they look it up.
  RegisterDomainInfo(m);
  RegisterDriveFilter(m);
  RegisterLocalIndexFile(m);
  RegisterSystemUser(m);
  RegisterBackupHistoryDetail(m);
  RegisterBackupHistoryDomain(m);
  RegisterBackupHistoryError(m);
  RegisterRestoreJobDomain(m);
  RegisterRestoreLog(m);
  RegisterBackupSharedDrive(m);
  RegisterBackupUserSharedDrive(m);
  RegisterBackupUser(m);
  RegisterBackupUserOrgUnit(m);
  RegisterBackupTeamFile(m);
  RegisterBackupFileSnapshot(m);
  RegisterTeamSnapshotLog(m);
  RegisterCalendarEventData(m);
  RegisterSnapshotCalendarEvent(m);
  RegisterSnapshotCalendarList(m);
  RegisterContactData(m);
  RegisterSnapshotContact(m);
  RegisterSnapshotContactGroup(m);
  RegisterBackupFile(m);
  RegisterBackupGmailLabel(m);
  RegisterBackupGmailMessage(m);
  RegisterBackupGmailThread(m);
  RegisterSnapshotLog(m);
  RegisterTaskData(m);
  RegisterSnapshotTaskList(m);
  RegisterSnapshotTasks(m);
}

}  // namespace catalogue
