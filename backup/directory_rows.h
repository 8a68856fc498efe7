#pragma once
// The catalogue's unit and user rows made from the directory's records: the members Google
// gives, every catalogue-only member at its default (no unit or user marked for backup). The
// directory synchronisation and the setup wizard share them.
#include "catalogue/backup_user.h"
#include "catalogue/backup_user_org_unit.h"
#include "google/directory_helper.h"

namespace backup {

catalogue::BackupUserOrgUnit DirectoryUnitRow(const google::DirectoryOrgUnit& unit);
catalogue::BackupUser DirectoryUserRow(const google::DirectoryUser& user);

}  // namespace backup
