// The domain directory file users.db9 on real files: the root unit, the two merges with the
// administrator's choices they keep, removed and returning users, usage deltas, the console's
// counts and pages, and what a failed merge leaves behind.
#include "catalogue/db_domain_users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// The parent is "/" for every unit, even for a nested path such as /ops/it, so a test must not
// draw conclusions from ParentOrgPath. UID and IsAutoBackup are left at their defaults; a test
// that needs the choice switched on calls SetAutoBackup after the unit is stored.
BackupUserOrgUnit UsersUnit(const std::string& path, const std::string& name) {
  BackupUserOrgUnit unit;
  unit.OrgPath = path;
  unit.OrgName = name;
  unit.ParentOrgPath = "/";
  return unit;
}

// UID, IsBackup, IsDeleted and the usage counters stay at their defaults, as a directory listing
// has nothing to say about them. What a stored row shows in those members therefore did not come
// from this helper.
BackupUser UsersDirectoryUser(const std::string& id, const std::string& path,
                              bool suspended = false) {
  BackupUser user;
  user.UserID = id;
  user.PrimaryEmail = id + "@example.com";
  user.FullName = "User " + id;
  user.OrgPath = path;
  user.IsSuspended = suspended;
  return user;
}

// A test body starts with an open file that holds no users and no unit but the root. Counts of
// stored units in the tests include that root row, while the console's OrgUnits count does not.
class DBDomainUsersTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    users_ = std::make_unique<DBDomainUsers>(Root(), "Example.COM", "");
    ASSERT_TRUE(users_->OpenDB()) << users_->LastErrorMsg();
  }
  // CloseDB has to succeed on a file that is already closed too, because ClosedFileAnswersDefaults
  // ends without opening it again.
  void TearDown() override { EXPECT_TRUE(users_->CloseDB()) << users_->LastErrorMsg(); }

  // A missing user is recorded as a failure, but the test goes on with a default BackupUser, so
  // later expectations fail one by one instead of reading an empty optional.
  BackupUser Stored(const std::string& id) {
    std::optional<BackupUser> user = users_->GetUserById(id);
    EXPECT_TRUE(user.has_value()) << id;
    return user.value_or(BackupUser());
  }
  // Writes the choice straight into the row, since a unit merge ignores the IsAutoBackup it is
  // given. The unit must be stored already: exactly one row has to change. A failed ASSERT leaves
  // only this helper, not the calling test.
  void SetAutoBackup(const std::string& path) {
    ASSERT_EQ(users_->Update("BackupUserOrgUnit", "IsAutoBackup = true", "OrgPath = @0", {path}),
              1);
  }
  // Keeps the order of the list, so comparing the result checks the sorting as well as the
  // members.
  static std::vector<std::string> Ids(const std::vector<BackupUser>& users) {
    std::vector<std::string> ids;
    for (const BackupUser& user : users)
      ids.push_back(user.UserID.value_or(""));
    return ids;
  }

  std::unique_ptr<DBDomainUsers> users_;
};

TEST_F(DBDomainUsersTest, FreshFileHoldsOnlyTheRootUnit) {
  EXPECT_EQ(users_->DBFileNameBase(), "example.com/users.db9");
  EXPECT_EQ(users_->DBType(), RarOzurid_DB_TYPE::DOMAIN_USERS);
  EXPECT_EQ(users_->RowsPerPage, 15);
  std::map<std::string, BackupUserOrgUnit> units = users_->GetOrgUnits();
  ASSERT_EQ(units.size(), 1u);
  const BackupUserOrgUnit& root = units.at("/");
  EXPECT_GT(root.UID, 0);
  EXPECT_EQ(root.OrgName, "No organizational unit");
  EXPECT_FALSE(root.IsAutoBackup);
  EXPECT_EQ(root.Description.value_or(""), "");
  EXPECT_EQ(root.ParentOrgPath.value_or(""), "");
  DBDomainUsers::UsersAndOrgsCount counts = users_->UIGetUsersAndOrgsCount();
  EXPECT_EQ(counts.Users, 0);
  EXPECT_EQ(counts.BackupUsers, 0);
  // The root row exists, as GetOrgUnits has just shown, yet the console's count leaves it out.
  EXPECT_EQ(counts.OrgUnits, 0);

  // Opening again makes no second root row.
  ASSERT_TRUE(users_->CloseDB());
  ASSERT_TRUE(users_->OpenDB());
  EXPECT_EQ(users_->GetOrgUnits().size(), 1u);
}

TEST_F(DBDomainUsersTest, DomainIsCheckedBeforeItBecomesAFolder) {
  // The constructor itself must throw, before OpenDB is called. The names cover a step to the
  // parent folder, a separator inside the name, an empty name and two dots in a row.
  for (const char* domain : {"../evil", "a/b", "", "x..y"})
    EXPECT_THROW(DBDomainUsers(Root(), domain, ""), std::exception) << domain;
}

TEST_F(DBDomainUsersTest, UnitMergeKeepsTheAutoBackupChoiceAndDeletesWhatLeft) {
  ASSERT_EQ(users_->InsertOrgUnits({UsersUnit("/sales", "Sales"), UsersUnit("/it", "IT")}), 2);
  SetAutoBackup("/sales");
  SetAutoBackup("/it");
  // The key is kept to tell an update from a deletion followed by an insertion, which would leave
  // a row with the same path but a new UID.
  int32_t sales_uid = users_->GetOrgUnits().at("/sales").UID;

  // Renamed in the directory: the row and the choice stay. Moved: a deletion and an insertion.
  BackupUserOrgUnit renamed = UsersUnit("/sales", "Sales and Marketing");
  renamed.Description = "renamed";
  renamed.IsAutoBackup = false;  // the directory never carries the choice
  // The result counts each row touched: /sales updated, /ops/it inserted and /it deleted make 3.
  EXPECT_EQ(users_->InsertOrgUnits({renamed, UsersUnit("/ops/it", "IT")}), 3);

  std::map<std::string, BackupUserOrgUnit> units = users_->GetOrgUnits();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units.at("/sales").UID, sales_uid);
  EXPECT_EQ(units.at("/sales").OrgName, "Sales and Marketing");
  EXPECT_EQ(units.at("/sales").Description, "renamed");
  EXPECT_TRUE(units.at("/sales").IsAutoBackup);
  // Units are matched by path alone. /it was switched on, but under its new path the unit is a new
  // row and starts switched off, although its name is the same.
  EXPECT_FALSE(units.at("/ops/it").IsAutoBackup);
  EXPECT_FALSE(units.contains("/it"));
  EXPECT_EQ(users_->UIGetUsersAndOrgsCount().OrgUnits, 2);

  // The directory never lists the root unit; the merge never deletes it.
  EXPECT_EQ(users_->InsertOrgUnits({}), 2);
  ASSERT_EQ(users_->GetOrgUnits().size(), 1u);
  EXPECT_TRUE(users_->GetOrgUnits().contains("/"));
}

TEST_F(DBDomainUsersTest, UnitWhosePathChangesOnlyInCaseIsMovedNotRefused) {
  ASSERT_EQ(users_->InsertOrgUnits({UsersUnit("/Sales", "Sales")}), 1);
  // Paths match exactly, but the unique index takes the two for one: the old row must go first.
  EXPECT_EQ(users_->InsertOrgUnits({UsersUnit("/sales", "Sales")}), 2) << users_->LastErrorMsg();
  std::map<std::string, BackupUserOrgUnit> units = users_->GetOrgUnits();
  EXPECT_TRUE(units.contains("/sales"));
  EXPECT_FALSE(units.contains("/Sales"));
  EXPECT_EQ(units.size(), 2u);
}

// A new user is backed up only if three things hold together: the flag passed to the merge is
// true, the user's unit has IsAutoBackup set, and the user is not suspended. Each case after u1
// breaks just one of them.
TEST_F(DBDomainUsersTest, NewUsersAreSwitchedOnOnlyByTheirUnitsChoice) {
  ASSERT_EQ(users_->InsertOrgUnits({UsersUnit("/auto", "Auto"), UsersUnit("/manual", "Manual")}),
            2);
  SetAutoBackup("/auto");
  struct Case {
    const char* id;
    const char* path;
    bool suspended;
    bool flag;
    bool backed_up;
  };
  const Case cases[] = {
      {"u1", "/auto", false, true, true},     // the unit's choice
      {"u2", "/auto", false, false, false},   // the domain does not switch new users on
      {"u3", "/auto", true, true, false},     // suspended: never automatically
      {"u4", "/manual", false, true, false},  // the unit says no
      {"u5", "/gone", false, true, false},    // no such unit
      {"u6", "/", false, true, false},        // the root unit is off
  };
  // Each merge lists the users so far: the earlier ones are written back, the new one inserted.
  std::vector<BackupUser> directory;
  for (const Case& c : cases) {
    directory.push_back(UsersDirectoryUser(c.id, c.path, c.suspended));
    directory.back().IsBackup = true;  // the flag never comes from the directory
    // Rows written back count like inserted ones: the third merge updates u1 and u2, inserts u3
    // and returns 3.
    ASSERT_EQ(users_->InsertUpdateUsers(directory, c.flag), static_cast<int32_t>(directory.size()))
        << c.id;
    BackupUser stored = Stored(c.id);
    EXPECT_EQ(stored.IsBackup, c.backed_up) << c.id;
    EXPECT_GT(stored.UID, 0);
    EXPECT_FALSE(stored.IsDeleted);
  }
}

TEST_F(DBDomainUsersTest, RemovedUserStaysMarkedDeletedAndComesBackWithItsChoice) {
  ASSERT_EQ(users_->InsertOrgUnits({UsersUnit("/a", "A"), UsersUnit("/b", "B")}), 2);
  SetAutoBackup("/a");
  SetAutoBackup("/b");
  // Both units are on and the flag is true, so all three users start with IsBackup set. The later
  // checks on "left" depend on that.
  ASSERT_EQ(
      users_->InsertUpdateUsers({UsersDirectoryUser("keep", "/a"), UsersDirectoryUser("left", "/a"),
                                 UsersDirectoryUser("unitgone", "/b")},
                                true),
      3);
  BackupUserUsage usage;
  usage.DriveFileUsed = 100;
  ASSERT_EQ(users_->AddUsageDelta("left", usage), 1);
  int32_t left_uid = Stored("left").UID;

  // "left" and "unitgone" leave; unit /b goes too.
  ASSERT_EQ(users_->InsertOrgUnits({UsersUnit("/a", "A")}), 2);
  // "keep" is updated, "left" and "unitgone" are marked deleted: 3 rows written, though only one
  // user was listed.
  EXPECT_EQ(users_->InsertUpdateUsers({UsersDirectoryUser("keep", "/a")}, true), 3);
  BackupUser left = Stored("left");
  EXPECT_TRUE(left.IsDeleted);
  EXPECT_TRUE(left.IsBackup);
  EXPECT_EQ(left.OrgPath, "/a") << "its unit is still there";
  EXPECT_EQ(left.DriveFileUsed, 100);
  EXPECT_EQ(left.UID, left_uid);
  // The unit of this user no longer exists, so its path is replaced by the text NONE, while "left"
  // keeps /a.
  EXPECT_EQ(Stored("unitgone").OrgPath, "NONE");
  EXPECT_TRUE(Stored("unitgone").IsDeleted);
  DBDomainUsers::UsersAndOrgsCount counts = users_->UIGetUsersAndOrgsCount();
  // Users includes the deleted rows. BackupUsers does not, even though "left" still has IsBackup
  // set, so only "keep" is counted. GetAllUsers leaves deleted users out as well.
  EXPECT_EQ(counts.Users, 3);
  EXPECT_EQ(counts.BackupUsers, 1);
  EXPECT_EQ(Ids(users_->GetAllUsers()), std::vector<std::string>{"keep"});

  // Deleted users are written again on every merge.
  EXPECT_EQ(users_->InsertUpdateUsers({UsersDirectoryUser("keep", "/a")}, true), 3);

  // Back in the directory, renamed and in another unit: no longer deleted, the old choice and
  // usage kept, the directory's members taken.
  BackupUser back = UsersDirectoryUser("left", "/", false);
  back.FullName = "Came Back";
  back.IsAdmin = true;
  // The flag is false and the root unit is off, so a new user would come out switched off here.
  // IsBackup staying true shows that the choice was read from the stored row. The third row
  // written is "unitgone", still deleted.
  EXPECT_EQ(users_->InsertUpdateUsers({UsersDirectoryUser("keep", "/a"), back}, false), 3);
  left = Stored("left");
  EXPECT_FALSE(left.IsDeleted);
  EXPECT_TRUE(left.IsBackup);
  EXPECT_EQ(left.UID, left_uid);
  EXPECT_EQ(left.FullName, "Came Back");
  EXPECT_EQ(left.OrgPath, "/");
  EXPECT_TRUE(left.IsAdmin);
  EXPECT_EQ(left.DriveFileUsed, 100);
  // "left" counts again next to "keep" as soon as its deleted mark is gone.
  EXPECT_EQ(users_->UIGetUsersAndOrgsCount().BackupUsers, 2);
}

TEST_F(DBDomainUsersTest, UsageDeltaAddsToCountersAndTotals) {
  ASSERT_EQ(
      users_->InsertUpdateUsers({UsersDirectoryUser("big", "/"), UsersDirectoryUser("mid", "/"),
                                 UsersDirectoryUser("low", "/")},
                                false),
      3);
  // Every counter gets a different value, so a delta added to the wrong column shows up in the
  // sums. The file counters add up to 25 and the DB counters to 30.
  BackupUserUsage usage;
  usage.DriveFileUsed = 1;
  usage.DriveDBUsed = 2;
  usage.GmailFileUsed = 3;
  usage.GmailDBUsed = 4;
  usage.CalendarFileUsed = 5;
  usage.CalendarDBUsed = 6;
  usage.ContactFileUsed = 7;
  usage.ContactDBUsed = 8;
  usage.TasksFileUsed = 9;
  usage.TasksDBUsed = 10;
  usage.LastBackup = docdb::DateTime(2024, 3, 1, 10, 15, 30);
  ASSERT_EQ(users_->AddUsageDelta("big", usage), 1);
  // The same delta a second time tells adding from overwriting: the counters double, while
  // LastBackup is simply set to the value given.
  ASSERT_EQ(users_->AddUsageDelta("big", usage), 1);
  BackupUserUsage small;
  small.TasksDBUsed = 20;
  ASSERT_EQ(users_->AddUsageDelta("mid", small), 1);
  // An unknown id changes no row and returns 0; it does not create a user. The next id would match
  // every row if it were pasted into the predicate as text.
  EXPECT_EQ(users_->AddUsageDelta("nobody", usage), 0);
  EXPECT_EQ(users_->AddUsageDelta(R"(x" OR 1=1)", usage), 0);

  BackupUser big = Stored("big");
  EXPECT_EQ(big.DriveFileUsed, 2);
  EXPECT_EQ(big.TasksDBUsed, 20);
  // Two deltas of 25 make 50 for files, and two of 30 make 60 for DB.
  EXPECT_EQ(big.TotalFileUsed(), 50);
  EXPECT_EQ(big.TotalDBUsed(), 60);
  EXPECT_EQ(big.LastBackup, usage.LastBackup);
  EXPECT_EQ(Stored("low").TotalUsed(), 0);

  // The stored totals order the top list; deleted users count too.
  ASSERT_EQ(users_->InsertUpdateUsers(
                {UsersDirectoryUser("big", "/"), UsersDirectoryUser("low", "/")}, false),
            3);
  // The totals are 110 for big, 20 for mid and 0 for low.
  EXPECT_EQ(Ids(users_->UIGetTop10Users()), (std::vector<std::string>{"big", "mid", "low"}));

  DBDomainUsers::UsageOverview overview = users_->UIGetUsageOverview();
  // Each member adds file and DB usage over all users: Drive is (1 + 2) twice, Gmail (3 + 4)
  // twice. The extra 20 in Tasks comes from "mid", so deleted users are included here too.
  EXPECT_EQ(overview.Drive, 6);
  EXPECT_EQ(overview.Gmail, 14);
  EXPECT_EQ(overview.Calendars, 22);
  EXPECT_EQ(overview.Contacts, 30);
  EXPECT_EQ(overview.Tasks, 38 + 20);
}

TEST_F(DBDomainUsersTest, PagesOfOneUnitOrOfEveryUnitButTheRoot) {
  ASSERT_EQ(users_->InsertOrgUnits({UsersUnit("/a", "A")}), 1);
  SetAutoBackup("/a");
  // Seventeen users a100 to a116 in /a, with a100 suspended, two in the root unit and one in a
  // unit that is not stored: 20 rows. Ids start at 100 so that they sort as text in the order they
  // are made.
  std::vector<BackupUser> directory;
  for (int i = 0; i < 17; ++i)
    directory.push_back(UsersDirectoryUser("a" + std::to_string(100 + i), "/a", i == 0));
  directory.push_back(UsersDirectoryUser("r1", "/"));
  directory.push_back(UsersDirectoryUser("r2", "/", true));
  // A path that reads like a predicate is a path.
  directory.push_back(UsersDirectoryUser("odd", R"(x" OR 1=1)"));
  ASSERT_EQ(users_->InsertUpdateUsers(directory, true), 20);

  struct Case {
    std::string path;
    int32_t page;
    std::vector<std::string> first_ids;
    size_t rows;
    int32_t total, pages, backed_up;
  };
  // An empty path means every unit except the root: 17 in /a plus "odd" is 18, which at 15 rows a
  // page gives 2 pages with 3 rows on the second. BackupCount is 16 because a100 is suspended. An
  // empty result still reports one page, and a page past the end keeps the counts but has no rows.
  const std::vector<Case> cases = {
      {"", 1, {"a100", "a101"}, 15, 18, 2, 16},
      {"", 2, {"a115", "a116", "odd"}, 3, 18, 2, 16},
      {"/a", 2, {"a115", "a116"}, 2, 17, 2, 16},
      {"/", 1, {"r1", "r2"}, 2, 2, 1, 0},
      {R"(x" OR 1=1)", 1, {"odd"}, 1, 1, 1, 0},
      {"/nowhere", 1, {}, 0, 0, 1, 0},
      {"/a", 9, {}, 0, 17, 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " page " + std::to_string(c.page));
    DBDomainUsers::UsersPage page = users_->UIGetUsers(c.path, c.page);
    std::vector<std::string> ids = Ids(page.Users);
    EXPECT_EQ(ids.size(), c.rows);
    // Cuts the ids to the length of the expected prefix. The minimum matters: resizing a shorter
    // list upwards would fill it with empty strings and blur the failure message.
    ids.resize(std::min(ids.size(), c.first_ids.size()));
    EXPECT_EQ(ids, c.first_ids);
    EXPECT_EQ(page.Total, c.total);
    EXPECT_EQ(page.PageCount, c.pages);
    EXPECT_EQ(page.BackupCount, c.backed_up);
  }

  // The restore pages use ten rows.
  users_->RowsPerPage = 10;
  // 17 users at 10 rows a page leave 7 for the second.
  EXPECT_EQ(users_->UIGetUsers("/a", 2).Users.size(), 7u);
  EXPECT_EQ(users_->UIGetUsers("/a", 2).PageCount, 2);

  // Page 0 is refused by the query: the counts made before stay, the list is empty.
  fixtures::SysLogCapture log;
  DBDomainUsers::UsersPage refused = users_->UIGetUsers("/a", 0);
  EXPECT_TRUE(refused.Users.empty());
  EXPECT_EQ(refused.Total, 17);
  EXPECT_NE(log.Text().find("trace|UIGetUsers \n"), std::string::npos) << log.Text();
  // At 10 rows a page the rows before this page number more than a 32-bit integer can hold, so a
  // wrapped product could bring back rows from somewhere in the middle.
  EXPECT_TRUE(users_->UIGetUsers("/a", 2147483647).Users.empty());

  // Without arguments: the first page of users neither suspended nor deleted.
  std::vector<BackupUser> active = users_->UIGetUsers();
  EXPECT_EQ(active.size(), 10u);
  // a100 is suspended, so the list starts with a101. RowsPerPage is still 10 from above, which
  // limits this list too.
  EXPECT_EQ(active.front().UserID, "a101");
}

TEST_F(DBDomainUsersTest, LookupsMatchExactly) {
  ASSERT_EQ(users_->InsertUpdateUsers({UsersDirectoryUser("u-abc", "/")}, false), 1);
  EXPECT_TRUE(users_->GetUserById("u-abc").has_value());
  EXPECT_FALSE(users_->GetUserById("U-ABC").has_value());
  EXPECT_FALSE(users_->GetUserById(R"(x" OR 1=1)").has_value());
  EXPECT_FALSE(users_->GetUserById("").has_value());
  // Finding nobody is an ordinary answer, also for an empty id, and leaves no error message.
  EXPECT_EQ(users_->LastErrorMsg(), "");
}

TEST_F(DBDomainUsersTest, FailedMergeRollsBackAndPassesTheErrorOn) {
  ASSERT_EQ(users_->InsertOrgUnits({UsersUnit("/a", "A"), UsersUnit("/b", "B")}), 2);
  ASSERT_EQ(users_->InsertUpdateUsers({UsersDirectoryUser("u1", "/a")}, false), 1);

  fixtures::SysLogCapture log;
  // The second /c breaks the unique path after /a was renamed, /c inserted and before /b goes.
  EXPECT_THROW(users_->InsertOrgUnits(
                   {UsersUnit("/a", "Renamed"), UsersUnit("/c", "C"), UsersUnit("/c", "C again")}),
               std::exception);
  // The trace uses its own label, InsertOrUpdateOrgUnits, which differs from the method's name,
  // and gives the size of the list instead of its content.
  EXPECT_NE(log.Text().find("trace|InsertOrUpdateOrgUnits: vector(Count=3)"), std::string::npos)
      << log.Text();
  EXPECT_FALSE(users_->LastErrorMsg().empty());
  std::map<std::string, BackupUserOrgUnit> units = users_->GetOrgUnits();
  EXPECT_EQ(units.size(), 3u);
  EXPECT_EQ(units.at("/a").OrgName, "A");
  EXPECT_TRUE(units.contains("/b"));

  // u2 and the first u3 can be written before the second u3 fails. u1 is not listed, so a
  // half-finished merge could also have left it marked deleted.
  EXPECT_THROW(
      users_->InsertUpdateUsers({UsersDirectoryUser("u2", "/a"), UsersDirectoryUser("u3", "/a"),
                                 UsersDirectoryUser("u3", "/a")},
                                false),
      std::exception);
  EXPECT_NE(log.Text().find("trace|InsertUsers: vector(Count=3)"), std::string::npos);
  // This list includes deleted users, so finding only u1 shows that no row of u2 or u3 stayed
  // behind in any state.
  EXPECT_EQ(Ids(users_->UIGetTop10Users()), std::vector<std::string>{"u1"});
  EXPECT_FALSE(Stored("u1").IsDeleted);
  // The file takes the next merge.
  EXPECT_EQ(users_->InsertUpdateUsers({UsersDirectoryUser("u2", "/a")}, false), 2);
}

// Two kinds of failure are kept apart. The console's reads and AddUsageDelta swallow the error and
// answer with empty or zero values, while GetOrgUnits and both merges throw, so a caller cannot
// take a failed merge for a finished one.
TEST_F(DBDomainUsersTest, ClosedFileAnswersDefaults) {
  ASSERT_TRUE(users_->CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_EQ(users_->UIGetUsersAndOrgsCount().Users, 0);
  EXPECT_EQ(users_->UIGetUsageOverview().Drive, 0);
  EXPECT_TRUE(users_->GetAllUsers().empty());
  EXPECT_NE(users_->LastErrorMsg(), "");
  std::optional<BackupUser> user = users_->GetUserById("u1");
  // An unknown id gives an empty optional, but a failed read gives a user with UID 0. A caller
  // that must tell the two apart has to look at the UID.
  ASSERT_TRUE(user.has_value()) << "a failed read answers an empty user";
  EXPECT_EQ(user->UID, 0);
  EXPECT_EQ(users_->AddUsageDelta("u1", BackupUserUsage()), 0);
  EXPECT_TRUE(users_->UIGetTop10Users().empty());
  EXPECT_TRUE(users_->UIGetUsers().empty());
  EXPECT_THROW(users_->GetOrgUnits(), std::exception);
  EXPECT_THROW(users_->InsertOrgUnits({}), std::exception);
  EXPECT_THROW(users_->InsertUpdateUsers({}, true), std::exception);
  EXPECT_EQ(log.Text().find("terminate"), std::string::npos);
}

}  // namespace
}  // namespace catalogue
