#include "catalogue/rar_ozurid_db_type.h"

namespace catalogue {

std::string DBTypeName(RarOzurid_DB_TYPE type) {
  using T = RarOzurid_DB_TYPE;
  switch (type) {
    case T::DOMAIN_LIST:
      return "DOMAIN_LIST";
    case T::SYS_ADMIN:
      return "SYS_ADMIN";
    case T::MEDIA_LIST:
      return "MEDIA_LIST";
    case T::LOCALFILE_LIST:
      return "LOCALFILE_LIST";
    case T::DOMAIN_USERS:
      return "DOMAIN_USERS";
    case T::DOMAIN_BACKUP:
      return "DOMAIN_BACKUP";
    case T::DOMAIN_RESTORE:
      return "DOMAIN_RESTORE";
    case T::DOMAIN_SHARED_DRIVES:
      return "DOMAIN_SHARED_DRIVES";
    case T::USER_CALENDAR:
      return "USER_CALENDAR";
    case T::USER_CALENDAR_SNAPSHOT:
      return "USER_CALENDAR_SNAPSHOT";
    case T::USER_TASKS:
      return "USER_TASKS";
    case T::USER_TASKS_SNAPSHOT:
      return "USER_TASKS_SNAPSHOT";
    case T::USER_CONTACT:
      return "USER_CONTACT";
    case T::USER_CONTACT_SNAPSHOT:
      return "USER_CONTACT_SNAPSHOT";
    case T::USER_DRIVE:
      return "USER_DRIVE";
    case T::USER_DRIVE_SNAPSHOT:
      return "USER_DRIVE_SNAPSHOT";
    case T::USER_DRIVE_LOCALFILE_LIST:
      return "USER_DRIVE_LOCALFILE_LIST";
    case T::USER_GMAIL:
      return "USER_GMAIL";
    case T::USER_SNAPSHOT_LOG:
      return "USER_SNAPSHOT_LOG";
    case T::TEAMDRIVE_DRIVE:
      return "TEAMDRIVE_DRIVE";
    case T::TEAMDRIVE_SNAPSHOT:
      return "TEAMDRIVE_SNAPSHOT";
    case T::TEAMDRIVE_SNAPSHOTS:
      return "TEAMDRIVE_SNAPSHOTS";
    case T::TEAMDRIVE_LOCALFILE_LIST:
      return "TEAMDRIVE_LOCALFILE_LIST";
  }
  return std::to_string(static_cast<int32_t>(type));
}

}  // namespace catalogue
