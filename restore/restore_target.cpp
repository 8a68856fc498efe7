#include "restore/restore_target.h"

#include <stdexcept>

#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "docdb/document/utf8.h"
#include "host/ruv_globals.h"
#include "restore/restore_texts.h"

namespace restore {
namespace {

bool IsDriveApp(google::GOOGLE_APP app) {
  return app == google::GOOGLE_APP::DRIVES || app == google::GOOGLE_APP::SHAREDDRIVES;
}

}  // namespace

RestoreTarget ReadRestoreTarget(const std::string& queue_domain,
                                const catalogue::RestoreJobDomain& task,
                                const std::function<void(const std::string&)>& trace) {
  std::shared_ptr<host::OptionHelper> options = host::RuvGlobals::Options;
  std::shared_ptr<host::StorageOptions> storage = options ? options->StorageOption() : nullptr;
  if (!storage)
    throw std::runtime_error("The storage settings are not loaded");
  if (!task.TaskJson || !task.TaskJson->From || !task.TaskJson->To || !task.TaskJson->Selection)
    throw std::runtime_error(kMissingParameters);
  const catalogue::RestoreFrom& from = *task.TaskJson->From;
  const catalogue::RestoreTo& to = *task.TaskJson->To;
  // Domains fold as the catalogue folds them.
  if (docdb::Utf8::ToLower(from.Domain.value_or("")) != docdb::Utf8::ToLower(queue_domain))
    throw std::runtime_error("The restore source is not a backup of domain " + queue_domain);

  RestoreTarget target;
  trace("Open DBs for restoring: DBDomains");
  {
    catalogue::DBDomains domains(storage->IndexDBPath, storage->EncryptPassword);
    if (!domains.OpenDB())
      throw std::runtime_error(domains.LastErrorMsg());
    std::optional<catalogue::DomainInfo> info = domains.GetDomainInfo(to.Domain.value_or(""));
    domains.CloseDB();
    if (!info)
      throw std::runtime_error("Target domain not found: " + to.Domain.value_or(""));
    target.Domain = std::move(*info);
  }

  const bool to_drive = !to.SharedDriveId.value_or("").empty();
  const bool to_user = !to.UserId.value_or("").empty();
  if (to_drive == to_user)
    throw std::runtime_error("The restore target must name either a user or a shared drive");
  if (to_drive && !IsDriveApp(task.App))
    throw std::runtime_error("Only Drive items can be restored into a shared drive");

  trace("Open DBs for restoring: ToUser");
  const std::string domain = target.Domain.Domain();
  if (to_drive) {
    catalogue::DBDomainTeamdrive drives(storage->IndexDBPath, domain, storage->EncryptPassword);
    if (!drives.OpenDB())
      throw std::runtime_error(drives.LastErrorMsg());
    target.Drive = drives.GetDriveById(*to.SharedDriveId);
    drives.CloseDB();
    if (!target.Drive)
      throw std::runtime_error("Target Shared Drive not found");
    if (target.Drive->IsDeleted)
      throw std::runtime_error("Target Shared Drive has been deleted");
  } else {
    catalogue::DBDomainUsers users(storage->IndexDBPath, domain, storage->EncryptPassword);
    if (!users.OpenDB())
      throw std::runtime_error(users.LastErrorMsg());
    target.User = users.GetUserById(*to.UserId);
    users.CloseDB();
    if (!target.User)
      throw std::runtime_error("Target User not found");
    if (target.User->IsDeleted)
      throw std::runtime_error("Target User has been deleted");
  }
  return target;
}

}  // namespace restore
