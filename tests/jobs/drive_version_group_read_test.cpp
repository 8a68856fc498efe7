// The clean-up reads a scope's versions in a few grouped queries and deletes their rows by id;
// a grouped read that answered other rows than the one-key look-up would drop or keep the wrong
// versions. Both Drive stores, on real files, against that look-up key by key.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/backup_file.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_user_drives.h"
#include "tests/support/temp_folder.h"

namespace drive_version_group_read_test {
namespace {

using catalogue::BackupFile;
using catalogue::BackupTeamFile;

// A user's store and a shared drive's, behind the calls the test needs.
struct UserStore {
  using Row = BackupFile;
  catalogue::DBUserDrives db;
  explicit UserStore(const std::string& root) : db(root, "example.com", "u1", "pw") {}
  bool Insert(std::vector<Row>& rows) {
    return db.InsertBackupFiles(rows) == static_cast<int32_t>(rows.size());
  }
  std::optional<Row> One(const std::string& key) { return db.GetFileDataByUniqueId(key); }
  std::unordered_map<std::string, Row> Grouped(const std::vector<std::string>& keys) {
    return db.GetFileDatasByKey(keys);
  }
};
struct TeamStore {
  using Row = BackupTeamFile;
  catalogue::DBTeamDrive db;
  explicit TeamStore(const std::string& root) : db(root, "example.com", "0AShared", "pw") {}
  bool Insert(std::vector<Row>& rows) {
    std::optional<std::vector<bool>> stored = db.InsertTeamFileDatas(rows);
    return stored && stored->size() == rows.size();
  }
  std::optional<Row> One(const std::string& key) { return db.GetFileData(key); }
  std::unordered_map<std::string, Row> Grouped(const std::vector<std::string>& keys) {
    return db.GetFileDatasByKey(keys);
  }
};

template <class Store>
class DriveVersionGroupReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.db.OpenDB()) << store_.db.LastErrorMsg(); }
  void TearDown() override { EXPECT_TRUE(store_.db.CloseDB()) << store_.db.LastErrorMsg(); }

  static typename Store::Row Version(const std::string& id, int64_t version) {
    typename Store::Row row;
    row.FileId = id;
    row.Version = version;
    row.Name = id + ".txt";
    row.RemotePath = "objects/" + id + "_" + std::to_string(version);
    row.Size = version;
    return row;
  }

  test_support::TempFolder folder_;
  Store store_{folder_.Path().string()};
};

using Stores = ::testing::Types<UserStore, TeamStore>;
TYPED_TEST_SUITE(DriveVersionGroupReadTest, Stores);

TYPED_TEST(DriveVersionGroupReadTest, AnswersEachKeyAsTheOneKeyLookUp) {
  // More rows than one grouped query takes, ids that differ only in case, and an id that holds
  // the version marker's text.
  std::vector<typename TypeParam::Row> rows;
  for (int32_t i = 0; i < 1100; ++i)
    rows.push_back(this->Version("file" + std::to_string(i), 1 + i % 3));
  rows.push_back(this->Version("MixedCase", 7));
  rows.push_back(this->Version("mixedcase", 8));
  rows.push_back(this->Version("odd{\"$numberLong\":\"5\"}", 2));
  ASSERT_TRUE(this->store_.Insert(rows)) << this->store_.db.LastErrorMsg();

  std::vector<std::string> keys;
  for (const auto& row : rows)
    keys.push_back(row.UniqueIndexed());
  const std::vector<std::string> odd = {
      catalogue::FileVersionKey(std::string("file1"), 3),      // a version never stored
      catalogue::FileVersionKey(std::string("MIXEDCASE"), 7),  // the id in another case
      catalogue::FileVersionKey(std::string("mixedcase"), 7),  // the other file's version
      "file2{\"$numberLong\":\" 3 \"}",                        // spaces around the digits
      "file3{\"$numberLong\":\"1\"}trailing",                  // text after the version
      "file5",                                                 // no version
      "",
      "{\"$numberLong\":\"1\"}",  // no file id
      catalogue::FileVersionKey(std::string("nobody"), 1),
  };
  keys.insert(keys.end(), odd.begin(), odd.end());
  keys.push_back(keys.front());  // a key asked twice

  const auto grouped = this->store_.Grouped(keys);
  size_t answered = 0;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::optional<typename TypeParam::Row> one = this->store_.One(key);
    auto found = grouped.find(key);
    ASSERT_EQ(found != grouped.end(), one.has_value());
    if (!one)
      continue;
    ++answered;
    EXPECT_EQ(found->second.UID, one->UID);
    EXPECT_EQ(found->second.RemotePath, one->RemotePath);
  }
  EXPECT_GT(answered, rows.size());  // the look-up itself found the stored rows
}

TYPED_TEST(DriveVersionGroupReadTest, DeletesTheRowsItReadByTheirIds) {
  std::vector<typename TypeParam::Row> rows = {this->Version("a", 1), this->Version("a", 2),
                                               this->Version("b", 1)};
  ASSERT_TRUE(this->store_.Insert(rows)) << this->store_.db.LastErrorMsg();
  const auto grouped = this->store_.Grouped({rows[0].UniqueIndexed(), rows[2].UniqueIndexed()});
  ASSERT_EQ(grouped.size(), 2u);
  for (const auto& [key, row] : grouped)
    EXPECT_TRUE(this->store_.db.DeleteFileDataByUId(row.UID)) << key;
  EXPECT_FALSE(this->store_.db.DeleteFileDataByUId(grouped.begin()->second.UID));
  EXPECT_FALSE(this->store_.One(rows[0].UniqueIndexed()));
  EXPECT_TRUE(this->store_.One(rows[1].UniqueIndexed()));
  EXPECT_FALSE(this->store_.One(rows[2].UniqueIndexed()));
}

}  // namespace
}  // namespace drive_version_group_read_test
