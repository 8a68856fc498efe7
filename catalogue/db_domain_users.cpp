/*
 * Keeps one domain's users and organisational units in two collections and merges directory
 * listings into them. The constructor only settles the file's place; InitDatabase fills users_ and
 * units_, Users() and Units() hand them out or refuse, and DisposeCollections empties them. Each
 * merge loads the stored rows into maps by id or path, compares them with the listing and writes
 * the result in one transaction. InsertUpdateUsers reads the stored units to decide IsBackup and
 * OrgPath, so the units of a listing have to be merged before its users. AddUsageDelta feeds the
 * counters that the UI queries sum and rank.
 */
#include "catalogue/db_domain_users.h"
#include "catalogue/catalogue_page.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include "docdb/document/bson_expression.h"
#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace catalogue {
namespace {

using docdb::BsonExpression;
using docdb::BsonValue;

// The engine compares texts by the file's collation, which ignores case; ids and paths here
// match exactly, so every engine match is checked again.
bool UsersSameText(const OptionalText& stored, const std::string& wanted) {
  // A stored row without the text compares as an empty one.
  return stored.value_or(std::string()) == wanted;
}

// A sum that is absent or not a number counts as 0, so it adds nothing to its application's total.
int64_t UsersSumField(const docdb::BsonDocument& sums, const char* name) {
  const BsonValue* value = sums.Find(name);
  return value != nullptr && value->IsNumber() ? value->AsInt64() : 0;
}

}  // namespace

DBDomainUsers::DBDomainUsers(std::string root_path, const std::string& domain, std::string password)
    : DBObjectBase(std::move(root_path), std::move(password), RarOzurid_DB_TYPE::DOMAIN_USERS) {
  // RootPath() is used because the root_path parameter was already moved into the base class.
  GetDomainDBFile(RootPath(), domain);
  SetFile(DBFileNameBase());
}

bool DBDomainUsers::InitDatabase() {
  try {
    users_.emplace(Database->GetCollection<BackupUser>());
    units_.emplace(Database->GetCollection<BackupUserOrgUnit>());
    // Unique, so a second row with the same UserID is refused and the merge inserting it is rolled
    // back.
    users_->EnsureIndex("user_id_index", BsonExpression::Create("$.UserID"), true);
    users_->EnsureIndex("user_backup_index", BsonExpression::Create("$.IsBackup"), false);
    units_->EnsureIndex("org_path_index", BsonExpression::Create("OrgPath"), true);
    // In one transaction, so that two processes opening a new file make one root row.
    InTransaction([this] {
      // This return leaves only the lambda: when the root row exists nothing is written, and
      // InitDatabase still goes on to return true.
      if (Units().Exists(BsonExpression::Create("$.OrgPath = @0", {BsonValue(kRootOrgPath)})))
        return;
      BackupUserOrgUnit root;
      root.OrgPath = kRootOrgPath;
      root.OrgName = kRootOrgName;
      Units().Insert(root);
    });
    return true;
  } catch (const std::exception& e) {
    LogKept(e);
    return false;
  }
}

// Throws rather than dereferencing an empty optional. Callers do this inside a try block, so a
// closed file ends as a logged default in the queries and as a rethrown error in the merges.
docdb::ZoltCollection<BackupUser>& DBDomainUsers::Users() {
  if (!users_)
    throw std::logic_error("The users catalogue is not open: " + DBFilePath());
  return *users_;
}

docdb::ZoltCollection<BackupUserOrgUnit>& DBDomainUsers::Units() {
  if (!units_)
    throw std::logic_error("The users catalogue is not open: " + DBFilePath());
  return *units_;
}

// After this, Users() and Units() throw until InitDatabase fills both members again.
void DBDomainUsers::DisposeCollections() {
  users_.reset();
  units_.reset();
}

DBDomainUsers::UsersAndOrgsCount DBDomainUsers::UIGetUsersAndOrgsCount() {
  try {
    UsersAndOrgsCount counts;
    counts.Users = Users().Count();
    counts.BackupUsers =
        Users().Count(BsonExpression::Create("$.IsBackup = true AND $.IsDeleted = false"));
    // The root row made by InitDatabase is not a unit of the directory: 6 stored rows are shown as
    // 5.
    counts.OrgUnits = Units().Count() - 1;
    return counts;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

// All ten sums come from one query, so the applications' figures belong to the same read. Each
// member then adds files and catalogue bytes: ContactFileUsed 300 and ContactDBUsed 20 give
// Contacts 320.
DBDomainUsers::UsageOverview DBDomainUsers::UIGetUsageOverview() {
  try {
    auto sums = Users()
                    .Query()
                    .Select(BsonExpression::Create(
                        "{ ContactFileUsed: SUM(*.ContactFileUsed), "
                        "ContactDBUsed: SUM(*.ContactDBUsed), "
                        "CalendarFileUsed: SUM(*.CalendarFileUsed), "
                        "CalendarDBUsed: SUM(*.CalendarDBUsed), "
                        "DriveFileUsed: SUM(*.DriveFileUsed), DriveDBUsed: SUM(*.DriveDBUsed), "
                        "GmailFileUsed: SUM(*.GmailFileUsed), GmailDBUsed: SUM(*.GmailDBUsed), "
                        "TasksFileUsed: SUM(*.TasksFileUsed), TasksDBUsed: SUM(*.TasksDBUsed) }"))
                    .FirstOrDefault();
    UsageOverview overview;
    if (!sums)
      return overview;
    overview.Contacts =
        UsersSumField(*sums, "ContactFileUsed") + UsersSumField(*sums, "ContactDBUsed");
    overview.Calendars =
        UsersSumField(*sums, "CalendarFileUsed") + UsersSumField(*sums, "CalendarDBUsed");
    overview.Drive = UsersSumField(*sums, "DriveFileUsed") + UsersSumField(*sums, "DriveDBUsed");
    overview.Gmail = UsersSumField(*sums, "GmailFileUsed") + UsersSumField(*sums, "GmailDBUsed");
    overview.Tasks = UsersSumField(*sums, "TasksFileUsed") + UsersSumField(*sums, "TasksDBUsed");
    return overview;
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

// The engine may answer a search for "ab1" with the row "AB1"; the loop passes over such a row,
// and the result is then none.
std::optional<BackupUser> DBDomainUsers::GetUserById(const std::string& user_id) {
  try {
    for (BackupUser& user :
         Users().Find(BsonExpression::Create("$.UserID = @0", {BsonValue(user_id)}))) {
      if (UsersSameText(user.UserID, user_id))
        return std::move(user);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    SetLastErrorMsg(e.what());
    Logger->trace("{}", host::ErrorText(e));
    return BackupUser();
  }
}

// Suspended users are returned too, since the condition leaves IsSuspended out. An empty list can
// mean that nobody is selected or that reading failed.
std::vector<BackupUser> DBDomainUsers::GetAllUsers() {
  try {
    return Users()
        .Query()
        .Where(BsonExpression::Create("$.IsBackup = true AND $.IsDeleted = false"))
        .ToList();
  } catch (const std::exception& e) {
    LogKept(e);
    return {};
  }
}

// Rethrows because an empty map would mislead the merges: they would take every stored unit as
// missing and try to insert it again.
std::map<std::string, BackupUserOrgUnit> DBDomainUsers::GetOrgUnits() {
  try {
    std::map<std::string, BackupUserOrgUnit> units;
    for (BackupUserOrgUnit& unit : Units().FindAll()) {
      // The path is copied out first because the unit is moved into the map on the next line. The
      // map's keys are case-sensitive, unlike the engine's comparison.
      std::string path = unit.OrgPath.value_or(std::string());
      if (!units.emplace(path, std::move(unit)).second)
        throw std::runtime_error("Two organizational units have the path " + path);
    }
    return units;
  } catch (const std::exception& e) {
    LogKept(e);
    throw;
  }
}

// Deletes, then updates or inserts. With "/", "/Sales" and "/Ops" stored and "/Sales" and "/HR"
// listed, "/Ops" is deleted, "/Sales" updated and "/HR" inserted, which returns 3. An empty list
// removes every unit except the root.
int32_t DBDomainUsers::InsertOrgUnits(const std::vector<BackupUserOrgUnit>& units) {
  try {
    Units();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      // Read inside the transaction, so the comparison and the writes rest on the same rows.
      std::map<std::string, BackupUserOrgUnit> stored = GetOrgUnits();
      std::set<std::string> listed;
      for (const BackupUserOrgUnit& unit : units)
        listed.insert(unit.OrgPath.value_or(std::string()));
      int32_t changed = 0;
      // Units that left go first: the unique index ignores case, so a path that changed only in
      // case would otherwise collide with its old row.
      for (const auto& [path, unit] : stored) {
        // The tests before Delete keep the root and the listed units; a row counts only if Delete
        // reports it removed. A path that changed from "/Sales" to "/sales" counts 2, one delete
        // and one insert.
        if (path != kRootOrgPath && !listed.contains(path) && Units().Delete(BsonValue(unit.UID)))
          ++changed;
      }
      // Taken by copy, since the key and the flag are overwritten below while the caller's list
      // stays as it was.
      for (BackupUserOrgUnit unit : units) {
        std::string path = unit.OrgPath.value_or(std::string());
        auto found = stored.find(path);
        if (found != stored.end()) {
          // The administrator's automatic-backup choice outlives the directory's renames.
          unit.UID = found->second.UID;
          unit.IsAutoBackup = found->second.IsAutoBackup;
          if (Units().Update(unit))
            ++changed;
        } else {
          // Clears any key carried in by the list, so that a UID above 0 after Insert can only be
          // the one assigned there.
          unit.UID = 0;
          Units().Insert(unit);
          if (unit.UID > 0)
            ++changed;
        }
      }
      return changed;
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("InsertOrUpdateOrgUnits: {}", host::RuvUtilities::ToLogSummary(units));
    throw;
  }
}

// Handles listed users first, updating known ids and inserting new ones, then marks the stored
// users that were not listed. With a, b and c stored and a and d listed, it updates a, inserts d
// and marks b and c, which returns 4. An empty list marks every stored user deleted.
int32_t DBDomainUsers::InsertUpdateUsers(const std::vector<BackupUser>& users,
                                         bool auto_backup_new_users) {
  try {
    Users();  // refuses a closed file before a transaction is begun
    return InTransaction([&] {
      std::map<std::string, BackupUserOrgUnit> units = GetOrgUnits();
      std::map<std::string, BackupUser> stored;
      for (BackupUser& user : Users().FindAll()) {
        // The id is copied before the user is moved into the map under it.
        std::string id = user.UserID.value_or(std::string());
        stored.emplace(std::move(id), std::move(user));
      }
      std::set<std::string> listed;
      int32_t changed = 0;
      for (const BackupUser& from_directory : users) {
        std::string id = from_directory.UserID.value_or(std::string());
        listed.insert(id);
        auto found = stored.find(id);
        if (found != stored.end()) {
          // The stored row is the one changed and written back, so whatever is not assigned below
          // keeps its value. Writing the directory's row instead would wipe the backup flag and
          // the usage counters.
          BackupUser& user = found->second;
          user.FullName = from_directory.FullName;
          user.Photo = from_directory.Photo;
          user.OrgPath = from_directory.OrgPath;
          user.PrimaryEmail = from_directory.PrimaryEmail;
          user.IsAdmin = from_directory.IsAdmin;
          user.IsSuspended = from_directory.IsSuspended;
          user.LastLoginTime = from_directory.LastLoginTime;
          // A user who was marked deleted and is listed again comes back through this line with
          // the old IsBackup, so GetAllUsers may return it again.
          user.IsDeleted = from_directory.IsDeleted;
          if (Users().Update(user))
            ++changed;
          continue;
        }
        BackupUser user = from_directory;
        user.UID = 0;
        // Whatever the list says, a new user starts switched off; only the unit's IsAutoBackup can
        // turn it on. A user whose unit is not stored stays off.
        user.IsBackup = false;
        if (auto_backup_new_users && !user.IsSuspended && !user.IsDeleted) {
          auto unit = units.find(user.OrgPath.value_or(std::string()));
          if (unit != units.end())
            user.IsBackup = unit->second.IsAutoBackup;
        }
        Users().Insert(user);
        if (user.UID > 0)
          ++changed;
      }
      for (auto& [id, user] : stored) {
        if (listed.contains(id))
          continue;
        // The path is kept while its unit is still stored. Users given kNoOrgPath still appear in
        // UIGetUsers with an empty org_path, because "NONE" differs from the root path.
        if (!units.contains(user.OrgPath.value_or(std::string())))
          user.OrgPath = kNoOrgPath;
        user.IsDeleted = true;
        if (Users().Update(user))
          ++changed;
      }
      return changed;
    });
  } catch (const std::exception& e) {
    LogKept(e);
    Logger->trace("InsertUsers: {}", host::RuvUtilities::ToLogSummary(users));
    throw;
  }
}

// Must run once per backup run, as a second call with the same usage adds it again. A closed file
// is caught here and answered with 0.
int32_t DBDomainUsers::AddUsageDelta(const std::string& user_id, const BackupUserUsage& usage) {
  try {
    Users();
  } catch (const std::exception& e) {
    Logger->error("UpdateEx: {}", e.what());
    return 0;
  }
  int64_t file_total = usage.TotalFileUsed();
  int64_t db_total = usage.TotalDBUsed();
  // A name with a leading + is added to the stored value, one without is set: DriveFileUsed 100 on
  // a stored 500 gives 600, while LastBackup is replaced. The last argument names the field that
  // user_id is matched against.
  return UpdateEx("BackupUser", user_id,
                  {{"+DriveFileUsed", usage.DriveFileUsed},
                   {"+DriveDBUsed", usage.DriveDBUsed},
                   {"+GmailFileUsed", usage.GmailFileUsed},
                   {"+GmailDBUsed", usage.GmailDBUsed},
                   {"+CalendarFileUsed", usage.CalendarFileUsed},
                   {"+CalendarDBUsed", usage.CalendarDBUsed},
                   {"+ContactFileUsed", usage.ContactFileUsed},
                   {"+ContactDBUsed", usage.ContactDBUsed},
                   {"+TasksFileUsed", usage.TasksFileUsed},
                   {"+TasksDBUsed", usage.TasksDBUsed},
                   {"+TotalFileUsed", file_total},
                   {"+TotalDBUsed", db_total},
                   {"+TotalUsed", file_total + db_total},
                   {"LastBackup", usage.LastBackup}},
                  "UserID");
}

// Ranks by the stored TotalUsed, which AddUsageDelta raises together with the separate counters;
// nothing is summed here.
std::vector<BackupUser> DBDomainUsers::UIGetTop10Users() {
  try {
    return Users().Query().OrderByDescending("$.TotalUsed").Limit(10).ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    return {};
  }
}

std::vector<BackupUser> DBDomainUsers::UIGetUsers() {
  try {
    return Users()
        .Query()
        .Where(BsonExpression::Create("$.IsSuspended = false AND $.IsDeleted = false"))
        .Limit(RowsPerPage)
        .ToList();
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("UIGetUsers ");
    return {};
  }
}

DBDomainUsers::UsersPage DBDomainUsers::UIGetUsers(const std::string& org_path, int32_t page) {
  UsersPage result;
  try {
    // One condition serves the total, the backup count and the page, so the three describe the
    // same set of users. Total and PageCount include suspended and deleted users; BackupCount
    // leaves them out.
    auto filter = [&] {
      return org_path.empty() ? BsonExpression::Create("$.OrgPath != @0", {BsonValue(kRootOrgPath)})
                              : BsonExpression::Create("$.OrgPath = @0", {BsonValue(org_path)});
    };
    result.Total = Users().Count(filter());
    result.BackupCount =
        Users()
            .Query()
            .Where(filter())
            .Where(BsonExpression::Create(
                "$.IsBackup = true AND $.IsSuspended = false AND $.IsDeleted = false"))
            .Count();
    result.PageCount = host::RuvUtilities::CalculateTotalPages(result.Total, RowsPerPage);
    result.Users = Users()
                       .Query()
                       .Where(filter())
                       .Skip(RowsBeforePage(page, RowsPerPage))
                       .Limit(RowsPerPage)
                       .ToList();
    return result;
  } catch (const std::exception& e) {
    LogOnly(e);
    Logger->trace("UIGetUsers ");
    // Counts read before the failure are still returned, without users; those not reached stay 0.
    result.Users.clear();
    return result;
  }
}

}  // namespace catalogue
