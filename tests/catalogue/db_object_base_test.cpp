// The open/close window of a catalogue file: what it measures, what it refuses and how it
// reports a file that cannot be opened or has vanished, on real files.
#include "catalogue/db_object_base.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/db_domains.h"
#include "docdb/document/bson_document.h"
#include "tests/support/temp_folder.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

class DBObjectBaseTest : public ::testing::Test {
 protected:
  std::string Root() const { return folder_.Path().string(); }
  test_support::TempFolder folder_;
};

TEST_F(DBObjectBaseTest, OneWindowMeasuresTheGrowthOfANewFile) {
  DBDomains domains(Root(), "");
  EXPECT_TRUE(domains.CloseDB()) << "never opened";
  EXPECT_EQ(domains.AppendedSize(), 0);
  EXPECT_EQ(domains.ClosedSize(), 0);

  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  EXPECT_TRUE(domains.IsOpened());
  EXPECT_FALSE(domains.OpenDB()) << "already open";
  EXPECT_TRUE(domains.IsOpened());
  EXPECT_EQ(domains.OpenSize(), 0);
  ASSERT_TRUE(domains.CloseDB()) << domains.LastErrorMsg();
  EXPECT_FALSE(domains.IsOpened());
  // An unencrypted new file is created with its first megabyte reserved.
  EXPECT_GE(domains.ClosedSize(), DBObjectBase::kInitialSize);
  EXPECT_EQ(domains.ClosedSize(), static_cast<int64_t>(fs::file_size(domains.DBFilePath())));
  EXPECT_EQ(domains.AppendedSize(), domains.ClosedSize());

  // A window in which nothing grew measures nothing.
  ASSERT_TRUE(domains.OpenDB());
  EXPECT_EQ(domains.OpenSize(), domains.ClosedSize());
  ASSERT_TRUE(domains.CloseDB());
  EXPECT_EQ(domains.AppendedSize(), 0);
  EXPECT_EQ(domains.DBFilePath(), (folder_.Path() / "domains.db9").string());
  EXPECT_EQ(domains.DBFileNameBase(), "domains.db9");
  EXPECT_EQ(domains.DBType(), RarOzurid_DB_TYPE::DOMAIN_LIST);
}

TEST_F(DBObjectBaseTest, EncryptedFileReopensWithItsPasswordOnly) {
  {
    DBDomains domains(Root(), "s3cret");
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    ASSERT_TRUE(domains.CloseDB()) << domains.LastErrorMsg();
  }
  DBDomains same(Root(), "s3cret");
  EXPECT_TRUE(same.OpenDB()) << same.LastErrorMsg();
  EXPECT_TRUE(same.CloseDB());

  for (const char* password : {"wrong", ""}) {
    DBDomains other(Root(), password);
    EXPECT_FALSE(other.OpenDB()) << password;
    EXPECT_FALSE(other.IsOpened());
    EXPECT_FALSE(other.LastErrorMsg().empty()) << password;
    EXPECT_TRUE(other.CloseDB()) << "a failed open leaves nothing to measure";
    EXPECT_EQ(other.ClosedSize(), 0);
  }
}

TEST_F(DBObjectBaseTest, ASecondWriterOfTheSameFileIsRefusedNotShared) {
  DBDomains first(Root(), "");
  ASSERT_TRUE(first.OpenDB());
  DBDomains second(Root(), "");
  EXPECT_FALSE(second.OpenDB());
  EXPECT_FALSE(second.LastErrorMsg().empty());
  EXPECT_TRUE(first.CloseDB());
  EXPECT_TRUE(second.OpenDB()) << second.LastErrorMsg();
}

TEST_F(DBObjectBaseTest, FileDeletedWhileOpenFailsTheClose) {
  DBDomains domains(Root(), "");
  ASSERT_TRUE(domains.OpenDB());
  fs::remove(domains.DBFilePath());
  EXPECT_FALSE(domains.CloseDB());
  EXPECT_EQ(domains.LastErrorMsg(), "Closed database file does not exist: " + domains.DBFilePath());
  EXPECT_EQ(domains.AppendedSize(), 0);
  EXPECT_EQ(domains.ClosedSize(), 0);
  EXPECT_FALSE(domains.IsOpened());
}

TEST_F(DBObjectBaseTest, FolderThatCannotHoldTheFileFailsTheOpen) {
  DBDomains domains((folder_.Path() / "missing" / "deeper").string(), "");
  EXPECT_FALSE(domains.OpenDB());
  EXPECT_FALSE(domains.LastErrorMsg().empty());
  EXPECT_FALSE(fs::exists(folder_.Path() / "missing"));
}

}  // namespace
}  // namespace catalogue
