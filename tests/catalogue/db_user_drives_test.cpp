// A user's Drive version store on real files: the unique key of a version (extreme versions
// too), the look-ups by key, MD5, file id and page, and the count that keeps a shared data
// object until its last version goes.
#include "catalogue/db_user_drives.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "docdb/document/query.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/index_lines.h"

namespace catalogue {
namespace {

// Takes one user's version store through insert, look-up, count and delete on a file that the
// fixture opens for each test. A version is addressed by a text key, the file id followed by the
// version as {"$numberLong":"7"}; the look-ups parse that key, and a unique index over the same
// two fields keeps a version from being stored twice. DrivesVersion makes up a path from id and
// version unless a test passes one, so records share a data object only where a test wants it.
// Stores that are never opened serve to show which calls reach the database and what they answer
// when it fails.
BackupFile DrivesVersion(const std::string& id, int64_t version, const std::string& path = "",
                         const std::string& md5 = "", int64_t size = 0) {
  BackupFile file;
  file.FileId = id;
  file.Version = version;
  file.Name = id + ".txt";
  file.RemotePath = path.empty() ? id + "/" + std::to_string(version) : path;
  file.md5Checksum = md5;
  file.FileSize = size;
  return file;
}

// Lists the keys in result order, so one comparison checks both which versions came back and in
// what order.
std::vector<std::string> DrivesKeys(const std::vector<BackupFile>& files) {
  std::vector<std::string> keys;
  for (const BackupFile& file : files)
    keys.push_back(file.UniqueIndexed());
  return keys;
}

// The class under test, with a reader of its file's index list.
class IndexedUserDrives : public DBUserDrives {
 public:
  using DBUserDrives::DBUserDrives;
  std::vector<std::string> StoredIndexes() {
    return fixtures::IndexLinesOf(*Database, "BackupFile");
  }
  // The path of the first version the engine lists for the MD5.
  OptionalText FirstPathWithMd5(const std::string& md5) {
    // Returns from inside the loop, so only the first hit counts and the engine's own order
    // decides which one that is. No hit gives no value.
    for (const BackupFile& file : Database->GetCollection<BackupFile>().Find(
             docdb::Query::EQ("md5Checksum", docdb::BsonValue(md5))))
      return file.RemotePath;
    return std::nullopt;
  }
};

class DBUserDrivesTest : public fixtures::CatalogueTest {
 protected:
  // If opening fails, the ASSERT keeps the test body from running, so the bodies can rely on
  // drives_ being open.
  void SetUp() override {
    drives_ = std::make_unique<IndexedUserDrives>(Root(), "example.com", "u1", "");
    ASSERT_TRUE(drives_->OpenDB()) << drives_->LastErrorMsg();
  }
  void TearDown() override { EXPECT_TRUE(drives_->CloseDB()) << drives_->LastErrorMsg(); }

  // Takes the caller's own vector, because InsertBackupFiles writes the new UIDs into it and some
  // tests go on to use them. A failed insert counts 0, never part of the list.
  void Store(std::vector<BackupFile>& files) {
    ASSERT_EQ(drives_->InsertBackupFiles(files), static_cast<int32_t>(files.size()));
  }
  // For lists written in place, whose UIDs no test needs. Inside, files has a name and is an
  // lvalue, so this calls the overload above and not itself.
  void Store(std::vector<BackupFile>&& files) { Store(files); }

  std::unique_ptr<IndexedUserDrives> drives_;
};

TEST_F(DBUserDrivesTest, TheFileAndItsIndexes) {
  EXPECT_EQ(drives_->DBFileNameBase(), "example.com/u1/drives/drives.db9");
  EXPECT_EQ(drives_->DBType(), RarOzurid_DB_TYPE::USER_DRIVE);
  // Only the pair of file id and version is unique. The other indexes must take duplicates:
  // versions of one file share its id, and several records may have the same MD5 or path.
  EXPECT_EQ(drives_->StoredIndexes(), (std::vector<std::string>{
                                          "Files_idver_index $.FileId+$.Version unique",
                                          "File_sha256_index $.md5Checksum",
                                          "File_name_index $.Name",
                                          "File_remotepath_index $.RemotePath",
                                          "File_fileid_index $.FileId",
                                      }));
  // Asked of an open store, so the empty result and the -1 don't come from a closed file.
  EXPECT_TRUE(drives_->GetAllDataKeys().empty());
  EXPECT_EQ(drives_->DeleteHistoryData({"k"}), -1);
}

TEST_F(DBUserDrivesTest, EveryVersionIsFoundByItsKeyExtremeOnesToo) {
  // The limits test the way through text and back: the lowest value is a minus sign with 19
  // digits, and those digits without the sign don't fit into int64_t, so a parser that reads them
  // first and negates afterwards would fail.
  const std::vector<int64_t> versions = {std::numeric_limits<int64_t>::min(), -1, 0, 12,
                                         std::numeric_limits<int64_t>::max()};
  std::vector<BackupFile> files;
  for (int64_t version : versions)
    files.push_back(DrivesVersion("f", version));
  Store(files);
  EXPECT_NE(files[0].UID, 0) << "the ids are written back";
  // The insert has filled in the UIDs, so comparing them below shows that the very row stored is
  // found, not just one with an equal version.
  for (const BackupFile& file : files) {
    SCOPED_TRACE(file.Version);
    const std::string key = file.UniqueIndexed();
    EXPECT_TRUE(drives_->BackupFileExists(key));
    std::optional<BackupFile> found = drives_->GetFileDataByUniqueId(key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Version, file.Version);
    EXPECT_EQ(found->UID, file.UID);
  }
  std::vector<BackupFileSnapshot> page;
  for (const BackupFile& file : files) {
    BackupFileSnapshot row;
    row.FileId = file.FileId;
    row.Version = file.Version;
    page.push_back(row);
  }
  EXPECT_EQ(drives_->GetFileDatasByPage(page).size(), files.size())
      << "the engine's $.FileId + $.Version equals the record's key";
  // A stored id with another version isn't enough, nor is a stored version with another id.
  EXPECT_FALSE(drives_->BackupFileExists(FileVersionKey(std::string("f"), 13)));
  EXPECT_FALSE(drives_->BackupFileExists(FileVersionKey(std::string("g"), 12)));
}

TEST_F(DBUserDrivesTest, AVersionStoredTwiceFailsTheWholeInsert) {
  Store({DrivesVersion("a", 1)});
  fixtures::SysLogCapture log;
  // The new version b comes first and the duplicate a second, so the failure comes after b has
  // been written and the rollback has to take b out again.
  std::vector<BackupFile> again = {DrivesVersion("b", 1), DrivesVersion("a", 1)};
  EXPECT_EQ(drives_->InsertBackupFiles(again), 0);
  EXPECT_NE(log.Text().find("trace|InsertBackupFiles: vector(Count=2)"), std::string::npos)
      << log.Text();
  EXPECT_FALSE(drives_->BackupFileExists(FileVersionKey(std::string("b"), 1)))
      << "nothing of the failed list is kept";
  EXPECT_EQ(again[0].UID, 0) << "the id of a rolled-back row is not handed back";
  // again[0] still has UID 0 and so gets a new id on this insert. An id left over from the failed
  // try could clash with the one given to c.
  std::vector<BackupFile> retry = {again[0], DrivesVersion("c", 1)};
  Store(retry);
  EXPECT_NE(retry[0].UID, retry[1].UID);
  EXPECT_EQ(drives_->GetFileDataByUId(retry[0].UID)->FileId, "b");
}

TEST_F(DBUserDrivesTest, UnparsableKeysAnswerNotFoundWithoutAQuery) {
  // A closed object would log any query it tried.
  IndexedUserDrives closed(Root(), "example.com", "u2", "");
  fixtures::SysLogCapture log;
  // In turn: nothing at all, no version part, no file id, and a version that isn't a number.
  for (const char* key : {"", "abc", R"({"$numberLong":"1"})", R"(a{"$numberLong":"x1"})"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(closed.BackupFileExists(key));
    EXPECT_FALSE(closed.GetFileDataByUniqueId(key).has_value());
    EXPECT_FALSE(closed.DeleteFileDataByUniqueId(key));
  }
  // The proof that no query ran: with a key that parses, the same calls on a closed store log an
  // error, as the last test shows.
  EXPECT_EQ(log.Text(), "");
  std::string file_id;
  int64_t version = 0;
  // Spaces around the number are accepted, and the file id is the text in front of the version
  // part.
  EXPECT_TRUE(DBUserDrives::TryParseUniqueKey(R"(abc{"$numberLong":" 12 "})", file_id, version));
  EXPECT_EQ(file_id, "abc");
  EXPECT_EQ(version, 12);
}

TEST_F(DBUserDrivesTest, TheMd5LookUpWantsTheSizeToo) {
  // a and b have the same MD5 and size but different paths, so either would be a fitting answer.
  Store({DrivesVersion("a", 1, "p/a", "m1", 10), DrivesVersion("b", 1, "p/b", "m1", 10),
         DrivesVersion("c", 1, "p/c", "m2", 5)});
  // First a known MD5 with the wrong size, then an unknown MD5 with a size that is stored. One
  // match of the two isn't enough.
  EXPECT_FALSE(drives_->GetFilePathDataByMd5("m1", 11).has_value());
  EXPECT_FALSE(drives_->GetFilePathDataByMd5("m3", 10).has_value());
  std::optional<BackupFile> found = drives_->GetFilePathDataByMd5("m1", 10);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->RemotePath, drives_->FirstPathWithMd5("m1")) << "the first the engine lists";
  EXPECT_EQ(drives_->GetFilePathDataByMd5("m2", 5)->FileId, "c");
}

TEST_F(DBUserDrivesTest, VersionsOfAFileComeNewestFirst) {
  // Versions of f are stored as 3, 1, 5, so neither the storage order nor its reverse gives the
  // expected 5, 3, 1. Version 9 of g would come first if the file id were ignored.
  Store(
      {DrivesVersion("f", 3), DrivesVersion("g", 9), DrivesVersion("f", 1), DrivesVersion("f", 5)});
  std::vector<int64_t> versions;
  for (const BackupFile& file : drives_->GetFileVersionsByFileID("f"))
    versions.push_back(file.Version);
  EXPECT_EQ(versions, (std::vector<int64_t>{5, 3, 1}));
  // The quote in the id must stay plain text. The look-up finds no such file, where a condition
  // built from this text could match every version.
  EXPECT_TRUE(drives_->GetFileVersionsByFileID("x\" OR 1=1").empty());
}

// The key index compares its joined text ignoring case; Drive ids are case-sensitive, so a
// look-up answers only for the exact file id and version.
TEST_F(DBUserDrivesTest, KeyLookUpsWantTheExactIdAndVersion) {
  // AbC and abc differ only in case. ab with version 12 is there for the joined text: if id and
  // version were simply put together, ab1 with version 2 would give the same "ab12".
  Store({DrivesVersion("AbC", 1), DrivesVersion("abc", 2), DrivesVersion("ab", 12)});
  struct Case {
    const char* id;
    int64_t version;
    bool stored;
  };
  for (const Case& c : std::vector<Case>{{"AbC", 1, true},
                                         {"abc", 1, false},
                                         {"ABC", 2, false},
                                         {"abc", 2, true},
                                         {"ab", 12, true},
                                         {"ab1", 2, false},
                                         {"ab", 1, false}}) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.version));
    const std::string key = FileVersionKey(std::string(c.id), c.version);
    EXPECT_EQ(drives_->BackupFileExists(key), c.stored);
    std::optional<BackupFile> found = drives_->GetFileDataByUniqueId(key);
    ASSERT_EQ(found.has_value(), c.stored);
    if (found) {
      EXPECT_EQ(found->FileId, c.id);
      EXPECT_EQ(found->Version, c.version);
    }
    EXPECT_EQ(drives_->GetFileDatas({key}).size(), c.stored ? 1u : 0u);
  }
  // The spaces make this text differ from the stored key, yet version 2 of abc is found, since the
  // look-up goes by the parsed id and version.
  EXPECT_TRUE(drives_->BackupFileExists(R"(abc{"$numberLong":" 2 "})")) << "the key is parsed";
  EXPECT_EQ(drives_->StoredVersionKeys(),
            (std::unordered_set<std::string>{FileVersionKey(std::string("AbC"), 1),
                                             FileVersionKey(std::string("abc"), 2),
                                             FileVersionKey(std::string("ab"), 12)}))
      << "the keys as stored, case kept";
  std::vector<BackupFile> versions = drives_->GetFileVersionsByFileID("abc");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].FileId, "abc");
  EXPECT_TRUE(drives_->GetFileVersionsByFileID("ABC").empty());

  // When case is ignored, this key equals that of AbC version 1. Without the exact comparison the
  // delete would take away a version of another file.
  EXPECT_FALSE(drives_->DeleteFileDataByUniqueId(FileVersionKey(std::string("abc"), 1)));
  EXPECT_TRUE(drives_->BackupFileExists(FileVersionKey(std::string("AbC"), 1)))
      << "deleting another case's key keeps the version";
  EXPECT_TRUE(drives_->DeleteFileDataByUniqueId(FileVersionKey(std::string("AbC"), 1)));
  EXPECT_FALSE(drives_->BackupFileExists(FileVersionKey(std::string("AbC"), 1)));
  EXPECT_TRUE(drives_->BackupFileExists(FileVersionKey(std::string("abc"), 2)));
}

TEST_F(DBUserDrivesTest, APageFindsTheVersionsItsRowsReference) {
  std::vector<BackupFile> files;
  std::vector<BackupFileSnapshot> page;
  // Of the 15 rows, f0 to f2 have no stored version; f3 to f14 are the 12 that can be found.
  for (int i = 0; i < 15; ++i) {
    BackupFileSnapshot row;
    row.FileId = "f" + std::to_string(i);
    row.Version = 2;
    row.IsFolder = i == 0;
    page.push_back(row);
    if (i >= 3)
      files.push_back(DrivesVersion(*row.FileId, 2));
  }
  // The page asks for version 2 of f1, so this record must not raise the count to 13.
  files.push_back(DrivesVersion("f1", 1));  // another version of an unstored row
  Store(files);
  EXPECT_EQ(drives_->GetFileDatasByPage(page).size(), 12u);
  EXPECT_TRUE(drives_->GetFileDatasByPage({}).empty());

  std::vector<BackupFile> many;
  std::vector<BackupFileSnapshot> long_page;
  for (int i = 0; i < 105; ++i) {
    many.push_back(DrivesVersion("m" + std::to_string(i), 1));
    BackupFileSnapshot row;
    row.FileId = many.back().FileId;
    row.Version = 1;
    long_page.push_back(row);
  }
  Store(many);
  // All 105 versions are stored, but one call returns at most 101 and gives no other sign that the
  // rest is missing. Longer lists of rows have to be split by the caller.
  EXPECT_EQ(drives_->GetFileDatasByPage(long_page).size(), 101u);
}

TEST_F(DBUserDrivesTest, VersionsOfKeysComeInKeyOrderOnce) {
  Store({DrivesVersion("a", 1), DrivesVersion("b", 2), DrivesVersion("c", 3)});
  const std::string a = FileVersionKey(std::string("a"), 1);
  const std::string c = FileVersionKey(std::string("c"), 3);
  // Besides a and c the list has a repeated c and entries to pass over: no value, empty text, text
  // that doesn't parse, and version 2 of a, which isn't stored. The result follows the first
  // mention of each key, c before a, although a was stored first.
  std::vector<OptionalText> keys = {
      c, std::nullopt, "", "junk", a, c, FileVersionKey(std::string("a"), 2)};
  EXPECT_EQ(DrivesKeys(drives_->GetFileDatas(keys)), (std::vector<std::string>{c, a}));
  EXPECT_TRUE(drives_->GetFileDatas({}).empty());
  std::optional<BackupFile> b = drives_->GetFileDataByUniqueId(FileVersionKey(std::string("b"), 2));
  ASSERT_TRUE(b.has_value());
  std::optional<BackupFile> by_uid = drives_->GetFileDataByUId(b->UID);
  ASSERT_TRUE(by_uid.has_value());
  EXPECT_EQ(by_uid->FileId, "b");
  EXPECT_FALSE(drives_->GetFileDataByUId(999).has_value());
}

TEST_F(DBUserDrivesTest, ASharedObjectIsCountedUntilItsLastVersionGoes) {
  // v2 and v3 have the content of v1 and point at its object.
  Store({DrivesVersion("f", 1, "objects/f-1"), DrivesVersion("f", 2, "objects/f-1"),
         DrivesVersion("f", 3, "objects/f-1"), DrivesVersion("g", 1, "objects/g-1")});
  EXPECT_EQ(drives_->CountVersionsByRemotePath("objects/f-1"), 3);
  // Read at version - 1: once version 1 is gone two records still name the path, then one, then
  // none. Only the 0 says that no version needs the object any more.
  const int64_t expected_after[] = {2, 1, 0};
  for (int64_t version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(drives_->DeleteFileDataByUniqueId(FileVersionKey(std::string("f"), version)));
    EXPECT_EQ(drives_->CountVersionsByRemotePath("objects/f-1"), expected_after[version - 1]);
  }
  // A version that is already gone answers false, and the deletes of f leave the count for g's
  // path alone.
  EXPECT_FALSE(drives_->DeleteFileDataByUniqueId(FileVersionKey(std::string("f"), 1)));
  EXPECT_EQ(drives_->CountVersionsByRemotePath("objects/g-1"), 1);
}

TEST_F(DBUserDrivesTest, StoredPathsAreReadWhileWalked) {
  Store({DrivesVersion("a", 1, "p/1"), DrivesVersion("b", 1, "p/2")});
  std::vector<std::string> paths;
  // The paths come from a generator that reads as the loop goes on, so the store has to stay open
  // until the loop ends.
  for (const OptionalText& path : drives_->StoredFilePaths())
    paths.push_back(path.value_or("<none>"));
  EXPECT_EQ(paths, (std::vector<std::string>{"p/1", "p/2"}));
}

TEST_F(DBUserDrivesTest, FailuresAnswerTheirDefaultsAndLogTheirInput) {
  IndexedUserDrives closed(Root(), "example.com", "u3", "");
  // The key has to parse. A malformed one would be turned down before the store is touched and
  // would log nothing.
  const std::string key = FileVersionKey(std::string("k"), 7);
  std::vector<BackupFile> files = {DrivesVersion("a", 1)};
  struct Case {
    const char* trace;
    std::function<bool()> answers_default;
  };
  // Most defaults are empty, false or 0, but a failed count is -1: a 0 would say that no version
  // uses the data object any more, which isn't known here. StoredVersionKeys likewise gives no
  // value instead of an empty set.
  const Case cases[] = {
      {"BackupFileExists: k{\"$numberLong\":\"7\"}", [&] { return !closed.BackupFileExists(key); }},
      {"InsertBackupFiles: vector(Count=1)", [&] { return closed.InsertBackupFiles(files) == 0; }},
      {"GetFilePathDataByMd5: m", [&] { return !closed.GetFilePathDataByMd5("m", 1); }},
      {"GetFileVersionsByFileID: k", [&] { return closed.GetFileVersionsByFileID("k").empty(); }},
      {"GetFileData: filesSnapshot = 2",
       [&] {
         // The trace gives the number of rows and not what they hold, so two default rows are
         // enough.
         return closed.GetFileDatasByPage({{}, {}}).empty();
       }},
      {"GetFileData: uid = 4", [&] { return !closed.GetFileDataByUId(4); }},
      {"GetFileDatas: vector(Count=1)", [&] { return closed.GetFileDatas({key}).empty(); }},
      {"GetFileData: key = k{\"$numberLong\":\"7\"}",
       [&] { return !closed.GetFileDataByUniqueId(key); }},
      {"DeleteFileDataByUniqueId: k{\"$numberLong\":\"7\"}",
       [&] { return !closed.DeleteFileDataByUniqueId(key); }},
      {"CountVersionsByRemotePath: p", [&] { return closed.CountVersionsByRemotePath("p") == -1; }},
      {"StoredVersionKeys", [&] { return !closed.StoredVersionKeys(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    fixtures::SysLogCapture log;
    EXPECT_TRUE(c.answers_default());
    // Position 0 makes rfind a test of the beginning: the error has to be the first line, with the
    // trace of the input after it.
    EXPECT_EQ(log.Text().rfind("error|The Drive version store is not open: ", 0), 0u) << log.Text();
    EXPECT_NE(log.Text().find(std::string("\ntrace|") + c.trace + "\n"), std::string::npos)
        << log.Text();
  }
  EXPECT_EQ(closed.LastErrorMsg(), "") << "the version store keeps no message";
  docdb::Generator<OptionalText> paths = closed.StoredFilePaths();  // fails only when walked
  // A generator can't answer with a default, so the failure reaches the caller as an exception
  // from the loop itself. Code that walks the paths has to expect it there, not where
  // StoredFilePaths is called.
  EXPECT_THROW(
      {
        for (const OptionalText& path : paths)
          (void)path;
      },
      std::logic_error);
}

}  // namespace
}  // namespace catalogue
