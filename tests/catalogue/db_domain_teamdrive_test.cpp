// The domain shared-drive file shareddrive.db9 on real files: the upsert by drive id, the link
// replacement and what a failed one leaves, the filters with their values as parameters, the
// console's counts, sums and pages.
#include "catalogue/db_domain_teamdrive.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// The name is derived from the id so that rows differ in both. Usage is left at its defaults, and
// tests that need figures set them.
BackupSharedDrive TeamdriveRow(const std::string& id, bool backup = false, bool deleted = false) {
  BackupSharedDrive drive;
  drive.TeamDriveId = id;
  drive.TeamDriveName = "Drive " + id;
  drive.IsBackup = backup;
  drive.IsDeleted = deleted;
  return drive;
}

BackupUserSharedDrive TeamdriveLink(const std::string& user, const std::string& drive) {
  BackupUserSharedDrive link;
  link.UserID = user;
  link.TeamDriveId = drive;
  return link;
}

// The class under test, with a reader of the stored links, which the class itself does not offer.
class LinkedTeamdrive : public DBDomainTeamdrive {
 public:
  using DBDomainTeamdrive::DBDomainTeamdrive;
  // The stored links as "user/drive", in id order.
  std::vector<std::string> StoredLinks() {
    // Reads through the base class's own database handle, so the file must be open. A missing user
    // or drive id shows as an empty text.
    std::vector<std::string> links;
    for (const BackupUserSharedDrive& link :
         Database->GetCollection<BackupUserSharedDrive>().Query().ToList())
      links.push_back(link.UserID.value_or("") + "/" + link.TeamDriveId.value_or(""));
    return links;
  }
};

class DBDomainTeamdriveTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    drives_ = std::make_unique<LinkedTeamdrive>(Root(), "Example.COM", "");
    ASSERT_TRUE(drives_->OpenDB()) << drives_->LastErrorMsg();
  }
  // Also runs after a test that has closed the file itself, so closing a second time must succeed
  // as well.
  void TearDown() override { EXPECT_TRUE(drives_->CloseDB()) << drives_->LastErrorMsg(); }

  // Keeps the order of the rows, so comparing with a list of ids also checks the sorting.
  static std::vector<std::string> Ids(const std::vector<BackupSharedDrive>& drives) {
    std::vector<std::string> ids;
    for (const BackupSharedDrive& drive : drives)
      ids.push_back(drive.TeamDriveId.value_or(""));
    return ids;
  }
  std::vector<std::string> Links() { return drives_->StoredLinks(); }

  std::unique_ptr<LinkedTeamdrive> drives_;
};

TEST_F(DBDomainTeamdriveTest, FreshFileIsEmpty) {
  EXPECT_EQ(drives_->DBFileNameBase(), "example.com/shareddrive.db9");
  EXPECT_EQ(drives_->DBType(), RarOzurid_DB_TYPE::DOMAIN_SHARED_DRIVES);
  EXPECT_EQ(drives_->RowsPerPage, 100);
  // An empty file has one page. A page count of 0 is the sign of a failed read, as later tests
  // show.
  EXPECT_EQ(drives_->UIGetPages(""), 1);
  DBDomainTeamdrive::SharedDriveCount counts = drives_->UIGetSharedDriveCount();
  EXPECT_EQ(counts.Total, 0);
  EXPECT_EQ(counts.Backup, 0);
  EXPECT_TRUE(drives_->GetAllTeamDrives(-1, -1).empty());
  EXPECT_TRUE(Links().empty());
  EXPECT_EQ(drives_->GetUserStorage().FileUsed, 0);
  // No such drive gives an empty optional, while a failed read gives a drive with default values.
  EXPECT_FALSE(drives_->GetDriveById("0Aa").has_value());
}

TEST_F(DBDomainTeamdriveTest, UpsertKeepsTheStoredIdAndTakesEverythingElse) {
  // Given usage figures so that the second upsert can show them being overwritten.
  BackupSharedDrive first = TeamdriveRow("0Aa", true);
  first.FileUsed = 500;
  first.DBUsed = 50;
  first.TotalUsed = 550;
  ASSERT_EQ(drives_->InsertBackupTeamdrives({first, TeamdriveRow("0Bb")}), 2);
  std::optional<BackupSharedDrive> stored = drives_->GetDriveById("0Aa");
  ASSERT_TRUE(stored.has_value());
  // Remembered to prove below that the update keeps the row's number.
  int32_t uid = stored->UTID;
  EXPECT_GT(uid, 0);

  // The caller's row replaces the stored one as a whole, usage included; its own UTID is not
  // used. The same id twice in one list is one row.
  BackupSharedDrive again = TeamdriveRow("0Aa", false, true);
  again.UTID = 999;
  again.TeamDriveName = "Renamed";
  again.BgImageLink = "https://example.com/bg.png";
  BackupSharedDrive twice = TeamdriveRow("0Cc");
  // The answer counts the rows handed in, so the repeated one counts twice. The file then also
  // holds three drives, but these are 0Aa, 0Bb and 0Cc.
  ASSERT_EQ(drives_->InsertBackupTeamdrives({again, twice, twice}), 3);
  stored = drives_->GetDriveById("0Aa");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->UTID, uid);
  EXPECT_EQ(stored->TeamDriveName, "Renamed");
  EXPECT_EQ(stored->BgImageLink, "https://example.com/bg.png");
  EXPECT_FALSE(stored->IsBackup);
  EXPECT_TRUE(stored->IsDeleted);
  // Down from 500, because the new row carried no usage: the upsert does not merge field by field.
  EXPECT_EQ(stored->FileUsed, 0);
  EXPECT_EQ(drives_->UIGetSharedDriveCount().Total, 3);
  EXPECT_FALSE(drives_->GetDriveById("0AA").has_value()) << "drive ids match exactly";
  // Looking for an unknown id is not recorded as an error.
  EXPECT_EQ(drives_->LastErrorMsg(), "");
}

TEST_F(DBDomainTeamdriveTest, BackupAndDeletedFilters) {
  ASSERT_EQ(drives_->InsertBackupTeamdrives({TeamdriveRow("on", true), TeamdriveRow("off"),
                                             TeamdriveRow("gone", false, true),
                                             TeamdriveRow("gone-on", true, true)}),
            4);
  // For both filters a negative value means no restriction, 0 means false and a positive value
  // means true. So {5, -3} asks for backed-up drives, deleted or not, and finds "on" and
  // "gone-on".
  struct Case {
    int32_t backup, deleted;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {-1, -1, {"on", "off", "gone", "gone-on"}},
      {1, 0, {"on"}},
      {0, 1, {"gone"}},
      {5, -3, {"on", "gone-on"}},
      {-1, 0, {"on", "off"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(drives_->GetAllTeamDrives(c.backup, c.deleted)), c.ids)
        << c.backup << " " << c.deleted;
  }
  DBDomainTeamdrive::SharedDriveCount counts = drives_->UIGetSharedDriveCount();
  // Total includes the deleted drives, but Backup does not: "gone-on" is marked for backup and
  // still left out, which leaves only "on".
  EXPECT_EQ(counts.Total, 4);
  EXPECT_EQ(counts.Backup, 1);
}

TEST_F(DBDomainTeamdriveTest, FiltersAreFixedTextsWithTheirValuesAsParameters) {
  std::vector<BackupSharedDrive> rows;
  // Even numbers are backed up. On a fresh file the stored ids run from 1 to 6 in this order, so
  // d5 has id 5.
  for (int i = 1; i <= 6; ++i)
    rows.push_back(TeamdriveRow("d" + std::to_string(i), i % 2 == 0));
  // Index 3 is d4, which loses its regular name here.
  rows[3].TeamDriveName = R"(x" OR 1=1)";
  ASSERT_EQ(drives_->InsertBackupTeamdrives(rows), 6);

  // The id is named by its member name.
  EXPECT_EQ(Ids(drives_->GetTeamDrives("UTID = 5", 0)), std::vector<std::string>{"d5"});
  // Each @n stands for the value at that position in the list. Page 0 asks for the matching rows
  // without paging.
  EXPECT_EQ(Ids(drives_->GetTeamDrives("UTID = @0", 0, {5})), std::vector<std::string>{"d5"});
  // Ids from 3 up are d3 to d6, and of these d4 and d6 are backed up. The values are bound by
  // position, a number first and then a truth value.
  EXPECT_EQ(Ids(drives_->GetTeamDrives("UTID >= @0 AND IsBackup = @1", 1, {3, true})),
            (std::vector<std::string>{"d4", "d6"}));
  // A hostile value is a value: it matches the one name that is literally that text.
  EXPECT_EQ(Ids(drives_->GetTeamDrives("TeamDriveName = @0", 0, {R"(x" OR 1=1)"})),
            std::vector<std::string>{"d4"});
  EXPECT_TRUE(drives_->GetTeamDrives("TeamDriveId = @0", 0, {R"(x" OR 1=1)"}).empty());
  // The filter matches nothing, which still makes one page.
  EXPECT_EQ(drives_->UIGetPages("TeamDriveId = @0", {R"(' OR 1=1 --)"}), 1);
  EXPECT_EQ(drives_->UIGetPages("IsDeleted=false"), 1);
  // A word that only contains UTID is left alone.
  EXPECT_TRUE(drives_->GetTeamDrives("TeamDriveName = @0", 0, {"UTID"}).empty());

  // A filter the engine refuses answers the defaults.
  fixtures::SysLogCapture log;
  // The comparison has no right-hand side, so the engine cannot read it. The trace line repeats
  // the filter as it was given.
  EXPECT_TRUE(drives_->GetTeamDrives("IsDeleted = ", 0).empty());
  EXPECT_NE(log.Text().find("trace|GetTeamDrives wherestr = IsDeleted =  ;"), std::string::npos)
      << log.Text();
  // A refused filter gives 0 pages, which sets it apart from a valid one without matches.
  EXPECT_EQ(drives_->UIGetPages("IsDeleted = "), 0);
}

TEST_F(DBDomainTeamdriveTest, PagesOfOneHundredDrives) {
  std::vector<BackupSharedDrive> rows;
  // Counting from 1000 keeps the ids equally long, d1000 to d1100. The 101st drive is the only one
  // on page 2.
  for (int i = 0; i < 101; ++i)
    rows.push_back(TeamdriveRow("d" + std::to_string(1000 + i), true));
  ASSERT_EQ(drives_->InsertBackupTeamdrives(rows), 101);
  EXPECT_EQ(drives_->UIGetPages(""), 2);
  EXPECT_EQ(drives_->UIGetTeamDrives(1).size(), 100u);
  EXPECT_EQ(Ids(drives_->UIGetTeamDrives(2)), std::vector<std::string>{"d1100"});
  EXPECT_TRUE(drives_->UIGetTeamDrives(3).empty());
  EXPECT_EQ(Ids(drives_->GetTeamDrives("", 2)), std::vector<std::string>{"d1100"});
  // For GetTeamDrives a page of 0 or below means no paging, so the whole list comes back.
  EXPECT_EQ(drives_->GetTeamDrives("", 0).size(), 101u);
  EXPECT_EQ(drives_->GetTeamDrives("", -4).size(), 101u);
  // At 100 rows a page the offset of this page no longer fits 32 bits. It must give an empty page
  // and not wrap round to stored rows.
  EXPECT_TRUE(drives_->GetTeamDrives("", 2147483647).empty());

  // The restore page reads 500 rows at a time.
  drives_->RowsPerPage = 500;
  EXPECT_EQ(drives_->GetTeamDrives("IsDeleted=false", 1).size(), 101u);
  drives_->RowsPerPage = 100;

  // A page below 1 is refused by the query.
  fixtures::SysLogCapture log;
  // UIGetTeamDrives differs from GetTeamDrives here: page 0 does not mean the whole list but fails
  // and is traced.
  EXPECT_TRUE(drives_->UIGetTeamDrives(0).empty());
  EXPECT_NE(log.Text().find("trace|UIGetTeamDrives pageIndex = 0 ;"), std::string::npos)
      << log.Text();
}

TEST_F(DBDomainTeamdriveTest, StorageSumsEveryDriveDeletedOnesIncluded) {
  BackupSharedDrive a = TeamdriveRow("a", true);
  a.FileUsed = 1000;
  a.DBUsed = 10;
  BackupSharedDrive b = TeamdriveRow("b", false, true);
  // Deleted and not backed up, yet its figures count: 1000 + 5000000000 = 5000001000, and 10 + 20
  // = 30 for DBUsed. Drive c adds nothing.
  b.FileUsed = 5000000000;  // beyond 32 bits
  b.DBUsed = 20;
  ASSERT_EQ(drives_->InsertBackupTeamdrives({a, b, TeamdriveRow("c")}), 3);
  DBDomainTeamdrive::UserStorage storage = drives_->GetUserStorage();
  EXPECT_EQ(storage.FileUsed, 5000001000);
  EXPECT_EQ(storage.DBUsed, 30);
}

TEST_F(DBDomainTeamdriveTest, LinksAreReplacedAsAWhole) {
  // One user may have several drives, and below many users share one. Only the same pair of user
  // and drive is a duplicate.
  ASSERT_EQ(drives_->ReplaceAllBackupUserTeamdrives(
                {TeamdriveLink("u1", "d1"), TeamdriveLink("u1", "d2")}),
            2);
  EXPECT_EQ(Links(), (std::vector<std::string>{"u1/d1", "u1/d2"}));

  // More than one batch.
  std::vector<BackupUserSharedDrive> many;
  for (int i = 0; i < 5003; ++i)
    many.push_back(TeamdriveLink("u" + std::to_string(i), "d9"));
  EXPECT_EQ(drives_->ReplaceAllBackupUserTeamdrives(many), 5003);
  EXPECT_EQ(Links().size(), 5003u);

  // A duplicate link in the second batch fails the whole replacement: the old links stay.
  std::vector<BackupUserSharedDrive> broken = many;
  broken.push_back(TeamdriveLink("u1", "d9"));
  broken[0] = TeamdriveLink("fresh", "d1");
  fixtures::SysLogCapture log;
  EXPECT_EQ(drives_->ReplaceAllBackupUserTeamdrives(broken), -1);
  EXPECT_NE(log.Text().find("trace|ReplaceAllBackupUserTeamdrives: items = vector(Count=5004)"),
            std::string::npos)
      << log.Text();
  std::vector<std::string> links = Links();
  ASSERT_EQ(links.size(), 5003u);
  // The old first link is back, so both the removal of the old links and the first new batch were
  // undone.
  EXPECT_EQ(links.front(), "u0/d9");

  // An empty list is a valid replacement that clears the links. Its 0 is a count, while -1 means
  // failure.
  EXPECT_EQ(drives_->ReplaceAllBackupUserTeamdrives({}), 0);
  EXPECT_TRUE(Links().empty());
}

TEST_F(DBDomainTeamdriveTest, ClosedFileAnswersDefaults) {
  // The object stays in use after closing. Each call below must answer its default instead of
  // throwing.
  ASSERT_TRUE(drives_->CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_TRUE(drives_->GetAllTeamDrives(1, 0).empty());
  EXPECT_NE(drives_->LastErrorMsg(), "");
  EXPECT_NE(log.Text().find("trace|GetTeamDrives isBackup = 1 isDeleted = 0;"), std::string::npos)
      << log.Text();
  EXPECT_TRUE(drives_->GetTeamDrives("", 1).empty());
  // A failed write answers -1, and the trace names the number of rows without listing them.
  EXPECT_EQ(drives_->InsertBackupTeamdrives({TeamdriveRow("a")}), -1);
  EXPECT_NE(log.Text().find("trace|InsertBackupTeamdrives: items = vector(Count=1)"),
            std::string::npos);
  EXPECT_EQ(drives_->ReplaceAllBackupUserTeamdrives({TeamdriveLink("u", "d")}), -1);
  EXPECT_EQ(drives_->GetUserStorage().DBUsed, 0);
  // This read logs its failure as an error, where the list reads leave a trace line.
  EXPECT_NE(log.Text().find("error|Shared Drives GetUserStorage failed: "), std::string::npos);
  EXPECT_EQ(drives_->UIGetSharedDriveCount().Total, 0);
  EXPECT_EQ(drives_->UIGetPages(""), 0);
  EXPECT_TRUE(drives_->UIGetTeamDrives(1).empty());
  // The optional has a value here, so callers must look at UTID: 0 belongs to no stored drive, as
  // stored ids start above it.
  std::optional<BackupSharedDrive> drive = drives_->GetDriveById("a");
  ASSERT_TRUE(drive.has_value()) << "a failed read answers an empty drive";
  EXPECT_EQ(drive->UTID, 0);
}

// GetTeamDrives answers an empty list in both situations. The Try form returns no value when the
// read fails, so a caller can avoid taking a failure for "no drives".
TEST_F(DBDomainTeamdriveTest, TryGetTeamDrivesTellsAFailedReadFromAnEmptyFile) {
  std::optional<std::vector<BackupSharedDrive>> none = drives_->TryGetTeamDrives("", 0);
  ASSERT_TRUE(none.has_value()) << "an empty file is read";
  EXPECT_TRUE(none->empty());
  ASSERT_EQ(drives_->InsertBackupTeamdrives({TeamdriveRow("a", true), TeamdriveRow("b")}), 2);
  std::optional<std::vector<BackupSharedDrive>> chosen =
      drives_->TryGetTeamDrives("IsBackup = @0", 0, {true});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(Ids(*chosen), std::vector<std::string>{"a"});
  // Reads that work, even on an empty file, leave no error message behind.
  EXPECT_EQ(drives_->LastErrorMsg(), "");

  ASSERT_TRUE(drives_->CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_FALSE(drives_->TryGetTeamDrives("", 0).has_value());
  EXPECT_NE(drives_->LastErrorMsg(), "");
  EXPECT_NE(log.Text().find("trace|GetTeamDrives wherestr =  ;"), std::string::npos) << log.Text();
  // Opened again so that the fixture closes a working file, and to show that the object can be
  // reused after a close.
  ASSERT_TRUE(drives_->OpenDB()) << drives_->LastErrorMsg();
}

}  // namespace
}  // namespace catalogue
