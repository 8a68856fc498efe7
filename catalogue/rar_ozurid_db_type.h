#pragma once
// The kinds of catalogue file, by the number stored with each catalogue object. The names are
// what log lines print.
#include <cstdint>
#include <string>

namespace catalogue {

enum class RarOzurid_DB_TYPE : int32_t {
  DOMAIN_LIST = 10,
  SYS_ADMIN = 11,
  MEDIA_LIST = 12,
  LOCALFILE_LIST = 13,
  DOMAIN_USERS = 20,
  DOMAIN_BACKUP = 21,
  DOMAIN_RESTORE = 22,
  DOMAIN_SHARED_DRIVES = 23,
  USER_CALENDAR = 30,
  USER_CALENDAR_SNAPSHOT = 31,
  USER_TASKS = 40,
  USER_TASKS_SNAPSHOT = 41,
  USER_CONTACT = 50,
  USER_CONTACT_SNAPSHOT = 51,
  USER_DRIVE = 60,
  USER_DRIVE_SNAPSHOT = 61,
  USER_DRIVE_LOCALFILE_LIST = 63,
  USER_GMAIL = 70,
  USER_SNAPSHOT_LOG = 80,
  TEAMDRIVE_DRIVE = 90,
  TEAMDRIVE_SNAPSHOT = 91,
  TEAMDRIVE_SNAPSHOTS = 92,
  TEAMDRIVE_LOCALFILE_LIST = 93,
};

// The member name ("DOMAIN_LIST"); the decimal number for a value outside the list.
std::string DBTypeName(RarOzurid_DB_TYPE type);

}  // namespace catalogue
