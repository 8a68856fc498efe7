#include "restore/restorer_factory.h"

#include "restore/restore4_calendar.h"
#include "restore/restore4_contact.h"
#include "restore/restore4_drive.h"
#include "restore/restore4_gmail.h"
#include "restore/restore4_shared_drive.h"
#include "restore/restore4_tasks.h"

namespace restore {
namespace {

// A Drive restorer acts as the target user, or as the domain's administrator in a shared drive.
template <class Restorer>
std::unique_ptr<RestoreBase> MakeDriveRestorer(catalogue::DBDomainRestore& db,
                                               const RestoreTarget& target,
                                               catalogue::RestoreJobDomain& task) {
  if (target.User) {
    const std::string email = target.User->PrimaryEmail.value_or("");
    return std::make_unique<Restorer>(db, target.Domain, email, "user " + email, std::nullopt,
                                      task);
  }
  return std::make_unique<Restorer>(db, target.Domain, target.Domain.AdminEmail.value_or(""),
                                    "Shared Drive " + target.Drive->TeamDriveName.value_or(""),
                                    target.Drive->TeamDriveId.value_or(""), task);
}

}  // namespace

std::unique_ptr<RestoreBase> MakeRestorer(catalogue::DBDomainRestore& db,
                                          const RestoreTarget& target,
                                          catalogue::RestoreJobDomain& task) {
  switch (task.App) {
    case google::GOOGLE_APP::CALENDARS:
      return std::make_unique<Restore4Calendar>(db, target.Domain, *target.User, task);
    case google::GOOGLE_APP::CONTACTS:
      return std::make_unique<Restore4Contact>(db, target.Domain, *target.User, task);
    case google::GOOGLE_APP::GMAIL:
      return std::make_unique<Restore4Gmail>(db, target.Domain, *target.User, task);
    case google::GOOGLE_APP::TASKS:
      return std::make_unique<Restore4Tasks>(db, target.Domain, *target.User, task);
    case google::GOOGLE_APP::DRIVES:
      return MakeDriveRestorer<Restore4Drive>(db, target, task);
    case google::GOOGLE_APP::SHAREDDRIVES:
      return MakeDriveRestorer<Restore4SharedDrive>(db, target, task);
    default:
      return nullptr;
  }
}

}  // namespace restore
