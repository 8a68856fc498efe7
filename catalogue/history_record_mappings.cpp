#include "catalogue/record_mappings.h"

// Stand-in until the records of this group are written.
namespace catalogue::record_mappings {

void RegisterRestoreFrom(docdb::BsonMapper&) {}
void RegisterRestoreTo(docdb::BsonMapper&) {}
void RegisterRestoreSelection(docdb::BsonMapper&) {}
void RegisterRestoreTask(docdb::BsonMapper&) {}
void RegisterBackupHistoryDetail(docdb::BsonMapper&) {}
void RegisterBackupHistoryDomain(docdb::BsonMapper&) {}
void RegisterBackupHistoryError(docdb::BsonMapper&) {}
void RegisterRestoreJobDomain(docdb::BsonMapper&) {}
void RegisterRestoreLog(docdb::BsonMapper&) {}

}  // namespace catalogue::record_mappings
