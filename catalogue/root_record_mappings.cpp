#include "catalogue/record_mappings.h"

// Stand-in until the records of this group are written.
namespace catalogue::record_mappings {

void RegisterDomainInfo(docdb::BsonMapper&) {}
void RegisterDriveFilter(docdb::BsonMapper&) {}
void RegisterLocalIndexFile(docdb::BsonMapper&) {}
void RegisterSystemUser(docdb::BsonMapper&) {}
void RegisterBackupSharedDrive(docdb::BsonMapper&) {}
void RegisterBackupUserSharedDrive(docdb::BsonMapper&) {}
void RegisterBackupUser(docdb::BsonMapper&) {}
void RegisterBackupUserOrgUnit(docdb::BsonMapper&) {}

}  // namespace catalogue::record_mappings
