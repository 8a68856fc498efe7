#pragma once
// One registration of a stored record type with the mapper each: its factory and its members in
// stored order. DovuRoAotMappings::Register calls them in the order the stored files rely on.
#include "docdb/client/bson_mapper.h"

namespace catalogue::record_mappings {

// Root files, the domain directory and console accounts (root_record_mappings.cpp).
void RegisterDomainInfo(docdb::BsonMapper& mapper);
void RegisterDriveFilter(docdb::BsonMapper& mapper);
void RegisterLocalIndexFile(docdb::BsonMapper& mapper);
void RegisterSystemUser(docdb::BsonMapper& mapper);
void RegisterBackupSharedDrive(docdb::BsonMapper& mapper);
void RegisterBackupUserSharedDrive(docdb::BsonMapper& mapper);
void RegisterBackupUser(docdb::BsonMapper& mapper);
void RegisterBackupUserOrgUnit(docdb::BsonMapper& mapper);

// Backup history and restore jobs (history_record_mappings.cpp).
void RegisterRestoreFrom(docdb::BsonMapper& mapper);
void RegisterRestoreTo(docdb::BsonMapper& mapper);
void RegisterRestoreSelection(docdb::BsonMapper& mapper);
void RegisterRestoreTask(docdb::BsonMapper& mapper);
void RegisterBackupHistoryDetail(docdb::BsonMapper& mapper);
void RegisterBackupHistoryDomain(docdb::BsonMapper& mapper);
void RegisterBackupHistoryError(docdb::BsonMapper& mapper);
void RegisterRestoreJobDomain(docdb::BsonMapper& mapper);
void RegisterRestoreLog(docdb::BsonMapper& mapper);

// Application items, snapshots and snapshot logs (application_record_mappings.cpp).
void RegisterBackupTeamFile(docdb::BsonMapper& mapper);
void RegisterBackupFileSnapshot(docdb::BsonMapper& mapper);
void RegisterTeamSnapshotLog(docdb::BsonMapper& mapper);
void RegisterCalendarEventData(docdb::BsonMapper& mapper);
void RegisterSnapshotCalendarEvent(docdb::BsonMapper& mapper);
void RegisterSnapshotCalendarList(docdb::BsonMapper& mapper);
void RegisterContactData(docdb::BsonMapper& mapper);
void RegisterSnapshotContact(docdb::BsonMapper& mapper);
void RegisterSnapshotContactGroup(docdb::BsonMapper& mapper);
void RegisterBackupFile(docdb::BsonMapper& mapper);
void RegisterBackupGmailLabel(docdb::BsonMapper& mapper);
void RegisterBackupGmailMessage(docdb::BsonMapper& mapper);
void RegisterBackupGmailThread(docdb::BsonMapper& mapper);
void RegisterSnapshotLog(docdb::BsonMapper& mapper);
void RegisterTaskData(docdb::BsonMapper& mapper);
void RegisterSnapshotTaskList(docdb::BsonMapper& mapper);
void RegisterSnapshotTasks(docdb::BsonMapper& mapper);

}  // namespace catalogue::record_mappings
