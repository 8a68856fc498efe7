// The SQLite side of the catalogue benchmark: users.sqlite, backup.sqlite and one
// snapshots.sqlite per user, laid out as our files are, with the tables, indexes, connection
// windows and transactions of the catalogue classes. Statements are prepared once per window
// and every value is bound.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/catalogue_bench/catalogue_bench_sides.h"
#include "bench/docdb_bench_support.h"
#include "bench/sqlite_statement.h"

namespace catalogue_bench {
namespace {

using docdb_bench::Milliseconds;
using docdb_bench::Statement;

// --- the tables ---

constexpr const char* kUserColumns =
    "UserID, PrimaryEmail, FullName, OrgPath, Photo, IsAdmin, IsSuspended, IsDeleted, IsBackup, "
    "LastLoginTime, TotalUsed, TotalFileUsed, TotalDBUsed, DriveFileUsed, DriveDBUsed, "
    "GmailFileUsed, GmailDBUsed, CalendarFileUsed, CalendarDBUsed, ContactFileUsed, "
    "ContactDBUsed, TasksFileUsed, TasksDBUsed, LastBackup";
// Must equal the number of names in kUserColumns: it sets how many placeholders an insert gets,
// and an update binds its row id at the next number, ?25.
constexpr int kUserColumnCount = 24;
constexpr const char* kUnitColumns = "OrgName, Description, OrgPath, ParentOrgPath, IsAutoBackup";
constexpr int kUnitColumnCount = 5;
constexpr const char* kRunColumns =
    "StartAt, UserCount, DoneUserCount, TeamDriveCount, DoneTeamDriveCount, TeamDriveFileCount, "
    "TeamDriveTotalSize, DriveFileCount, DriveTotalSize, MailCount, MailTotalSize, "
    "CalendarCount, CalendarTotalSize, TaskCount, TaskTotalSize, ContactCount, "
    "ContactTotalSize, TotalCount, TotalSize, ErrorCount, Duration, Status, StatusMsg";
// StartAt to Status are columns 1 to 22 and StatusMsg is 23. RunRow::numbers and its index
// constants rely on this order, so a column added or moved here must be followed there.
constexpr int kRunColumnCount = 23;
constexpr const char* kDetailColumns =
    "BID, RelatedID, RelatedType, UserEmail, StartAt, DriveFileCount, DriveTotalSize, "
    "MailCount, MailTotalSize, TaskCount, TaskTotalSize, CalendarCount, CalendarTotalSize, "
    "ContactCount, ContactTotalSize, TotalCount, TotalSize, ErrorCount, Duration, Status, "
    "StatusMsg";
// Four identifying columns come first, then sixteen numbers from StartAt at 5 to Status at 20,
// then StatusMsg at 21. BindDetail and ReadDetail hard-code these positions.
constexpr int kDetailColumnCount = 21;

// "?1, ?2, ... ?n" and "A=?1, B=?2, ..." over a column list.
std::string SqlitePlaceholders(int count) {
  // Numbered placeholders start at 1, as SQLite counts parameters, so a count of 3 gives "?1, ?2,
  // ?3".
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return text;
}
std::string SqliteAssignments(const std::string& columns) {
  std::string text;
  size_t start = 0;
  int index = 0;
  // Cuts the list at its commas; the last name has none after it, so its end is taken as the end
  // of the text.
  while (start < columns.size()) {
    size_t end = columns.find(',', start);
    if (end == std::string::npos)
      end = columns.size();
    std::string name = columns.substr(start, end - start);
    // Names after the first carry the space that follows the comma, and the adjoining string
    // literals add no other separators.
    name.erase(0, name.find_first_not_of(' '));
    // The increment happens in the test, so the number appended below is already 1-based: "A, B"
    // becomes "A=?1, B=?2".
    if (index++ > 0)
      text += ", ";
    text += name + "=?" + std::to_string(index);
    start = end + 1;
  }
  return text;
}
// _id is left out of the column list, so SQLite assigns the row id itself; callers that need it
// read LastId after the insert.
std::string InsertSql(const char* table, const char* columns, int count) {
  return std::string("INSERT INTO ") + table + " (" + columns + ") VALUES (" +
         SqlitePlaceholders(count) + ")";
}
// The row id takes the number after the last column: ?6 for units, ?25 for users, ?24 for runs and
// ?22 for details. The column binders stop short of it, so the caller has to bind it.
std::string ReplaceSql(const char* table, const char* columns, int count) {
  return std::string("UPDATE ") + table + " SET " + SqliteAssignments(columns) + " WHERE _id=?" +
         std::to_string(count + 1);
}
// With _id at result index 0, a listed column has the same index when read as its parameter number
// when bound. UserID, for example, is ?1 on writing and column 1 on reading.
std::string SelectSql(const char* table, const char* columns, const std::string& rest) {
  return std::string("SELECT _id, ") + columns + " FROM " + table + " " + rest;
}

// IF NOT EXISTS lets the whole text run again at every opening. The unique indexes reject a second
// row for a UserID or an OrgPath and also serve the lookups by those columns.
constexpr const char* kUsersSchema =
    "CREATE TABLE IF NOT EXISTS BackupUser (_id INTEGER PRIMARY KEY, UserID TEXT, "
    "PrimaryEmail TEXT, FullName TEXT, OrgPath TEXT, Photo TEXT, IsAdmin INTEGER, "
    "IsSuspended INTEGER, IsDeleted INTEGER, IsBackup INTEGER, LastLoginTime INTEGER, "
    "TotalUsed INTEGER, TotalFileUsed INTEGER, TotalDBUsed INTEGER, DriveFileUsed INTEGER, "
    "DriveDBUsed INTEGER, GmailFileUsed INTEGER, GmailDBUsed INTEGER, CalendarFileUsed "
    "INTEGER, CalendarDBUsed INTEGER, ContactFileUsed INTEGER, ContactDBUsed INTEGER, "
    "TasksFileUsed INTEGER, TasksDBUsed INTEGER, LastBackup INTEGER);"
    "CREATE UNIQUE INDEX IF NOT EXISTS user_id_index ON BackupUser(UserID);"
    "CREATE INDEX IF NOT EXISTS user_backup_index ON BackupUser(IsBackup);"
    "CREATE TABLE IF NOT EXISTS BackupUserOrgUnit (_id INTEGER PRIMARY KEY, OrgName TEXT, "
    "Description TEXT, OrgPath TEXT, ParentOrgPath TEXT, IsAutoBackup INTEGER);"
    "CREATE UNIQUE INDEX IF NOT EXISTS org_path_index ON BackupUserOrgUnit(OrgPath);";

// userhistory_index is over an expression, the text of BID joined to RelatedID, so inserting a
// second detail for the same run and user fails. Queries that filter on BID alone are served by
// userhistory_bid_index.
constexpr const char* kBackupSchema =
    "CREATE TABLE IF NOT EXISTS BackupHistoryDomain (_id INTEGER PRIMARY KEY, StartAt INTEGER, "
    "UserCount INTEGER, DoneUserCount INTEGER, TeamDriveCount INTEGER, DoneTeamDriveCount "
    "INTEGER, TeamDriveFileCount INTEGER, TeamDriveTotalSize INTEGER, DriveFileCount INTEGER, "
    "DriveTotalSize INTEGER, MailCount INTEGER, MailTotalSize INTEGER, CalendarCount INTEGER, "
    "CalendarTotalSize INTEGER, TaskCount INTEGER, TaskTotalSize INTEGER, ContactCount "
    "INTEGER, ContactTotalSize INTEGER, TotalCount INTEGER, TotalSize INTEGER, ErrorCount "
    "INTEGER, Duration INTEGER, Status INTEGER, StatusMsg TEXT);"
    "CREATE INDEX IF NOT EXISTS domaintime_index ON BackupHistoryDomain(StartAt);"
    "CREATE INDEX IF NOT EXISTS domainstatus_index ON BackupHistoryDomain(Status);"
    "CREATE TABLE IF NOT EXISTS BackupHistoryDetail (_id INTEGER PRIMARY KEY, BID INTEGER, "
    "RelatedID TEXT, RelatedType INTEGER, UserEmail TEXT, StartAt INTEGER, DriveFileCount "
    "INTEGER, DriveTotalSize INTEGER, MailCount INTEGER, MailTotalSize INTEGER, TaskCount "
    "INTEGER, TaskTotalSize INTEGER, CalendarCount INTEGER, CalendarTotalSize INTEGER, "
    "ContactCount INTEGER, ContactTotalSize INTEGER, TotalCount INTEGER, TotalSize INTEGER, "
    "ErrorCount INTEGER, Duration INTEGER, Status INTEGER, StatusMsg TEXT);"
    "CREATE UNIQUE INDEX IF NOT EXISTS userhistory_index ON BackupHistoryDetail(BID || "
    "RelatedID);"
    "CREATE INDEX IF NOT EXISTS userhistory_bid_index ON BackupHistoryDetail(BID);"
    "CREATE TABLE IF NOT EXISTS BackupHistoryError (_id INTEGER PRIMARY KEY, CreatedAt INTEGER, "
    "BID INTEGER, UserID TEXT, UserType TEXT, UserEmail TEXT, AppName TEXT, Message TEXT);"
    "CREATE INDEX IF NOT EXISTS errhistory_index2 ON BackupHistoryError(BID || UserID);"
    "CREATE INDEX IF NOT EXISTS errhistory_bid_index ON BackupHistoryError(BID);";

// _id is supplied by the insert here rather than assigned: it holds the run time, so a log takes
// one row per run time.
constexpr const char* kSnapshotSchema =
    "CREATE TABLE IF NOT EXISTS SnapshotLog (_id INTEGER PRIMARY KEY, SnapshotId INTEGER)";

// SQLite creates a missing database file but not its folder. Both database classes call this while
// initialising their base, so the folder exists before the file is opened.
std::filesystem::path DomainFolder(const std::filesystem::path& root) {
  std::filesystem::path folder = root / kDomain;
  std::filesystem::create_directories(folder);
  return folder;
}

// users.sqlite opened as DBDomainUsers opens users.db9: the tables, the indexes and the root
// unit row made when missing.
class UsersDb : public docdb_bench::Sqlite {
 public:
  // Every opening pays for the schema statements and the root unit lookup, so these belong to the
  // cost of each connection window being timed.
  explicit UsersDb(const std::filesystem::path& root)
      : docdb_bench::Sqlite(DomainFolder(root) / "users.sqlite") {
    Exec(kUsersSchema);
    Statement root_unit(*this, "SELECT 1 FROM BackupUserOrgUnit WHERE OrgPath = ?1");
    // The row goes in when the lookup finds none, so reopening the file doesn't run into the
    // unique index on OrgPath.
    if (!root_unit.Bind("/").Step()) {
      Statement insert(*this, InsertSql("BackupUserOrgUnit", kUnitColumns, kUnitColumnCount));
      insert.Bind("No organizational unit", "", "/", "", false).Run();
    }
  }
};

class BackupDb : public docdb_bench::Sqlite {
 public:
  explicit BackupDb(const std::filesystem::path& root)
      : docdb_bench::Sqlite(DomainFolder(root) / "backup.sqlite") {
    Exec(kBackupSchema);
  }
};

// --- rows as the catalogue classes hold them ---

struct StoredUnit {
  // 0 stands for a unit that has not been stored; units read from the table carry their _id.
  int64_t uid = 0;
  UnitSpec spec;
  // Belongs to the stored row and not to the listing: a merge keeps the stored value for a known
  // unit and takes this one for a new unit.
  bool is_auto_backup = false;
};

struct StoredUser {
  int64_t uid = 0;
  UserSpec spec;
  bool is_deleted = false;
  bool is_backup = false;
  // Even places hold file bytes and odd places database bytes, so application n sits at 2n and 2n
  // + 1. The three totals of the table aren't kept here; BindUser works them out.
  int64_t usage[10] = {};  // DriveFileUsed, DriveDBUsed, GmailFileUsed ... TasksDBUsed
  int64_t last_backup = 0;
};

// BID or UID, the numbers of kRunColumns / kDetailColumns in order, the texts.
struct RunRow {
  int64_t bid = 0;
  int64_t numbers[22] = {};  // StartAt ... Status
  std::string status_msg;
};
struct DetailRow {
  int64_t uid = 0;
  int64_t bid = 0;
  std::string related_id;
  int64_t related_type = 1;
  std::string user_email;
  int64_t numbers[16] = {};  // StartAt ... Status
  std::string status_msg;
};

// Indexes into RunRow::numbers.
enum RunNumber {
  // A place is the column's position in kRunColumns less one, as C++ counts from 0: Status is
  // column 22 and so has place 21.
  kRunStartAt = 0,
  kRunDoneUserCount = 2,
  kRunTotalCount = 17,
  kRunTotalSize = 18,
  kRunErrorCount = 19,
  kRunDuration = 20,
  kRunStatus = 21
};
// Where each application's count sits in RunRow::numbers (its size follows), in the order of
// UserResult: Drive, Gmail, Calendar, Contacts, Tasks.
constexpr int kRunAppCount[5] = {7, 9, 11, 15, 13};
// The same in DetailRow::numbers.
constexpr int kDetailAppCount[5] = {1, 3, 7, 9, 5};
// The numbers of a detail begin at the fifth column, so a place is the column position less five:
// TotalCount is column 16 and has place 11.
enum DetailNumber {
  kDetailTotalCount = 11,
  kDetailTotalSize = 12,
  kDetailErrorCount = 13,
  kDetailDuration = 14,
  kDetailStatus = 15
};

// Fills ?1 to ?24, which is all an insert needs; for an update the caller adds the row id at ?25.
// The totals are computed from the ten usage values at each write, so the stored totals can't
// drift from their parts here. File bytes of 100 and 5 with database bytes of 20 and 1 give 105,
// 21 and a total of 126.
void BindUser(Statement& statement, const StoredUser& user) {
  int64_t file_total =
      user.usage[0] + user.usage[2] + user.usage[4] + user.usage[6] + user.usage[8];
  int64_t db_total = user.usage[1] + user.usage[3] + user.usage[5] + user.usage[7] + user.usage[9];
  const UserSpec& spec = user.spec;
  statement.Bind(spec.user_id, spec.primary_email, spec.full_name, spec.org_path, spec.photo,
                 spec.is_admin, spec.is_suspended, user.is_deleted, user.is_backup,
                 spec.last_login_ms, file_total + db_total, file_total, db_total);
  // The Bind above covers 1 to 13, so the usage pairs fill 14 to 23 and LastBackup takes 24.
  for (int i = 0; i < 10; ++i)
    statement.BindAt(14 + i, user.usage[i]);
  statement.BindAt(24, user.last_backup);
}

// Indexes 11 to 13, the totals, are passed over because BindUser derives them again from the usage
// values.
StoredUser ReadUser(const Statement& statement) {
  StoredUser user;
  user.uid = statement.Int(0);
  user.spec.user_id = statement.Text(1);
  user.spec.primary_email = statement.Text(2);
  user.spec.full_name = statement.Text(3);
  user.spec.org_path = statement.Text(4);
  user.spec.photo = statement.Text(5);
  user.spec.is_admin = statement.Int(6) != 0;
  user.spec.is_suspended = statement.Int(7) != 0;
  user.is_deleted = statement.Int(8) != 0;
  user.is_backup = statement.Int(9) != 0;
  user.spec.last_login_ms = statement.Int(10);
  for (int i = 0; i < 10; ++i)
    user.usage[i] = statement.Int(14 + i);
  user.last_backup = statement.Int(24);
  return user;
}

// Fills ?1 to ?23 in the order of kRunColumns. replace_run also needs the row id at ?24, which is
// bound by the caller.
void BindRun(Statement& statement, const RunRow& row) {
  for (int i = 0; i < 22; ++i)
    statement.BindAt(1 + i, row.numbers[i]);
  statement.BindAt(23, row.status_msg);
}

RunRow ReadRun(const Statement& statement) {
  RunRow row;
  row.bid = statement.Int(0);
  for (int i = 0; i < 22; ++i)
    row.numbers[i] = statement.Int(1 + i);
  row.status_msg = statement.Text(23);
  return row;
}

// Fills ?1 to ?21: four leading values, sixteen numbers at 5 to 20 and the text. An update still
// needs the row id at ?22.
void BindDetail(Statement& statement, const DetailRow& row) {
  statement.Bind(row.bid, row.related_id, row.related_type, row.user_email);
  for (int i = 0; i < 16; ++i)
    statement.BindAt(5 + i, row.numbers[i]);
  statement.BindAt(21, row.status_msg);
}

DetailRow ReadDetail(const Statement& statement) {
  DetailRow row;
  row.uid = statement.Int(0);
  row.bid = statement.Int(1);
  row.related_id = statement.Text(2);
  row.related_type = statement.Int(3);
  row.user_email = statement.Text(4);
  for (int i = 0; i < 16; ++i)
    row.numbers[i] = statement.Int(5 + i);
  row.status_msg = statement.Text(21);
  return row;
}

// --- step 1: the directory merge ---

std::unordered_map<std::string, StoredUnit> SqliteGetOrgUnits(UsersDb& db) {
  // Reads the whole table into a map keyed by OrgPath. The select ends when the function returns,
  // so callers can write to the table afterwards while working from the copy.
  Statement select(db, SelectSql("BackupUserOrgUnit", kUnitColumns, ""));
  std::unordered_map<std::string, StoredUnit> units;
  while (select.Step()) {
    StoredUnit unit;
    unit.uid = select.Int(0);
    // The values follow the order UnitSpec takes them in, which differs from the column order:
    // OrgPath, at index 3, comes first.
    unit.spec = {select.Text(3), select.Text(1), select.Text(2), select.Text(4)};
    unit.is_auto_backup = select.Int(5) != 0;
    // emplace leaves the map unchanged and reports false for a path already in it. Throwing makes
    // the calling merge roll back instead of silently dropping a unit.
    if (!units.emplace(unit.spec.org_path, unit).second)
      throw std::runtime_error("two units share an OrgPath");
  }
  return units;
}

// Brings the unit table in line with the list in one transaction: known paths are updated, new
// ones inserted and unlisted ones deleted. Returns the number of rows touched; on an exception
// nothing of the merge remains.
int SqliteInsertOrgUnits(UsersDb& db, const std::vector<StoredUnit>& google_units) {
  db.Exec("BEGIN");
  try {
    // Read before the first write, so the deletion pass below goes through the rows that existed
    // at the start and not the ones inserted here.
    std::unordered_map<std::string, StoredUnit> stored = SqliteGetOrgUnits(db);
    Statement replace(db, ReplaceSql("BackupUserOrgUnit", kUnitColumns, kUnitColumnCount));
    Statement insert(db, InsertSql("BackupUserOrgUnit", kUnitColumns, kUnitColumnCount));
    Statement remove(db, "DELETE FROM BackupUserOrgUnit WHERE _id=?1");
    std::unordered_set<std::string> listed;
    int changed = 0;
    for (const StoredUnit& unit : google_units) {
      const UnitSpec& s = unit.spec;
      listed.insert(s.org_path);
      auto found = stored.find(s.org_path);
      if (found != stored.end()) {
        // The auto-backup flag comes from the stored row, so a listing can't reset it. The stored
        // id, bound last, picks the row.
        replace.Bind(s.org_name, s.description, s.org_path, s.parent_org_path,
                     found->second.is_auto_backup, found->second.uid);
        // SQLite counts a matched row as changed even when the new values equal the old ones, so
        // an unchanged unit still adds one.
        changed += replace.Run();
      } else {
        insert.Bind(s.org_name, s.description, s.org_path, s.parent_org_path, unit.is_auto_backup);
        insert.Run();
        if (insert.LastId() > 0)
          changed++;
      }
    }
    // Units that the listing no longer has are deleted. The root is exempt even when unlisted,
    // since opening the file guarantees its row.
    for (const auto& [path, unit] : stored) {
      if (path != "/" && !listed.contains(path))
        changed += remove.Bind(unit.uid).Run();
    }
    db.Exec("COMMIT");
    return changed;
  } catch (...) {
    // The statements live inside the try block, so unwinding has already destroyed them when the
    // rollback runs. The exception is then passed on to the caller.
    db.Exec("ROLLBACK");
    throw;
  }
}

// Merges the user listing in one transaction, like the units, except that a user missing from it
// is marked deleted and keeps its row. auto_backup_new_users affects newly inserted users alone.
// Run it after the unit merge, because it looks up paths and flags in the stored units.
int SqliteInsertUpdateUsers(UsersDb& db, const std::vector<UserSpec>& google_users,
                            bool auto_backup_new_users) {
  db.Exec("BEGIN");
  try {
    std::unordered_map<std::string, StoredUnit> units = SqliteGetOrgUnits(db);
    std::vector<StoredUser> stored;
    {
      // The inner scope ends this select before any update starts, so the table isn't changed
      // under an open scan.
      Statement select(db, SelectSql("BackupUser", kUserColumns, ""));
      while (select.Step())
        stored.push_back(ReadUser(select));
    }
    // Maps a UserID to a position in `stored`, which neither grows nor shrinks after this point,
    // so the positions stay valid.
    std::unordered_map<std::string, size_t> by_id;
    for (size_t i = 0; i < stored.size(); ++i)
      by_id.emplace(stored[i].spec.user_id, i);
    Statement replace(db, ReplaceSql("BackupUser", kUserColumns, kUserColumnCount));
    Statement insert(db, InsertSql("BackupUser", kUserColumns, kUserColumnCount));
    std::unordered_set<std::string> listed;
    int changed = 0;
    for (const UserSpec& google : google_users) {
      listed.insert(google.user_id);
      auto found = by_id.find(google.user_id);
      if (found != by_id.end()) {
        // A reference, so the listed fields are written over the stored user while is_backup, the
        // usage values and last_backup survive into the update. A user marked deleted earlier
        // becomes active again when listed.
        StoredUser& user = stored[found->second];
        user.spec.full_name = google.full_name;
        user.spec.photo = google.photo;
        user.spec.org_path = google.org_path;
        user.spec.primary_email = google.primary_email;
        user.spec.is_admin = google.is_admin;
        user.spec.is_suspended = google.is_suspended;
        user.spec.last_login_ms = google.last_login_ms;
        user.is_deleted = false;
        BindUser(replace, user);
        replace.BindAt(kUserColumnCount + 1, user.uid);
        changed += replace.Run();
      } else {
        StoredUser user;
        user.spec = google;
        // A new user is backed up when the option is on, the user isn't suspended and the user's
        // unit is stored with its auto-backup flag set. An unknown unit or a suspended user leaves
        // the flag false.
        if (auto_backup_new_users && !google.is_suspended) {
          auto unit = units.find(google.org_path);
          user.is_backup = unit != units.end() && unit->second.is_auto_backup;
        }
        BindUser(insert, user);
        insert.Run();
        if (insert.LastId() > 0)
          changed++;
      }
    }
    // Goes over the rows read at the start that the listing didn't name. Users already marked
    // deleted are written, and counted, again.
    for (StoredUser& user : stored) {
      if (listed.contains(user.spec.user_id))
        continue;
      // The unit merge may have removed this user's unit; the path is then replaced so that it
      // doesn't point at a unit that isn't stored.
      if (!units.contains(user.spec.org_path))
        user.spec.org_path = "NONE";
      user.is_deleted = true;
      BindUser(replace, user);
      replace.BindAt(kUserColumnCount + 1, user.uid);
      changed += replace.Run();
    }
    db.Exec("COMMIT");
    return changed;
  } catch (...) {
    db.Exec("ROLLBACK");
    throw;
  }
}

// `changed` receives the sum of the rows the merges changed.
double SqliteDirectoryMerge(const std::filesystem::path& root, int64_t& changed) {
  // The input lists are built before the timer starts, so generating them isn't part of the
  // measured time.
  std::vector<StoredUnit> units;
  for (int k = 0; k < kUnits; ++k)
    units.push_back({0, MakeUnit(k), UnitAutoBackup(k)});
  std::vector<UserSpec> users;
  std::vector<UserSpec> changed_users;
  for (int i = 0; i < kUsers; ++i) {
    users.push_back(MakeUser(i));
    changed_users.push_back(MakeUser(i, true));
  }
  return Milliseconds([&] {
    // Two rounds: the first starts from the given root, the second merges the same units and the
    // altered users over what the first stored. The second therefore updates the units rather than
    // inserting them.
    for (const std::vector<UserSpec>* list : {&users, &changed_users}) {
      {
        // The inner scope closes this connection before the user merge opens its own, so each
        // round measures two openings.
        UsersDb db(root);
        changed += SqliteInsertOrgUnits(db, units);
      }
      UsersDb db(root);
      changed += SqliteInsertUpdateUsers(db, *list, true);
    }
  });
}

// --- step 2: a run's writes ---

// One of the five result updates of a user: the application's count and size and the totals;
// the last also carries the done count, the errors and the duration.
std::string SqliteRunIncrementSql(int app) {
  // Both arrays follow the application order of UserResult and must agree with kRunAppCount, which
  // places the same values in the in-memory row.
  static const char* const kCounts[5] = {"DriveFileCount", "MailCount", "CalendarCount",
                                         "ContactCount", "TaskCount"};
  static const char* const kSizes[5] = {"DriveTotalSize", "MailTotalSize", "CalendarTotalSize",
                                        "ContactTotalSize", "TaskTotalSize"};
  // The addition is done in SQL, so no row has to be read first. For app 1 the text begins
  // "MailCount=MailCount + ?1, MailTotalSize=MailTotalSize + ?2".
  std::string sql = std::string("UPDATE BackupHistoryDomain SET ") + kCounts[app] + "=" +
                    kCounts[app] + " + ?1, " + kSizes[app] + "=" + kSizes[app] +
                    " + ?2, TotalCount=TotalCount + ?3, TotalSize=TotalSize + ?4";
  // The additional values are numbered after the row id at ?5, so the first five binds are the
  // same for all applications. ?6 to ?8 exist in this statement alone.
  if (app == 4) {
    sql +=
        ", DoneUserCount=DoneUserCount + ?6, ErrorCount=ErrorCount + ?7, Duration=Duration + "
        "?8";
  }
  return sql + " WHERE _id=?5";
}

// `bid` receives the run number.
double SqliteRunWrites(const std::filesystem::path& root, int64_t& bid) {
  return Milliseconds([&] {
    // Both connections stay open for the whole step and are declared before the statements, so the
    // statements are destroyed first. No BEGIN is issued here: under SQLite's default autocommit
    // each write is a transaction of its own.
    UsersDb users(root);
    BackupDb backup(root);
    Statement insert_run(backup, InsertSql("BackupHistoryDomain", kRunColumns, kRunColumnCount));
    Statement replace_run(backup, ReplaceSql("BackupHistoryDomain", kRunColumns, kRunColumnCount));
    Statement insert_detail(backup,
                            InsertSql("BackupHistoryDetail", kDetailColumns, kDetailColumnCount));
    Statement replace_detail(backup,
                             ReplaceSql("BackupHistoryDetail", kDetailColumns, kDetailColumnCount));
    // Column names can't be bound as parameters, so each application needs its own prepared
    // statement.
    std::vector<std::unique_ptr<Statement>> increments;
    for (int app = 0; app < 5; ++app)
      increments.push_back(std::make_unique<Statement>(backup, SqliteRunIncrementSql(app)));
    // ?1 to ?10 are the file and database pairs in application order. The stored totals are raised
    // in the same statement, which keeps them equal to the sums of their parts.
    Statement usage(
        users,
        "UPDATE BackupUser SET DriveFileUsed=DriveFileUsed + ?1, DriveDBUsed=DriveDBUsed "
        "+ ?2, GmailFileUsed=GmailFileUsed + ?3, GmailDBUsed=GmailDBUsed + ?4, "
        "CalendarFileUsed=CalendarFileUsed + ?5, CalendarDBUsed=CalendarDBUsed + ?6, "
        "ContactFileUsed=ContactFileUsed + ?7, ContactDBUsed=ContactDBUsed + ?8, "
        "TasksFileUsed=TasksFileUsed + ?9, TasksDBUsed=TasksDBUsed + ?10, "
        "TotalFileUsed=TotalFileUsed + ?11, TotalDBUsed=TotalDBUsed + ?12, "
        "TotalUsed=TotalUsed + ?13, LastBackup=?14 WHERE UserID=?15");

    RunRow run;
    run.numbers[kRunStartAt] = kRunStartMs;
    run.status_msg = "Pending";
    BindRun(insert_run, run);
    insert_run.Run();
    // The id SQLite gave the run links everything that follows: it is the BID of the details, the
    // key of the increments and what the console step searches by.
    run.bid = insert_run.LastId();
    bid = run.bid;

    for (int i = 0; i < kUsers; ++i) {
      UserSpec user = MakeUser(i);
      DetailRow detail;
      detail.bid = run.bid;
      detail.related_id = user.user_id;
      detail.user_email = user.primary_email;
      // Place 0 is StartAt, moved on by one per user: user 3 starts at kRunStartMs + 3.
      detail.numbers[0] = kRunStartMs + i;
      detail.numbers[kDetailStatus] = 5;
      detail.status_msg = "Waiting for backup";
      BindDetail(insert_detail, detail);
      insert_detail.Run();
      // Taken straight after the insert, since the next insert on this connection replaces the
      // value. The update below finds the row by it.
      detail.uid = insert_detail.LastId();

      UserResult result = MakeResult(i);
      int64_t file_total = 0;
      int64_t db_total = 0;
      for (int app = 0; app < 5; ++app) {
        int64_t size = result.file_bytes[app] + result.db_bytes[app];
        // The count goes to the application's place and the size to the one after it: for app 3
        // these are places 9 and 10. The totals begin at zero with each new DetailRow.
        detail.numbers[kDetailAppCount[app]] = result.counts[app];
        detail.numbers[kDetailAppCount[app] + 1] = size;
        detail.numbers[kDetailTotalCount] += result.counts[app];
        detail.numbers[kDetailTotalSize] += size;
        file_total += result.file_bytes[app];
        db_total += result.db_bytes[app];
      }
      detail.numbers[kDetailErrorCount] = result.errors;
      detail.numbers[kDetailDuration] = result.duration;
      detail.numbers[kDetailStatus] = 10;
      detail.status_msg = "Success";
      BindDetail(replace_detail, detail);
      replace_detail.BindAt(kDetailColumnCount + 1, detail.uid).Run();

      for (int app = 0; app < 5; ++app) {
        int64_t size = result.file_bytes[app] + result.db_bytes[app];
        Statement& increment = *increments[app];
        // Count and size are bound twice because the application columns and the run totals use
        // separate parameters.
        increment.Bind(static_cast<int64_t>(result.counts[app]), size,
                       static_cast<int64_t>(result.counts[app]), size, run.bid);
        // The done count, errors and duration go with the fifth update, so a user adds to them
        // once and not five times.
        if (app == 4) {
          increment.BindAt(6, int64_t{1})
              .BindAt(7, int64_t{result.errors})
              .BindAt(8, int64_t{result.duration});
        }
        increment.Run();
        // Repeats in memory what the increments do in the table. The closing update writes every
        // column from this row, so a sum left out here would be overwritten with an outdated
        // value.
        run.numbers[kRunAppCount[app]] += result.counts[app];
        run.numbers[kRunAppCount[app] + 1] += size;
        run.numbers[kRunTotalCount] += result.counts[app];
        run.numbers[kRunTotalSize] += size;
      }
      run.numbers[kRunDoneUserCount] += 1;
      run.numbers[kRunErrorCount] += result.errors;
      run.numbers[kRunDuration] += result.duration;

      for (int app = 0; app < 5; ++app) {
        // The pairs fill ?1 to ?10: app 2 binds its file bytes at ?5 and its database bytes at ?6.
        usage.BindAt(1 + 2 * app, result.file_bytes[app]);
        usage.BindAt(2 + 2 * app, result.db_bytes[app]);
      }
      usage.BindAt(11, file_total)
          .BindAt(12, db_total)
          .BindAt(13, file_total + db_total)
          .BindAt(14, kRunStartMs + 3600000)
          .BindAt(15, user.user_id)
          .Run();
    }
    // The run is finished by rewriting its full row, with the sums gathered above, under the id
    // bound at ?24.
    run.numbers[kRunStatus] = 10;
    run.status_msg = "Success";
    BindRun(replace_run, run);
    replace_run.BindAt(kRunColumnCount + 1, run.bid).Run();
  });
}

// --- step 3: the snapshot logs ---

double SqliteSnapshotLogs(const std::filesystem::path& root, int32_t run_time) {
  // Creates or opens one small database per user and adds one row to it, so the time is largely
  // about opening files. run_time becomes the primary key, and a value already in a log makes the
  // insert fail.
  return Milliseconds([&] {
    for (int i = 0; i < kUsers; ++i) {
      std::filesystem::path folder = root / kDomain / MakeUser(i).user_id / "drives";
      std::filesystem::create_directories(folder);
      docdb_bench::Sqlite db(folder / "snapshots.sqlite");
      db.Exec(kSnapshotSchema);
      // Stays 0 for an empty log, so the first snapshot gets number 1; a log whose newest number
      // is 4 gets 5.
      int64_t last = 0;
      {
        // The newest row is the one with the highest run time. _id is the table's own key, so
        // SQLite reads it from the end without a sort, and the scope ends the select before the
        // insert.
        Statement newest(db, "SELECT SnapshotId FROM SnapshotLog ORDER BY _id DESC LIMIT 1");
        if (newest.Step())
          last = newest.Int(0);
      }
      Statement insert(db, "INSERT INTO SnapshotLog (_id, SnapshotId) VALUES (?1, ?2)");
      insert.Bind(run_time, last + 1).Run();
    }
  });
}

// --- step 4: the console ---

std::vector<StoredUser> SqliteUsers(Statement& statement) {
  // Steps through all the rows, decoding each in full, then resets the statement so that it holds
  // no open read.
  std::vector<StoredUser> users;
  while (statement.Step())
    users.push_back(ReadUser(statement));
  statement.Reset();
  return users;
}

// For a single-value query; the result is 0 if no row comes back. The value is read before the
// reset, which would discard the row.
int64_t SqliteCount(Statement& statement) {
  int64_t count = statement.Step() ? statement.Int(0) : 0;
  statement.Reset();
  return count;
}

// Rounds up and reports at least one page. With a page size of 50, totals of 0 and 50 give 1 page
// and 51 gives 2.
int32_t SqlitePages(int64_t total) {
  return total <= 0 ? 1 : static_cast<int32_t>((total + kPageSize - 1) / kPageSize);
}

// The number of rows a request read, so that nothing is optimised away.
int64_t SqliteConsoleRequest(const std::filesystem::path& root, int request, int64_t bid) {
  switch (KindOf(request)) {
    case ConsoleKind::UsersPage: {
      UsersDb db(root);
      std::string unit = UsersPageUnit(request);
      // Both forms use ?1, so the binding is the same whichever is chosen. Without a unit the page
      // covers the users outside the root; with one, the users whose path matches it exactly.
      const char* filter = unit.empty() ? "OrgPath <> ?1" : "OrgPath = ?1";
      std::string path = unit.empty() ? "/" : unit;
      Statement count(db, std::string("SELECT COUNT(*) FROM BackupUser WHERE ") + filter);
      int64_t total = SqliteCount(count.Bind(path));
      Statement backed_up(db, std::string("SELECT COUNT(*) FROM BackupUser WHERE ") + filter +
                                  " AND IsBackup = 1 AND IsSuspended = 0 AND IsDeleted = 0");
      int64_t backup_count = SqliteCount(backed_up.Bind(path));
      SqlitePages(total);
      // Ordering by _id gives the pages a fixed sequence, so they neither overlap nor skip rows
      // while the table is unchanged. Page numbers start at 1: at 50 rows a page, page 3 has
      // offset 100.
      Statement page(
          db, SelectSql("BackupUser", kUserColumns,
                        std::string("WHERE ") + filter + " ORDER BY _id LIMIT ?2 OFFSET ?3"));
      page.Bind(path, int64_t{kPageSize},
                static_cast<int64_t>(UsersPageNumber(request) - 1) * kPageSize);
      return static_cast<int64_t>(SqliteUsers(page).size()) + total + backup_count;
    }
    case ConsoleKind::DetailSearch: {
      BackupDb db(root);
      // The keyword may stand anywhere in the address. A pattern that opens with % can't use an
      // ordinary index, so the BID condition is what narrows the search.
      std::string pattern = "%" + DetailKeyword(request) + "%";
      Statement count(db,
                      "SELECT COUNT(*) FROM BackupHistoryDetail WHERE BID = ?1 AND UserEmail LIKE "
                      "?2");
      int32_t pages = SqlitePages(SqliteCount(count.Bind(bid, pattern)));
      Statement page(db, SelectSql("BackupHistoryDetail", kDetailColumns,
                                   "WHERE BID = ?1 AND UserEmail LIKE ?2 LIMIT ?3 OFFSET ?4"));
      page.Bind(bid, pattern, int64_t{kPageSize}, int64_t{0});
      std::vector<DetailRow> rows;
      while (page.Step())
        rows.push_back(ReadDetail(page));
      return static_cast<int64_t>(rows.size()) + pages;
    }
    case ConsoleKind::Top10: {
      UsersDb db(root);
      // TotalUsed has no index, so SQLite has to go through all users to find the ten largest.
      Statement top(db, SelectSql("BackupUser", kUserColumns, "ORDER BY TotalUsed DESC LIMIT 10"));
      return static_cast<int64_t>(SqliteUsers(top).size());
    }
    case ConsoleKind::UsageOverview: {
      UsersDb db(root);
      Statement sums(db,
                     "SELECT SUM(ContactFileUsed + ContactDBUsed), SUM(CalendarFileUsed + "
                     "CalendarDBUsed), SUM(DriveFileUsed + DriveDBUsed), SUM(GmailFileUsed + "
                     "GmailDBUsed), SUM(TasksFileUsed + TasksDBUsed) FROM BackupUser");
      // An aggregate without GROUP BY yields one row. The sums arrive in the order of the select
      // list, contacts, calendar, Drive, Gmail and tasks, which puts Drive at place 2.
      int64_t sum[5] = {};
      if (sums.Step()) {
        for (int i = 0; i < 5; ++i)
          sum[i] = sums.Int(i);
      }
      return sum[2];  // Drive, as ours answers it
    }
    case ConsoleKind::HistoryPage: {
      BackupDb db(root);
      Statement page(db, SelectSql("BackupHistoryDomain", kRunColumns,
                                   "WHERE Status = ?1 OR Status = ?2 ORDER BY _id DESC LIMIT ?3 "
                                   "OFFSET ?4"));
      // A run finished by SqliteRunWrites has status 10, so it is among the rows this finds,
      // newest first.
      page.Bind(int64_t{10}, int64_t{15}, int64_t{kPageSize}, int64_t{0});
      std::vector<RunRow> rows;
      while (page.Step())
        rows.push_back(ReadRun(page));
      return static_cast<int64_t>(rows.size());
    }
    case ConsoleKind::UserById: {
      UsersDb db(root);
      // The unique index on UserID limits this to one row; an unknown id gives 0.
      Statement by_id(db, SelectSql("BackupUser", kUserColumns, "WHERE UserID = ?1"));
      by_id.Bind(MakeUser(UserIndexOf(request)).user_id);
      return static_cast<int64_t>(SqliteUsers(by_id).size());
    }
  }
  return 0;
}

}  // namespace

// The steps build on each other: the merge stores the users, the run writes add usage to them and
// yield the run id, and the console requests read both databases. Changing the order would leave
// later steps with missing rows.
StepTimes RunSqlite(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  StepTimes times;
  times.directory_merge = SqliteDirectoryMerge(root, times.merged_rows);
  int64_t bid = 0;
  times.run_writes = SqliteRunWrites(root, bid);
  times.snapshot_logs =
      SqliteSnapshotLogs(root, kFirstSnapshotRun) + SqliteSnapshotLogs(root, kSecondSnapshotRun);
  times.console_requests = Milliseconds([&] {
    // Adding up the rows gives a figure to set beside the other side's, and makes every request's
    // result count.
    for (int request = 0; request < kConsoleRequests; ++request)
      times.console_rows += SqliteConsoleRequest(root, request, bid);
  });
  return times;
}

}  // namespace catalogue_bench
