#pragma once
// The Drive shares of the restorability checker: a user's My Drive (domain/user/drives) and one
// shared drive (domain/teamdrives/<drive>). For every snapshot the log keeps, each file entry has
// a stored version whose data object decodes to the bytes Google held for that version (the
// export for documents, a zip for forms) and whose metadata object reads as a Drive file; no
// data object of a version Google held is left without its metadata object. Run the check after
// a run that listed the drive: the newest snapshot's entries must be at Google's versions.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/backup/restorability_checker.h"

namespace backup_test {

// The checked user's My Drive, Google's view being what the user sees (files shared with the
// user included).
std::unique_ptr<AppRestorability> DriveRestorability();
// The shared drive of that id in the checked user's domain, Google's view being what `member`
// (the account the backup acts as) sees.
std::unique_ptr<AppRestorability> SharedDriveRestorability(std::string drive_id,
                                                           std::string member);

// The file ids of the newest snapshot the log names (folders included), for tests that know
// which items a run keeps; empty when there is no log.
std::set<std::string> NewestDriveSnapshotIds(const CheckedUser& user);
std::set<std::string> NewestSharedDriveSnapshotIds(const CheckedUser& user,
                                                   const std::string& drive_id);

}  // namespace backup_test
