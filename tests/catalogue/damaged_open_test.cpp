// Opening a catalogue file cut to half: every class that sets up its collections on open must
// give false with the engine's reason in LastErrorMsg, never an empty one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_restore.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_sys_admin.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/support/temp_folder.h"

namespace catalogue {
namespace damaged_open_test {

namespace fs = std::filesystem;

// Runs one test over seven catalogue classes, each made by a factory in a Kind. A first object
// creates its file and closes it, the file is cut to half its size, and a second object from the
// same factory must then fail to open it and give a reason. Both objects use the same password, so
// the cut is the one thing that changed between the two opens.
constexpr char kPassword[] = "open-password";

// The factory takes the root folder because that is known only once a test has its own temporary
// folder.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<DBObjectBase>(const std::string& root)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Kind;
// failures then show the name, not raw bytes.
void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

class DamagedOpenTest : public ::testing::TestWithParam<Kind> {
 protected:
  DamagedOpenTest() { fixtures::EnsureMappings(); }

  test_support::TempFolder folder_;
};

TEST_P(DamagedOpenTest, FailsWithTheReasonInLastErrorMsg) {
  const std::string root = folder_.Path().string();
  {
    // The surrounding block destroys this object before the cut, so it no longer holds the file
    // when the size changes.
    std::unique_ptr<DBObjectBase> made = GetParam().make(root);
    ASSERT_TRUE(made->OpenDB()) << made->LastErrorMsg();
    ASSERT_TRUE(made->CloseDB()) << made->LastErrorMsg();
  }
  std::unique_ptr<DBObjectBase> file = GetParam().make(root);
  // DBFilePath is asked before OpenDB, so the path must be known from construction on. A file of
  // 40960 bytes keeps its first 20480, so the open meets a damaged file and not a missing one.
  fs::resize_file(file->DBFilePath(), fs::file_size(file->DBFilePath()) / 2);
  EXPECT_FALSE(file->OpenDB());
  EXPECT_FALSE(file->LastErrorMsg().empty());
  file->CloseDB();
}

// The last argument turns the Kind's name into part of the test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Catalogues, DamagedOpenTest,
    ::testing::Values(
        Kind{"Users",
             [](const std::string& root) {
               return std::make_unique<DBDomainUsers>(root, "example.com", kPassword);
             }},
        Kind{"SharedDrives",
             [](const std::string& root) {
               return std::make_unique<DBDomainTeamdrive>(root, "example.com", kPassword);
             }},
        Kind{"Backup",
             [](const std::string& root) {
               return std::make_unique<DBDomainBackup>(root, "example.com", kPassword);
             }},
        Kind{"Restore",
             [](const std::string& root) {
               return std::make_unique<DBDomainRestore>(root, "example.com", kPassword);
             }},
        Kind{"Domains",
             [](const std::string& root) { return std::make_unique<DBDomains>(root, kPassword); }},
        Kind{"SysAdmin",
             [](const std::string& root) { return std::make_unique<DBSysAdmin>(root, kPassword); }},
        Kind{"LocalIndex",
             [](const std::string& root) {
               return std::make_unique<DBLocalIndex>(root, kPassword,
                                                     RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace damaged_open_test
}  // namespace catalogue
