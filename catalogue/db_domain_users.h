#pragma once
// The directory of one domain, users.db9 in its catalogue folder: the users with their backup
// flag and storage usage, and the organisational units with their automatic-backup flag, always
// with the root unit "/". Queries never throw: they log and answer their defaults. The two merges
// each run in one transaction, so a reader (or a reopen after a crash) sees all of a merge or none
// of it; they roll back and pass their failure on. The file must be open (OpenDB).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/backup_user.h"
#include "catalogue/backup_user_org_unit.h"
#include "catalogue/db_object_base.h"
#include "docdb/client/zolt_collection.h"

namespace catalogue {

class DBDomainUsers : public DBObjectBase {
 public:
  // The unit of users placed directly in the root; the directory never lists it.
  static constexpr const char* kRootOrgPath = "/";
  static constexpr const char* kRootOrgName = "No organizational unit";
  // The path a removed user gets when its unit is gone too.
  static constexpr const char* kNoOrgPath = "NONE";

  struct UsersAndOrgsCount {
    int32_t Users = 0;
    int32_t BackupUsers = 0;  // IsBackup and not IsDeleted
    int32_t OrgUnits = 0;     // without the root unit
  };
  // Files plus catalogue bytes per application, over every user row.
  struct UsageOverview {
    int64_t Contacts = 0;
    int64_t Calendars = 0;
    int64_t Drive = 0;
    int64_t Gmail = 0;
    int64_t Tasks = 0;
  };
  struct UsersPage {
    std::vector<BackupUser> Users;
    int32_t Total = 0;
    int32_t PageCount = 0;
    int32_t BackupCount = 0;  // of Total: IsBackup, not IsSuspended, not IsDeleted
  };

  // ArgumentException naming "domain" unless it is a DNS name; the folder is lower-cased.
  DBDomainUsers(std::string root_path, const std::string& domain, std::string password);
  ~DBDomainUsers() override = default;

  UsersAndOrgsCount UIGetUsersAndOrgsCount();
  UsageOverview UIGetUsageOverview();
  // None when no row has the id; an empty user when reading fails (LastErrorMsg says why).
  std::optional<BackupUser> GetUserById(const std::string& user_id);
  // The users to back up: IsBackup and not IsDeleted.
  std::vector<BackupUser> GetAllUsers();
  // Every unit by OrgPath, the root included. Throws (after logging) when reading fails.
  std::map<std::string, BackupUserOrgUnit> GetOrgUnits();

  // Merges the directory's units by OrgPath: a stored unit keeps its UID and IsAutoBackup, new
  // ones are inserted, units the directory no longer has are deleted (never the root). The
  // number of rows changed.
  int32_t InsertOrgUnits(const std::vector<BackupUserOrgUnit>& units);
  // Merges the directory's users by UserID: stored users take the directory's members but keep
  // UID, IsBackup, usage and LastBackup; new users are switched on by their unit's IsAutoBackup
  // when `auto_backup_new_users` is set and they are not suspended; users the directory no longer
  // has are marked deleted (and get OrgPath "NONE" when their unit is gone). The rows changed.
  int32_t InsertUpdateUsers(const std::vector<BackupUser>& users, bool auto_backup_new_users);
  // Adds one run's usage to the user's counters and totals and sets its LastBackup; the number
  // of rows changed, 0 on failure (logged).
  int32_t AddUsageDelta(const std::string& user_id, const BackupUserUsage& usage);

  // The ten largest users by TotalUsed, largest first, deleted and not backed up included.
  std::vector<BackupUser> UIGetTop10Users();
  // The first RowsPerPage users neither suspended nor deleted, in UID order.
  std::vector<BackupUser> UIGetUsers();
  // Page `page` (from 1) of the users of one unit, or of every unit but the root when
  // `org_path` is empty, in UID order, with the counts.
  UsersPage UIGetUsers(const std::string& org_path, int32_t page);

 protected:
  bool InitDatabase() override;
  void DisposeCollections() override;

 private:
  // The open collections; a logic error when the file is not open.
  docdb::ZoltCollection<BackupUser>& Users();
  docdb::ZoltCollection<BackupUserOrgUnit>& Units();

  std::optional<docdb::ZoltCollection<BackupUser>> users_;
  std::optional<docdb::ZoltCollection<BackupUserOrgUnit>> units_;
};

}  // namespace catalogue
