// Reading the domain records back from a real domains catalogue in their stored form, and the
// placement of the local file indexes.
#include "catalogue/db_domains.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/db_local_index.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/zolt_exception.h"
#include "tests/support/temp_folder.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

docdb::EngineSettings Settings(const fs::path& file) {
  docdb::EngineSettings settings;
  settings.Filename = file.string();
  settings.Password = "pw";
  return settings;
}

int Insert(docdb::ZoltEngine& engine, const std::string& collection,
           std::vector<docdb::BsonDocument> documents) {
  return engine.Insert(collection, docdb::FromVector(std::move(documents)),
                       docdb::BsonAutoId::Int32);
}

class DBDomainsTest : public ::testing::Test {
 protected:
  std::string Root() const { return folder_.Path().string(); }
  test_support::TempFolder folder_;
};

TEST_F(DBDomainsTest, RecordsReadBackInKeyOrderWithTheirDefaults) {
  {
    DBDomains domains(Root(), "pw");
    ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
    EXPECT_TRUE(domains.GetDomains().empty());
    ASSERT_TRUE(domains.CloseDB());
  }
  {
    docdb::ZoltEngine engine(Settings(folder_.Path() / "domains.db9"));
    docdb::BsonDocument full{{"Domain", "Example.COM"},
                             {"AdminEmail", "admin@example.com"},
                             {"TotalUsed", int64_t{5}},
                             {"FileUsed", int64_t{3}},
                             {"DBUsed", int64_t{2}},
                             {"IsGmail", false},
                             {"IsDrive", false},
                             {"IsCalendar", false},
                             {"IsTasks", false},
                             {"IsContacts", false},
                             {"IsSharedWithMe", true},
                             {"IsAutoBackupNewUser", false},
                             {"IsAutoBackupSharedDrive", true},
                             {"Retentions", 30},
                             {"BakType", 2},
                             {"BakInterval", 60},
                             {"BakCrontab", "0 2 * * *"},
                             {"JwtJsonFile", "key.bin"},
                             {"Status", 4}};
    // The mapper leaves null members and empty texts out: a sparse record keeps its defaults.
    docdb::BsonDocument sparse{{"Domain", "second.org"}};
    EXPECT_EQ(Insert(engine, "DomainInfo", {full, sparse}), 2);
    // The unique index the catalogue made refuses a name that differs only in case.
    EXPECT_THROW(Insert(engine, "DomainInfo", {docdb::BsonDocument{{"Domain", "SECOND.org"}}}),
                 docdb::ZoltException);
  }
  DBDomains domains(Root(), "pw");
  ASSERT_TRUE(domains.OpenDB()) << domains.LastErrorMsg();
  std::vector<DomainInfo> list = domains.GetDomains();
  ASSERT_EQ(list.size(), 2u);
  const DomainInfo& a = list[0];
  EXPECT_EQ(a.UID, 1);
  EXPECT_EQ(a.Domain(), "example.com");
  EXPECT_EQ(a.AdminEmail.value_or(""), "admin@example.com");
  EXPECT_EQ(a.TotalUsed, 5);
  EXPECT_EQ(a.FileUsed, 3);
  EXPECT_EQ(a.DBUsed, 2);
  EXPECT_FALSE(a.IsGmail || a.IsDrive || a.IsCalendar || a.IsTasks || a.IsContacts);
  EXPECT_TRUE(a.IsSharedWithMe);
  EXPECT_FALSE(a.IsAutoBackupNewUser);
  EXPECT_TRUE(a.IsAutoBackupSharedDrive);
  EXPECT_EQ(a.Retentions, 30);
  EXPECT_EQ(a.BakType, 2);
  EXPECT_EQ(a.BakInterval, 60);
  EXPECT_EQ(a.BakCrontab, "0 2 * * *");
  EXPECT_EQ(a.JwtJsonFile, "key.bin");
  EXPECT_EQ(a.Status, 4);

  const DomainInfo& b = list[1];
  DomainInfo fresh;
  EXPECT_EQ(b.UID, 2);
  EXPECT_EQ(b.Domain(), "second.org");
  EXPECT_FALSE(b.AdminEmail.has_value());
  EXPECT_TRUE(b.IsGmail && b.IsDrive && b.IsCalendar && b.IsTasks && b.IsContacts);
  EXPECT_TRUE(b.IsAutoBackupNewUser);
  EXPECT_FALSE(b.IsSharedWithMe || b.IsAutoBackupSharedDrive);
  EXPECT_EQ(b.Retentions, fresh.Retentions);
  EXPECT_EQ(b.BakInterval, fresh.BakInterval);
  EXPECT_EQ(b.BakCrontab, "");
  EXPECT_TRUE(domains.CloseDB());
}

TEST_F(DBDomainsTest, AFieldOfTheWrongTypeGivesAnEmptyListNotAHalfRecord) {
  {
    DBDomains domains(Root(), "pw");
    ASSERT_TRUE(domains.OpenDB());
    ASSERT_TRUE(domains.CloseDB());
    docdb::ZoltEngine engine(Settings(folder_.Path() / "domains.db9"));
    Insert(engine, "DomainInfo",
           {docdb::BsonDocument{{"Domain", "a.com"}},
            docdb::BsonDocument{{"Domain", "b.com"}, {"IsGmail", "yes"}}});
  }
  DBDomains domains(Root(), "pw");
  ASSERT_TRUE(domains.OpenDB());
  EXPECT_TRUE(domains.GetDomains().empty());
  EXPECT_TRUE(domains.LastErrorMsg().empty()) << "a read failure is logged only";
}

TEST(DomainInfoTest, DomainIsHeldInLowerCase) {
  DomainInfo info;
  EXPECT_EQ(info.Domain(), "");
  info.SetDomain("MiXeD.Example.ORG");
  EXPECT_EQ(info.Domain(), "mixed.example.org");
  info.SetDomain("");
  EXPECT_EQ(info.Domain(), "");
}

TEST_F(DBDomainsTest, LocalIndexesArePlacedByTheirTypeCode) {
  struct Case {
    RarOzurid_DB_TYPE type;
    std::string relative;
  };
  const std::vector<Case> cases = {
      {RarOzurid_DB_TYPE::LOCALFILE_LIST, "localfiles.db9"},
      {RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST, "Dom.com/User1/drives/localfiles.db9"},
      {RarOzurid_DB_TYPE::TEAMDRIVE_LOCALFILE_LIST, "Dom.com/teamdrives/Drive9/localfiles.db9"},
  };
  for (const Case& c : cases) {
    std::string id = c.type == RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST ? "User1" : "Drive9";
    DBLocalIndex index(Root(), "", c.type, "Dom.com", id);
    EXPECT_EQ(index.DBFileNameBase(), c.relative);
    EXPECT_EQ(index.DBFilePath(), (folder_.Path() / c.relative).string());
    EXPECT_TRUE(fs::is_directory(fs::path(index.DBFilePath()).parent_path()));
    EXPECT_EQ(index.DBType(), c.type);
    if (c.type == RarOzurid_DB_TYPE::LOCALFILE_LIST) {
      EXPECT_FALSE(fs::exists(folder_.Path() / "Dom.com")) << "the root index makes no folder";
    }
  }

  DBLocalIndex root(Root(), "", RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
  ASSERT_TRUE(root.OpenDB()) << root.LastErrorMsg();
  ASSERT_TRUE(root.CloseDB());
  docdb::EngineSettings settings;
  settings.Filename = root.DBFilePath();
  docdb::ZoltEngine engine(settings);
  std::vector<docdb::BsonDocument> rows{docdb::BsonDocument{{"FilePath", "a/b"}, {"Size", 1}}};
  EXPECT_EQ(engine.Insert("LocalIndexFile", docdb::FromVector(rows), docdb::BsonAutoId::Int64), 1);
  EXPECT_THROW(engine.Insert("LocalIndexFile", docdb::FromVector(rows), docdb::BsonAutoId::Int64),
               docdb::ZoltException)
      << "paths are unique";
}

}  // namespace
}  // namespace catalogue
