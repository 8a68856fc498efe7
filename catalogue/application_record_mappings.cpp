#include "catalogue/record_mappings.h"

// Stand-in until the records of this group are written.
namespace catalogue::record_mappings {

void RegisterBackupTeamFile(docdb::BsonMapper&) {}
void RegisterBackupFileSnapshot(docdb::BsonMapper&) {}
void RegisterTeamSnapshotLog(docdb::BsonMapper&) {}
void RegisterCalendarEventData(docdb::BsonMapper&) {}
void RegisterSnapshotCalendarEvent(docdb::BsonMapper&) {}
void RegisterSnapshotCalendarList(docdb::BsonMapper&) {}
void RegisterContactData(docdb::BsonMapper&) {}
void RegisterSnapshotContact(docdb::BsonMapper&) {}
void RegisterSnapshotContactGroup(docdb::BsonMapper&) {}
void RegisterBackupFile(docdb::BsonMapper&) {}
void RegisterBackupGmailLabel(docdb::BsonMapper&) {}
void RegisterBackupGmailMessage(docdb::BsonMapper&) {}
void RegisterBackupGmailThread(docdb::BsonMapper&) {}
void RegisterSnapshotLog(docdb::BsonMapper&) {}
void RegisterTaskData(docdb::BsonMapper&) {}
void RegisterSnapshotTaskList(docdb::BsonMapper&) {}
void RegisterSnapshotTasks(docdb::BsonMapper&) {}

}  // namespace catalogue::record_mappings
