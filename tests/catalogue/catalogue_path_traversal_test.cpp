// Where every kind of catalogue file lands (the per-user data and snapshot files through the
// base they share), and that no domain or id can lead a path out of the
// catalogue root: a hostile name is refused by the constructor before any folder is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "catalogue/catalogue_paths.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_sys_admin.h"
#include "catalogue/db_team_drive_base.h"
#include "catalogue/db_team_drives_local_index.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/db_user_base.h"
#include "catalogue/db_user_drives_local_index.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "docdb/document/platform_errors.h"
#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

class UserFile : public DBUserBase {
 public:
  template <class... Args>
  explicit UserFile(Args&&... args) : DBUserBase(std::forward<Args>(args)...) {}

 protected:
  bool InitDatabaseEx() override { return true; }
  void DisposeCollections() override {}
};

class DriveFile : public DBTeamDriveBase {
 public:
  template <class... Args>
  explicit DriveFile(Args&&... args) : DBTeamDriveBase(std::forward<Args>(args)...) {}

 protected:
  bool InitDatabaseEx() override { return true; }
  void DisposeCollections() override {}
};

using Maker = std::function<std::unique_ptr<DBObjectBase>(
    const std::string& root, const std::string& domain, const std::string& id)>;

struct Placement {
  const char* name;
  Maker make;
  const char* relative;  // with D for the domain, I for the id
};

using RDT = RarOzurid_DB_TYPE;

Maker User(RDT type, int32_t snapshot = 0) {
  return [type, snapshot](const std::string& root, const std::string& domain,
                          const std::string& id) -> std::unique_ptr<DBObjectBase> {
    return std::make_unique<UserFile>(root, domain, id, "", type, snapshot);
  };
}
Maker Drive(RDT type, int32_t snapshot = 0) {
  return [type, snapshot](const std::string& root, const std::string& domain,
                          const std::string& id) -> std::unique_ptr<DBObjectBase> {
    return std::make_unique<DriveFile>(root, domain, id, "", type, snapshot);
  };
}
// A class whose constructor takes (root, domain, password).
template <class C>
Maker Domain() {
  return [](const std::string& root, const std::string& domain,
            const std::string&) -> std::unique_ptr<DBObjectBase> {
    return std::make_unique<C>(root, domain, "");
  };
}
// A class whose constructor takes (root, password, domain, id).
template <class C>
Maker Index() {
  return [](const std::string& root, const std::string& domain,
            const std::string& id) -> std::unique_ptr<DBObjectBase> {
    return std::make_unique<C>(root, "", domain, id);
  };
}
// A root file: domain and id are not part of its path.
template <class C>
Maker RootFile() {
  return [](const std::string& root, const std::string&,
            const std::string&) -> std::unique_ptr<DBObjectBase> {
    return std::make_unique<C>(root, "");
  };
}
Maker Log(google::GOOGLE_APP app) {
  return [app](const std::string& root, const std::string& domain,
               const std::string& id) -> std::unique_ptr<DBObjectBase> {
    return std::make_unique<DBUserSnapshotLogs>(root, domain, id, app, "");
  };
}
Maker TeamLog() {
  return [](const std::string& root, const std::string& domain,
            const std::string& id) -> std::unique_ptr<DBObjectBase> {
    return std::make_unique<DBTeamSnapshotLogs>(root, domain, id, "");
  };
}

const std::vector<Placement>& Placements() {
  static const std::vector<Placement> kPlacements = {
      {"users", Domain<DBDomainUsers>(), "D/users.db9"},
      {"backup", Domain<DBDomainBackup>(), "D/backup.db9"},
      {"restore", Domain<DBDomainRestore>(), "D/restore.db9"},
      {"shareddrive", Domain<DBDomainTeamdrive>(), "D/shareddrive.db9"},
      {"user drive local files", Index<DBUserDrivesLocalIndex>(), "D/I/drives/localfiles.db9"},
      {"shared drive local files", Index<DBTeamDrivesLocalIndex>(),
       "D/teamdrives/I/localfiles.db9"},
      {"calendars", User(RDT::USER_CALENDAR), "D/I/calendars/calendars.db9"},
      {"calendar snapshot", User(RDT::USER_CALENDAR_SNAPSHOT, 1700000000),
       "D/I/calendars/snapshot_1700000000.db9"},
      {"tasks", User(RDT::USER_TASKS), "D/I/tasks/tasks.db9"},
      {"task snapshot", User(RDT::USER_TASKS_SNAPSHOT, 5), "D/I/tasks/snapshot_5.db9"},
      {"contacts", User(RDT::USER_CONTACT), "D/I/contacts/contacts.db9"},
      {"contact snapshot", User(RDT::USER_CONTACT_SNAPSHOT, 6), "D/I/contacts/snapshot_6.db9"},
      {"drives", User(RDT::USER_DRIVE), "D/I/drives/drives.db9"},
      {"drive snapshot", User(RDT::USER_DRIVE_SNAPSHOT, 7), "D/I/drives/snapshot_7.db9"},
      {"gmail", User(RDT::USER_GMAIL), "D/I/gmail/gmail.db9"},
      {"snapshot log", Log(google::GOOGLE_APP::CONTACTS), "D/I/contacts/snapshots.db9"},
      {"drive snapshot log", Log(google::GOOGLE_APP::DRIVES), "D/I/drives/snapshots.db9"},
      {"shared drive files", Drive(RDT::TEAMDRIVE_DRIVE), "D/teamdrives/I/drivefiles.db9"},
      {"shared drive snapshot", Drive(RDT::TEAMDRIVE_SNAPSHOT, 9), "D/teamdrives/I/snapshot_9.db9"},
      {"shared drive log", TeamLog(), "D/teamdrives/I/snapshots.db9"},
  };
  return kPlacements;
}

std::string Expand(std::string relative, const std::string& domain, const std::string& id) {
  std::string out;
  for (char c : relative) {
    if (c == 'D')
      out += domain;
    else if (c == 'I')
      out += id;
    else
      out += c;
  }
  return out;
}

bool IsEmptyFolder(const fs::path& path) {
  return fs::is_empty(path);
}

class CataloguePathTraversalTest : public fixtures::CatalogueTest {};

TEST_F(CataloguePathTraversalTest, EveryKindLandsAtItsPathWithTheDomainLowerCased) {
  for (const Placement& placement : Placements()) {
    std::unique_ptr<DBObjectBase> file = placement.make(Root(), "Example.COM", "Ab_9-z");
    std::string relative = Expand(placement.relative, "example.com", "Ab_9-z");
    EXPECT_EQ(file->DBFileNameBase(), relative) << placement.name;
    EXPECT_EQ(file->DBFilePath(), Root() + "/" + relative) << placement.name;
    ASSERT_TRUE(file->OpenDB()) << placement.name << ": " << file->LastErrorMsg();
    ASSERT_TRUE(file->CloseDB()) << placement.name;
    EXPECT_TRUE(fs::exists(RootPath() / relative)) << placement.name;
  }
  EXPECT_FALSE(fs::exists(RootPath() / "Example.COM")) << "one tree per domain";
  // The per-user and per-drive temp folders are made; a snapshot log makes none of its own.
  EXPECT_TRUE(fs::is_directory(RootPath() / "example.com/Ab_9-z/temp"));
  EXPECT_TRUE(fs::is_directory(RootPath() / "example.com/teamdrives/Ab_9-z/temp"));
}

TEST_F(CataloguePathTraversalTest, RootFilesLandAtTheRootWhateverDomainAndIdSay) {
  const std::vector<std::pair<Maker, const char*>> roots = {
      {RootFile<DBDomains>(), "domains.db9"},
      {RootFile<DBSysAdmin>(), "sysadmin.db9"},
      {[](const std::string& root, const std::string& domain, const std::string& id) {
         return std::make_unique<DBLocalIndex>(root, "", RDT::LOCALFILE_LIST, domain, id);
       },
       "localfiles.db9"}};
  for (const auto& [make, file] : roots) {
    for (const char* name : {"example.com", "../..", ""}) {
      std::unique_ptr<DBObjectBase> made = make(Root(), name, name);
      EXPECT_EQ(made->DBFileNameBase(), file);
      EXPECT_EQ(made->DBFilePath(), Root() + "/" + file);
    }
  }
}

TEST_F(CataloguePathTraversalTest, ANewSnapshotIsNamedAfterTheCurrentUnixTime) {
  int32_t before = NewSnapshotNumber();
  UserFile file(Root(), "example.com", "u1", "", RDT::USER_DRIVE_SNAPSHOT, 0);
  int32_t after = NewSnapshotNumber();
  EXPECT_GE(file.SnapshotNumber(), before);
  EXPECT_LE(file.SnapshotNumber(), after);
  EXPECT_EQ(file.DBFileNameBase(),
            "example.com/u1/drives/snapshot_" + std::to_string(file.SnapshotNumber()) + ".db9");
}

TEST_F(CataloguePathTraversalTest, HostileDomainsAndIdsAreRefusedAndCreateNothing) {
  const std::vector<std::string> hostile_domains = {"",
                                                    "..",
                                                    ".",
                                                    "../etc",
                                                    "a/b",
                                                    "a\\b",
                                                    std::string("a\0b", 3),
                                                    "-a.com",
                                                    "a-.com",
                                                    "a..com",
                                                    ".a.com",
                                                    "a.com.",
                                                    "exa mple.com",
                                                    "ex_ample.com",
                                                    "例え.jp",
                                                    std::string(64, 'a') + ".com",
                                                    "%2e%2e"};
  const std::vector<std::string> hostile_ids = {
      "", "..", ".", "../x", "a/b", "a\\b", std::string("a\0b", 3), "a b", "a.b", "~", "%2e"};
  for (const Placement& placement : Placements()) {
    for (const std::string& domain : hostile_domains) {
      EXPECT_THROW(placement.make(Root(), domain, "u1"), docdb::ArgumentException)
          << placement.name << " domain [" << domain << "]";
    }
    if (std::string(placement.relative).find('I') == std::string::npos)
      continue;
    for (const std::string& id : hostile_ids) {
      EXPECT_THROW(placement.make(Root(), "example.com", id), docdb::ArgumentException)
          << placement.name << " id [" << id << "]";
    }
  }
  EXPECT_TRUE(IsEmptyFolder(RootPath())) << "nothing was created anywhere";
}

TEST(CataloguePathsTest, DnsNamesAndIdsThatPass) {
  EXPECT_EQ(CataloguePaths::CheckedDomain("Sub-1.Example.co.UK"), "sub-1.example.co.uk");
  EXPECT_EQ(CataloguePaths::CheckedDomain("localhost"), "localhost");
  EXPECT_EQ(CataloguePaths::CheckedDomain(std::string(63, 'a') + ".com").size(), 67u);
  EXPECT_EQ(CataloguePaths::CheckedId("1089_AbZ-x", "userId"), "1089_AbZ-x");
}

}  // namespace
}  // namespace catalogue
