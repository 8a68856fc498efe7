// The local file indexes on real localfiles.db9 files: where each placement puts its file (and
// what names it refuses before making anything), replacing rows by path, and a list of rows
// stored all or not at all.
#include "catalogue/db_local_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/db_team_drives_local_index.h"
#include "catalogue/db_user_drives_local_index.h"
#include "docdb/document/platform_errors.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

// UID is left at its default, as the index picks the key: a new one for a new path, the stored one
// for a known path.
LocalIndexFile File(const std::string& path, int64_t size, int32_t status = 0) {
  LocalIndexFile file;
  file.FilePath = path;
  file.Size = size;
  file.Status = status;
  return file;
}

class DBLocalIndexTest : public fixtures::CatalogueTest {};

TEST_F(DBLocalIndexTest, EachPlacementPutsItsFileWhereItBelongs) {
  struct Case {
    RarOzurid_DB_TYPE type;
    const char* domain;
    const char* id;
    const char* relative;
  };
  // The general list ignores domain and id, so even names that the per-drive placements refuse are
  // accepted and leave no trace in the path. For the other two the domain is put in lower case,
  // while the id keeps its case, as in User_1 and 0AbC-d.
  const Case cases[] = {
      {RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "", "localfiles.db9"},
      {RarOzurid_DB_TYPE::LOCALFILE_LIST, "../Evil", "a/b", "localfiles.db9"},
      {RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST, "Example.COM", "User_1",
       "example.com/User_1/drives/localfiles.db9"},
      {RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST, "example.com", "0AbC-d",
       "example.com/teamdrives/0AbC-d/localfiles.db9"},
  };
  for (const Case& c : cases) {
    DBLocalIndex index(Root(), "", c.type, c.domain, c.id);
    EXPECT_EQ(index.DBFileNameBase(), c.relative);
    EXPECT_EQ(index.DBFilePath(), Root() + "/" + c.relative);
    EXPECT_EQ(index.DBType(), c.type);
    // The folder is there after construction alone; OpenDB has not been called.
    EXPECT_TRUE(fs::is_directory(fs::path(index.DBFilePath()).parent_path()));
  }
  EXPECT_FALSE(fs::exists(RootPath() / ".." / "Evil"));
  // The two derived classes differ from the base only in what they are given here: the type is
  // fixed by the class, and the path follows the same pattern as above.
  DBUserDrivesLocalIndex user(Root(), "", "example.com", "u2");
  EXPECT_EQ(user.DBType(), RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST);
  EXPECT_EQ(user.DBFileNameBase(), "example.com/u2/drives/localfiles.db9");
  DBTeamDrivesLocalIndex team(Root(), "", "example.com", "d2");
  EXPECT_EQ(team.DBType(), RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST);
  EXPECT_EQ(team.DBFileNameBase(), "example.com/teamdrives/d2/localfiles.db9");
}

TEST_F(DBLocalIndexTest, PerDriveNamesAreCheckedBeforeAnythingIsMade) {
  struct Case {
    const char* domain;
    const char* id;
    const char* parameter;
  };
  // A null parameter means the id is at fault. Its expected name depends on the placement, userId
  // or driveId, so it is filled in inside the loop.
  const Case cases[] = {
      {"../outside", "u1", "domain"}, {"", "u1", "domain"},
      {"a.com/b", "u1", "domain"},    {"a.com", "../u1", nullptr},
      {"a.com", "", nullptr},         {"a.com", "u1/../../x", nullptr},
      {"a.com", "u 1", nullptr},      {"exa mple.com", "u1", "domain"},
  };
  for (RarOzurid_DB_TYPE type : {RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST,
                                 RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST}) {
    const char* id_parameter =
        type == RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST ? "userId" : "driveId";
    for (const Case& c : cases) {
      try {
        // The constructor has to throw by itself. Reaching the line after it means the name was
        // accepted.
        DBLocalIndex index(Root(), "", type, c.domain, c.id);
        ADD_FAILURE() << "accepted " << c.domain << " / " << c.id;
      } catch (const docdb::ArgumentException& e) {
        EXPECT_EQ(e.ParamName(), c.parameter ? c.parameter : id_parameter) << c.domain << c.id;
      }
    }
  }
  // Construction normally makes the folder, so an empty root after all 16 attempts shows that both
  // names are checked before that step.
  EXPECT_TRUE(fs::is_empty(RootPath())) << "nothing was made";
}

// Adds an open per-user index to the base fixture, for the tests that work on rows rather than on
// paths.
class DBLocalIndexRowsTest : public DBLocalIndexTest {
 protected:
  void SetUp() override { ASSERT_TRUE(index_.OpenDB()) << index_.LastErrorMsg(); }
  void TearDown() override { EXPECT_TRUE(index_.CloseDB()) << index_.LastErrorMsg(); }

  DBUserDrivesLocalIndex index_{Root(), "", "example.com", "u1"};
};

TEST_F(DBLocalIndexRowsTest, ReplaceKeepsTheKeyOfAStoredPath) {
  ASSERT_TRUE(index_.ReplaceLocalFile(File("store/a", 10, 1)));
  int64_t key = index_.GetLocalFile("store/a")->UID;
  EXPECT_GT(key, 0);

  // The known path stands between two new ones, so updates and inserts are mixed in one call. Both
  // count, which gives 3.
  EXPECT_EQ(
      index_.ReplaceLocalFiles({File("store/b", 20), File("store/a", 11, 2), File("store/c", 30)}),
      3);
  std::optional<LocalIndexFile> a = index_.GetLocalFile("store/a");
  ASSERT_TRUE(a);
  // Size and Status are new but the key is the old one, so the row was updated and not deleted and
  // inserted again.
  EXPECT_EQ(a->UID, key);
  EXPECT_EQ(a->Size, 11);
  EXPECT_EQ(a->Status, 2);
  EXPECT_EQ(index_.GetLocalFile("store/b")->Size, 20);
  EXPECT_EQ(index_.GetLocalFile("store/c")->Size, 30);
  EXPECT_NE(index_.GetLocalFile("store/b")->UID, index_.GetLocalFile("store/c")->UID);

  EXPECT_TRUE(index_.DelLocalFile("store/b"));
  // The second deletion finds no row and returns false, which is not treated as an error.
  EXPECT_FALSE(index_.DelLocalFile("store/b"));
  EXPECT_FALSE(index_.GetLocalFile("store/b"));
  EXPECT_FALSE(index_.GetLocalFile("store/x\" OR 1=1")) << "a path is a value, not a predicate";
}

TEST_F(DBLocalIndexRowsTest, EmptyListChangesNothing) {
  ASSERT_TRUE(index_.ReplaceLocalFile(File("store/a", 10)));
  // The index is closed before its size is read, so that the first row is in the file and the
  // later comparison starts from a settled size.
  ASSERT_TRUE(index_.CloseDB());
  int64_t size = static_cast<int64_t>(fs::file_size(index_.DBFilePath()));
  ASSERT_TRUE(index_.OpenDB());
  EXPECT_EQ(index_.ReplaceLocalFiles({}), 0);
  ASSERT_TRUE(index_.CloseDB());
  // No growth in AppendedSize and the same file size show that an empty list leaves the file
  // untouched, not merely that it returns 0.
  EXPECT_EQ(index_.AppendedSize(), 0);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(index_.DBFilePath())), size);
  ASSERT_TRUE(index_.OpenDB());
  EXPECT_EQ(index_.GetLocalFile("store/a")->Size, 10);
}

TEST_F(DBLocalIndexRowsTest, FailureInTheMiddleStoresNoneOfTheList) {
  ASSERT_TRUE(index_.ReplaceLocalFile(File("store/a", 10)));
  // A path longer than an index key can hold fails the third row's insert.
  std::string too_long = "store/" + std::string(2000, 'x');
  fixtures::SysLogCapture log;
  // By the time the third row fails, store/new1 is inserted and the size of store/a is changed
  // from 10 to 99. Both have to be undone, and the result is 0, not the 2 rows that went well.
  EXPECT_EQ(index_.ReplaceLocalFiles({File("store/new1", 1), File("store/a", 99), File(too_long, 3),
                                      File("store/new2", 4)}),
            0);
  EXPECT_NE(log.Text().find("error|"), std::string::npos);
  EXPECT_TRUE(index_.LastErrorMsg().empty()) << "logged only";
  EXPECT_FALSE(index_.GetLocalFile("store/new1"));
  EXPECT_FALSE(index_.GetLocalFile("store/new2"));
  EXPECT_EQ(index_.GetLocalFile("store/a")->Size, 10) << "the stored row's update rolled back";
  EXPECT_EQ(index_.ReplaceLocalFiles({File("store/new1", 1)}), 1) << "the file takes new writes";
}

TEST_F(DBLocalIndexRowsTest, EmptyPathIsNotQueried) {
  // The index is closed on purpose: any query now fails and writes to the log, so an empty log
  // proves that the empty path was answered without one.
  ASSERT_TRUE(index_.CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_FALSE(index_.GetLocalFile(""));
  EXPECT_EQ(log.Text(), "") << "a query on a closed index would have logged its failure";
  EXPECT_FALSE(index_.GetLocalFile("store/a"));
  EXPECT_NE(log.Text().find("error|"), std::string::npos);
  EXPECT_FALSE(index_.ReplaceLocalFile(File("store/a", 1)));
  // On a closed index the writes report failure through their results, false for one row and 0 for
  // a list, and do not throw.
  EXPECT_EQ(index_.ReplaceLocalFiles({File("store/a", 1)}), 0);
  ASSERT_TRUE(index_.OpenDB());
}

}  // namespace
}  // namespace catalogue
