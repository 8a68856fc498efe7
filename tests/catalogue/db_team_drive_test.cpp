// The shared-drive version store drivefiles.db9 on real files: its place and indexes, the key of a
// version at the edges of the 64-bit range, the parser of keys, the single insert, the lookups,
// the count of versions sharing one stored object, and what each operation answers and logs on
// a store that is not open.
#include "catalogue/db_team_drive.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

constexpr const char* kTeamDriveId = "0AdriveX";

// Without a path the row gets one of its own, such as "f/3" for version 3 of "f". Rows therefore
// share a stored object only where a test passes the same path on purpose.
BackupTeamFile TeamVersion(const std::string& file_id, int64_t version,
                           const std::string& path = "", const std::string& md5 = "",
                           int64_t size = 0) {
  BackupTeamFile row;
  row.FileId = file_id;
  row.Version = version;
  row.Name = "name of " + file_id;
  row.RemotePath = path.empty() ? file_id + "/" + std::to_string(version) : path;
  row.md5Checksum = md5;
  row.FileSize = size;
  return row;
}

BackupFileSnapshot TeamEntry(const std::string& file_id, int64_t version, bool folder = false) {
  BackupFileSnapshot entry;
  entry.FolderId = "0Aroot";
  entry.FileId = file_id;
  entry.Version = version;
  entry.IsFolder = folder;
  return entry;
}

// Keeps the order of the rows, so that comparing the result with a list checks the sorting as well
// as the content.
std::vector<int64_t> TeamVersions(const std::vector<BackupTeamFile>& rows) {
  std::vector<int64_t> versions;
  for (const BackupTeamFile& row : rows)
    versions.push_back(row.Version);
  return versions;
}

// The class under test with readers of what the class itself does not show.
class InspectedTeamDrive : public DBTeamDrive {
 public:
  using DBTeamDrive::DBTeamDrive;
  // Each index of the version collection as "name|expression|unique", in creation order.
  std::vector<std::string> Indexes() {
    // Asks the engine's own list of indexes, so the test sees what was really made in the file and
    // not what the class intended.
    std::vector<std::string> lines;
    auto reader = Database->Execute("SELECT $ FROM $indexes WHERE collection = @0",
                                    {docdb::BsonValue("BackupTeamFile")});
    while (reader->Read()) {
      const docdb::BsonValue& row = reader->Current();
      lines.push_back(row["name"].AsString() + "|" + row["expression"].AsString() + "|" +
                      (row["unique"].AsBoolean() ? "unique" : "-"));
    }
    return lines;
  }
  // The engine's value of "$.FileId + $.Version" for every stored row.
  std::vector<std::string> ComputedKeys() {
    // The engine joins text and a 64-bit number here by the same expression the unique index uses,
    // which lets a test compare its result with the key computed in C++.
    std::vector<std::string> keys;
    auto reader = Database->Execute("SELECT $.FileId + $.Version AS k FROM BackupTeamFile");
    while (reader->Read())
      keys.push_back(reader->Current()["k"].AsString());
    return keys;
  }
  // Counts through the engine, past the class's own look-ups, so a row they cannot find is still
  // counted.
  int32_t StoredRows() { return Database->GetCollection<BackupTeamFile>().Count(); }
};

class DBTeamDriveTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    // The domain is given in mixed case on purpose: the folder name is expected in lower case.
    drive_ = std::make_unique<InspectedTeamDrive>(Root(), "Example.COM", kTeamDriveId, "");
    ASSERT_TRUE(drive_->OpenDB()) << drive_->LastErrorMsg();
  }
  void TearDown() override { EXPECT_TRUE(drive_->CloseDB()) << drive_->LastErrorMsg(); }

  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and is
  // reported as failed.
  void Store(const BackupTeamFile& row) { ASSERT_TRUE(drive_->InsertTeamFileData(row)); }

  std::unique_ptr<InspectedTeamDrive> drive_;
};

// The index list shows expressions in the engine's own normalised spelling. Passing the expected
// text through the same parser avoids writing that spelling by hand.
std::string CanonicalSource(const char* text) {
  return docdb::BsonExpression::Create(text)->Source();
}

TEST_F(DBTeamDriveTest, FileLiesInTheDriveFolderWithItsIndexes) {
  EXPECT_EQ(drive_->DBFileNameBase(), "example.com/teamdrives/0AdriveX/drivefiles.db9");
  EXPECT_EQ(drive_->DBType(), RarOzurid_DB_TYPE::TEAMDRIVE_DRIVE);
  // The whole list is compared, so a missing index, an extra one or another order fails. Only _id
  // and the joined key are unique: versions may share an MD5, a name, a path or a file id.
  EXPECT_EQ(drive_->Indexes(),
            (std::vector<std::string>{
                "_id|$._id|unique",
                "Files_id_index|" + CanonicalSource("$.FileId + $.Version") + "|unique",
                "File_md5_index|" + CanonicalSource("$.md5Checksum") + "|-",
                "File_name_index|" + CanonicalSource("$.Name") + "|-",
                "File_remotepath_index|" + CanonicalSource("$.RemotePath") + "|-",
                "File_fileid_index|" + CanonicalSource("$.FileId") + "|-",
            }));
  // A second opening finds the indexes made.
  ASSERT_TRUE(drive_->CloseDB());
  // The count must still be six, the one on _id and five of the class: opening an existing file
  // must not make them twice.
  ASSERT_TRUE(drive_->OpenDB()) << drive_->LastErrorMsg();
  EXPECT_EQ(drive_->Indexes().size(), 6u);
}

// The engine's key expression and the record's key agree, or a page would find no version.
TEST_F(DBTeamDriveTest, KeyExpressionEqualsUniqueIndexedOverTheWholeRange) {
  // 2147483647 and 2147483648 lie on either side of the 32-bit limit, and the last two are the
  // ends of the 64-bit range. Number formatting in the engine and in C++ could part at such
  // places.
  const std::vector<int64_t> versions = {0,
                                         1,
                                         12,
                                         -1,
                                         2147483647,
                                         2147483648,
                                         -9000000000,
                                         std::numeric_limits<int64_t>::max(),
                                         std::numeric_limits<int64_t>::min()};
  std::vector<std::string> expected;
  std::vector<BackupFileSnapshot> page;
  for (int64_t version : versions) {
    // The id takes the number of rows so far, so each version gets its own file: the third row is
    // f2 with version 12 and the key f2{"$numberLong":"12"}.
    BackupTeamFile row = TeamVersion("f" + std::to_string(expected.size()), version);
    Store(row);
    expected.push_back(row.UniqueIndexed());
    page.push_back(TeamEntry(*row.FileId, version));
  }
  // The order counts too: the rows are expected back as they were inserted.
  EXPECT_EQ(drive_->ComputedKeys(), expected);
  // The page look-up builds its keys from the id and version of each entry, so it finds all nine
  // rows only if those keys equal the engine's.
  std::vector<BackupTeamFile> found = drive_->GetFileDatasByPage(page);
  EXPECT_EQ(found.size(), versions.size());
  for (const std::string& key : expected) {
    std::optional<BackupTeamFile> row = drive_->GetFileData(key);
    ASSERT_TRUE(row) << key;
    EXPECT_EQ(row->UniqueIndexed(), key);
  }
}

// The two expected outputs are checked for failing keys as well, since TryParseUniqueKey writes to
// them in either case.
struct TeamKeyCase {
  const char* name;
  OptionalText key;
  bool parses;
  const char* file_id;
  int64_t version;
};

TEST(DBTeamDriveKeyTest, TryParseUniqueKeyTakesOnlyWellFormedKeys) {
  // Built by the function that makes real keys, so the smallest version is shown to survive the
  // way from number to key and back.
  const std::string min_key = FileVersionKey("m", std::numeric_limits<int64_t>::min());
  const std::vector<TeamKeyCase> cases = {
      {"plain", std::string("abc{\"$numberLong\":\"12\"}"), true, "abc", 12},
      {"negative", std::string("abc{\"$numberLong\":\"-7\"}"), true, "abc", -7},
      {"smallest", min_key, true, "m", std::numeric_limits<int64_t>::min()},
      {"blanks around the digits", std::string("abc{\"$numberLong\":\" 12 \"}"), true, "abc", 12},
      {"text after the closing pair", std::string("abc{\"$numberLong\":\"12\"}xyz"), true, "abc",
       12},
      {"no file id", std::string("{\"$numberLong\":\"12\"}"), false, "", 0},
      {"nothing between", std::string("abc{\"$numberLong\":\"\"}"), false, "", 0},
      {"no closing pair", std::string("abc{\"$numberLong\":\"12"), false, "", 0},
      {"not digits", std::string("abc{\"$numberLong\":\"x1\"}"), false, "abc", 0},
      {"no marker", std::string("abc12"), false, "", 0},
      {"empty", std::string(), false, "", 0},
      {"absent", std::nullopt, false, "", 0},
  };
  for (const TeamKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start with values no case expects, so one left untouched shows up. A failed
    // parse still sets them: the version becomes 0, and the id becomes empty, except that "not
    // digits" already has "abc" when the number fails.
    std::string file_id = "stale";
    int64_t version = 99;
    EXPECT_EQ(DBTeamDrive::TryParseUniqueKey(c.key, file_id, version), c.parses);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(file_id, c.file_id);
  }
}

TEST_F(DBTeamDriveTest, InsertTeamFileDataStoresAVersionOnce) {
  BackupTeamFile row = TeamVersion("abc", 12);
  EXPECT_TRUE(drive_->InsertTeamFileData(row));
  // The same file id and version make the same key, so the repeat answers false and the row count
  // stays 1. Version 13 of the same file is a new key and goes in.
  EXPECT_FALSE(drive_->InsertTeamFileData(row));
  EXPECT_EQ(drive_->StoredRows(), 1);
  EXPECT_TRUE(drive_->InsertTeamFileData(TeamVersion("abc", 13)));
  // A row without a file id has no key that parses.
  BackupTeamFile no_id = TeamVersion("", 14);
  EXPECT_FALSE(drive_->InsertTeamFileData(no_id));
  EXPECT_EQ(drive_->StoredRows(), 2);
  // Neither refusal, the repeat nor the row without an id, counts as an error, so no message is
  // left behind.
  EXPECT_TRUE(drive_->LastErrorMsg().empty());
}

TEST_F(DBTeamDriveTest, Md5LookupWantsTheSizeToo) {
  // Two rows agree in both MD5 and size, and a third has the same size but another MD5, so a
  // look-up by either value alone would give a wrong answer below.
  Store(TeamVersion("a", 1, "p/a", "m1", 100));
  Store(TeamVersion("b", 1, "p/b", "m1", 100));
  Store(TeamVersion("c", 1, "p/c", "m2", 100));
  EXPECT_FALSE(drive_->GetTeamFilePathDataByMD5("m1", 101));
  EXPECT_FALSE(drive_->GetTeamFilePathDataByMD5("none", 100));
  std::optional<BackupTeamFile> found = drive_->GetTeamFilePathDataByMD5("m1", 100);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->RemotePath == "p/a" || found->RemotePath == "p/b")
      << "either row of that MD5 and size: " << found->RemotePath.value_or("");
}

TEST_F(DBTeamDriveTest, VersionsOfAFileNewestFirstAndIdsStayValues) {
  // Stored out of order, so neither insertion order nor its reverse gives the expected 5, 3, 1.
  for (int64_t version : {3, 1, 5})
    Store(TeamVersion("f", version));
  Store(TeamVersion("g", 4));
  // This id has the shape of a condition. The look-up with only its first part must find nothing,
  // and the one with the full text finds just this row.
  Store(TeamVersion("x\" OR 1=1 OR \"", 2));
  EXPECT_EQ(TeamVersions(drive_->GetFileVersionsByFileID("f")), (std::vector<int64_t>{5, 3, 1}));
  EXPECT_TRUE(drive_->GetFileVersionsByFileID("x\" OR 1=1").empty());
  EXPECT_EQ(TeamVersions(drive_->GetFileVersionsByFileID("x\" OR 1=1 OR \"")),
            (std::vector<int64_t>{2}));
}

TEST_F(DBTeamDriveTest, PageFindsTheVersionsItsRowsReference) {
  std::vector<BackupFileSnapshot> page;
  for (int i = 0; i < 15; ++i) {
    std::string id = "f" + std::to_string(i);
    // Versions 4, 9 and 14 are left out of the store but stay on the page, so 15 entries find 12
    // rows.
    if (i % 5 != 4)
      Store(TeamVersion(id, i));
    page.push_back(TeamEntry(id, i));
  }
  EXPECT_EQ(drive_->GetFileDatasByPage(page).size(), 12u);
  // A folder row and a row of a version no longer stored match nothing.
  EXPECT_TRUE(
      drive_->GetFileDatasByPage({TeamEntry("folder", 0, true), TeamEntry("f0", 7)}).empty());
  EXPECT_TRUE(drive_->GetFileDatasByPage({}).empty());
}

TEST_F(DBTeamDriveTest, PageLooksAtItsFirstRowsOnly) {
  std::vector<BackupFileSnapshot> page;
  // All 103 versions are stored, so an answer of kPageKeys rows comes from the limit and not from
  // versions that are absent.
  for (int i = 0; i < 103; ++i) {
    Store(TeamVersion("f" + std::to_string(i), 1));
    page.push_back(TeamEntry("f" + std::to_string(i), 1));
  }
  EXPECT_EQ(drive_->GetFileDatasByPage(page).size(), DBTeamDrive::kPageKeys);
}

TEST_F(DBTeamDriveTest, KeyLookupsSkipWhatDoesNotParse) {
  Store(TeamVersion("a", 1));
  Store(TeamVersion("b", 2));
  const std::string a = FileVersionKey("a", 1);
  const std::string b = FileVersionKey("b", 2);
  // Of the seven entries, three do not parse, one names version 9, which is not stored, and b
  // comes twice. Two rows are left, each answered once.
  std::vector<BackupTeamFile> rows = drive_->GetFileDatas(
      std::vector<OptionalText>{b, std::nullopt, "", "garbage", a, b, FileVersionKey("a", 9)});
  ASSERT_EQ(rows.size(), 2u);
  // b comes first because it was asked for first, although a was stored earlier.
  EXPECT_EQ(rows[0].FileId, "b") << "key order";
  EXPECT_EQ(rows[1].FileId, "a");
  // An absent list and an empty list are treated alike.
  EXPECT_TRUE(drive_->GetFileDatas(std::nullopt).empty());
  EXPECT_TRUE(drive_->GetFileDatas(std::vector<OptionalText>{}).empty());

  EXPECT_FALSE(drive_->GetFileData("garbage"));
  EXPECT_FALSE(drive_->GetFileData(std::nullopt));
  EXPECT_FALSE(drive_->DeleteFileData("garbage"));
  std::optional<BackupTeamFile> by_key = drive_->GetFileData(a);
  ASSERT_TRUE(by_key);
  std::optional<BackupTeamFile> by_uid = drive_->GetFileDataByUId(by_key->UID);
  ASSERT_TRUE(by_uid);
  EXPECT_EQ(by_uid->UniqueIndexed(), a);
  EXPECT_FALSE(drive_->GetFileDataByUId(by_key->UID + 100));

  EXPECT_TRUE(drive_->DeleteFileData(a));
  // The first call removed the row, so the same key now answers false, and only b is left in the
  // store.
  EXPECT_FALSE(drive_->DeleteFileData(a));
  EXPECT_FALSE(drive_->GetFileData(a));
  EXPECT_EQ(drive_->StoredRows(), 1);
}

// The key index ignores case; the look-ups answer only for the exact file id.
TEST_F(DBTeamDriveTest, KeyLookupsWantTheExactId) {
  Store(TeamVersion("AbC", 1));
  Store(TeamVersion("abc", 2));
  // This key differs from that of the stored "AbC" version 1 only in case. The index takes the two
  // for one, so the class has to compare the file id itself before it answers or deletes.
  const std::string lower = FileVersionKey("abc", 1);
  EXPECT_FALSE(drive_->GetFileData(lower));
  EXPECT_TRUE(drive_->GetFileDatas(std::vector<OptionalText>{lower}).empty());
  // Going by the index alone, this call would delete the version of another file.
  EXPECT_FALSE(drive_->DeleteFileData(lower));
  ASSERT_TRUE(drive_->GetFileData(FileVersionKey("AbC", 1)));
  EXPECT_EQ(drive_->GetFileData(FileVersionKey("abc", 2))->FileId, "abc");
  // "ABC" matches both stored ids when case is ignored, yet no row carries exactly that id.
  std::vector<BackupTeamFile> versions = drive_->GetFileVersionsByFileID("ABC");
  EXPECT_TRUE(versions.empty());
  versions = drive_->GetFileVersionsByFileID("AbC");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].Version, 1);
  EXPECT_EQ(drive_->StoredRows(), 2);
}

// Later versions of equal content point at the first version's object: dropping that first
// version must leave the object counted, or the clean-up would delete content still in use.
TEST_F(DBTeamDriveTest, DedupeChainKeepsTheSharedObjectCounted) {
  Store(TeamVersion("doc", 1, "objects/doc-v1", "md5-same", 42));
  // Each later version takes the path of whichever row the MD5 look-up finds. As each of them
  // already has the first path, three versions end up on objects/doc-v1.
  for (int64_t version : {2, 3}) {
    std::optional<BackupTeamFile> same = drive_->GetTeamFilePathDataByMD5("md5-same", 42);
    ASSERT_TRUE(same);
    Store(TeamVersion("doc", version, *same->RemotePath, "md5-same", 42));
  }
  Store(TeamVersion("other", 1, "objects/other-v1"));
  EXPECT_EQ(drive_->CountVersionsByRemotePath("objects/doc-v1"), 3);

  // Removes the version the object is named after; its path lives on in versions 2 and 3.
  ASSERT_TRUE(drive_->DeleteFileData(FileVersionKey("doc", 1)));
  EXPECT_EQ(drive_->CountVersionsByRemotePath("objects/doc-v1"), 2) << "v2 and v3 still use it";
  std::vector<OptionalText> paths;
  for (OptionalText& path : drive_->StoredFilePaths())
    paths.push_back(std::move(path));
  // There is one entry for each stored version, not one for each distinct path, so the shared
  // object is listed twice.
  EXPECT_EQ(paths,
            (std::vector<OptionalText>{"objects/doc-v1", "objects/doc-v1", "objects/other-v1"}));

  ASSERT_TRUE(drive_->DeleteFileData(FileVersionKey("doc", 2)));
  ASSERT_TRUE(drive_->DeleteFileData(FileVersionKey("doc", 3)));
  // A count of 0 means that no version refers to the object any more. The count for the other path
  // shows that unrelated rows were not touched.
  EXPECT_EQ(drive_->CountVersionsByRemotePath("objects/doc-v1"), 0) << "now it may go";
  EXPECT_EQ(drive_->CountVersionsByRemotePath("objects/other-v1"), 1);
}

struct TeamDriveFailure {
  const char* name;
  // Runs one operation and returns true if it gave its answer for failure: false, an empty result,
  // or -1 for the count.
  std::function<bool(DBTeamDrive&)> answers_default;
  // An empty text is found in any log, so a case with "" would check nothing here.
  const char* trace_line;  // "" for none
  // Kept apart from keeps_message because the operations differ: the insert keeps a message but
  // logs no error, the MD5 look-up does both, and the others only log.
  bool error_line;
  bool keeps_message;
};

TEST_F(DBTeamDriveTest, ClosedStoreAnswersDefaultsAndLogs) {
  const std::string key = FileVersionKey("k", 3);
  // CountVersionsByRemotePath answers -1 here and not 0. A caller that deletes objects nobody uses
  // must be able to tell a count that failed from an object without versions.
  const std::vector<TeamDriveFailure> cases = {
      {"InsertTeamFileData",
       [](DBTeamDrive& d) { return !d.InsertTeamFileData(TeamVersion("k", 3)); },
       "trace|InsertTeamFileData: BackupTeamFile", false, true},
      {"GetTeamFilePathDataByMD5",
       [](DBTeamDrive& d) { return !d.GetTeamFilePathDataByMD5("m", 7); },
       "trace|GetTeamFilePathDataByMD5: m 7", true, true},
      {"GetFileVersionsByFileID",
       [](DBTeamDrive& d) { return d.GetFileVersionsByFileID("k").empty(); },
       "trace|GetFileVersionsByFileID: k", true, false},
      {"GetFileDatasByPage",
       [](DBTeamDrive& d) {
         return d.GetFileDatasByPage({TeamEntry("k", 3), TeamEntry("j", 1)}).empty();
       },
       "trace|GetFileData: filesSnapshot = 2", true, false},
      {"GetFileDataByUId", [](DBTeamDrive& d) { return !d.GetFileDataByUId(7); },
       "trace|GetFileDataByUId: uid = 7", true, false},
      {"GetFileDatas",
       [&](DBTeamDrive& d) { return d.GetFileDatas(std::vector<OptionalText>{key}).empty(); },
       "trace|GetFileDatas: vector(Count=1)", true, false},
      {"GetFileData", [&](DBTeamDrive& d) { return !d.GetFileData(key); },
       "trace|GetFileData: key = k{\"$numberLong\":\"3\"}", true, false},
      {"DeleteFileData", [&](DBTeamDrive& d) { return !d.DeleteFileData(key); },
       "trace|DeleteHistoryData: k{\"$numberLong\":\"3\"}", true, false},
      {"CountVersionsByRemotePath",
       [](DBTeamDrive& d) { return d.CountVersionsByRemotePath("p") == -1; },
       "trace|CountVersionsByRemotePath: p", true, false},
  };
  for (const TeamDriveFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so a message left by one operation cannot be taken for that of
    // the next. It is never opened, and its password is one the log can be searched for.
    DBTeamDrive closed(Root(), "example.com", kTeamDriveId, "secret-pass");
    fixtures::SysLogCapture log;
    EXPECT_TRUE(c.answers_default(closed));
    std::string text = log.Text();
    EXPECT_NE(text.find(c.trace_line), std::string::npos) << text;
    // Compared as two booleans, so an error line that appears where none is expected fails just
    // like one that is absent.
    EXPECT_EQ(text.find("error|") != std::string::npos, c.error_line) << text;
    EXPECT_EQ(!closed.LastErrorMsg().empty(), c.keeps_message);
    EXPECT_EQ(text.find("secret-pass"), std::string::npos);
  }
}

TEST_F(DBTeamDriveTest, UnparsableKeysAnswerNotFoundWithoutTouchingTheFile) {
  DBTeamDrive closed(Root(), "example.com", kTeamDriveId, "");
  fixtures::SysLogCapture log;
  // The last key has a file id but no readable number, so refusing it takes the whole parse and
  // not just a look for the marker.
  for (const OptionalText& key : std::vector<OptionalText>{
           std::nullopt, "", "abc", "{\"$numberLong\":\"1\"}", "a{\"$numberLong\":\"x1\"}"}) {
    SCOPED_TRACE(key.value_or("<absent>"));
    EXPECT_FALSE(closed.GetFileData(key));
    EXPECT_FALSE(closed.DeleteFileData(key));
  }
  EXPECT_FALSE(closed.InsertTeamFileData(TeamVersion("", 1)));
  // Even the trace line is missing, which the same calls write for a good key on a closed store.
  // So the key is checked first, before any logging or access to the database.
  EXPECT_EQ(log.Text(), "");
}

TEST_F(DBTeamDriveTest, StoredFilePathsPassesItsFailureOn) {
  DBTeamDrive closed(Root(), "example.com", kTeamDriveId, "");
  // This call stands outside EXPECT_THROW, so it must succeed on a closed store. The failure
  // reaches the caller only when the loop asks for paths, and code using the generator has to
  // expect it there.
  docdb::Generator<OptionalText> paths = closed.StoredFilePaths();
  EXPECT_THROW(
      {
        for (const OptionalText& path : paths)
          (void)path;
      },
      std::logic_error);
}

}  // namespace
}  // namespace catalogue
