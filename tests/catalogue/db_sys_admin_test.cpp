// Console accounts on a real, encrypted sysadmin.db9: one account per e-mail whatever its case,
// derived-key texts stored exactly as given and never written to a log line or an error message,
// and pages of accounts.
#include "catalogue/db_sys_admin.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

// Holds a quote and a semicolon, so opening the file in SetUp also checks that such a password is
// taken whole.
constexpr const char* kCataloguePassword = "cat'alogue;secret";
constexpr const char* kSalt = "c2FsdC0xMjM0NTY3OA==";
// The text contains kSalt between its last two dollar signs, so a leaked hash would show the salt
// too.
constexpr const char* kHash = "pbkdf2-sha256$600000$c2FsdC0xMjM0NTY3OA==$Zm9vYmFyYmF6cXV4";
constexpr const char* kNewHash = "pbkdf2-sha256$600000$bmV3LXNhbHQ=$bmV3LWhhc2g=";

class DBSysAdminTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg(); }
  void TearDown() override { EXPECT_TRUE(db_.CloseDB()) << db_.LastErrorMsg(); }

  // Key 0 is used for an account not stored yet, which is given its UID on insert. Any other key
  // names the stored account to be updated.
  static SystemUser Account(const std::string& email, int32_t key = 0) {
    SystemUser account;
    account.UID = key;
    account.Email = email;
    account.Uname = "admin";
    account.Salt = kSalt;
    account.Password = kHash;
    return account;
  }
  static void ExpectNoSecret(const std::string& text) {
    // The last entry is the start of the final part of kHash, so a hash that was split or cut
    // short in a message is still noticed.
    for (const char* secret : {kCataloguePassword, kSalt, kHash, kNewHash, "Zm9vYmFy"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
  }

  DBSysAdmin db_{Root(), kCataloguePassword};
};

TEST_F(DBSysAdminTest, DerivedKeyTextsRoundTripUnchanged) {
  ASSERT_TRUE(db_.InsertUpdateSysUser(Account("owner@example.com"))) << db_.LastErrorMsg();
  // The address was stored in lower case; finding it by "OWNER" shows that the look-up ignores
  // case. The checks that follow show that the stored texts are unchanged.
  std::optional<SystemUser> stored = db_.UIGetSysUser("OWNER@example.com");
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->UID, 0);
  EXPECT_EQ(stored->Password, kHash);
  EXPECT_EQ(stored->Salt, kSalt);

  // Only Password is replaced. The salt column is read back below and must still be the one given
  // at insert.
  EXPECT_TRUE(db_.UIUpdatePassword("owner@example.com", kNewHash));
  std::optional<SystemUser> by_key = db_.UIGetSysUser(stored->UID);
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->Email, "owner@example.com");
  EXPECT_EQ(by_key->Password, kNewHash);
  EXPECT_EQ(by_key->Salt, kSalt);
  EXPECT_FALSE(db_.UIUpdatePassword("nobody@example.com", kNewHash));
  EXPECT_FALSE(db_.UIGetSysUser(stored->UID + 100));

  // A stored account with its key is updated in place.
  SystemUser renamed = *by_key;
  renamed.Uname = "renamed";
  EXPECT_TRUE(db_.InsertUpdateSysUser(renamed)) << db_.LastErrorMsg();
  EXPECT_EQ(db_.UIGetSysUser("owner@example.com")->Uname, "renamed");
  EXPECT_EQ(db_.UIGetPages(), 1);
}

TEST_F(DBSysAdminTest, TakenEmailIsRefusedWithoutRevealingSecrets) {
  ASSERT_TRUE(db_.InsertUpdateSysUser(Account("first@example.com")));
  ASSERT_TRUE(db_.InsertUpdateSysUser(Account("second@example.com")));
  // Taken before the log capture starts, so that the second account can later be saved under its
  // own key with the first one's address.
  int32_t second = db_.UIGetSysUser("second@example.com")->UID;
  fixtures::SysLogCapture log;

  for (const char* taken : {"first@example.com", "FIRST@Example.com"}) {
    EXPECT_FALSE(db_.InsertUpdateSysUser(Account(taken)));
    EXPECT_EQ(db_.LastErrorMsg(), std::string("Account(") + taken + ") already exists.");
  }
  // The second account taking the first one's address breaks the unique index in the engine.
  EXPECT_FALSE(db_.InsertUpdateSysUser(Account("First@example.com", second)));
  EXPECT_FALSE(db_.LastErrorMsg().empty());
  ExpectNoSecret(db_.LastErrorMsg());
  EXPECT_NE(log.Text().find("trace|InsertSysUsers: SystemUser"), std::string::npos) << log.Text();
  // The refused update must leave the second account with its old address.
  EXPECT_EQ(db_.UIGetSysUser(second)->Email, "second@example.com");

  // Closed on purpose in mid-test, so that the messages and log lines of calls on a closed file
  // are searched for secrets as well.
  ASSERT_TRUE(db_.CloseDB());
  EXPECT_FALSE(db_.UIUpdatePassword("first@example.com", kNewHash)) << "closed";
  EXPECT_FALSE(db_.InsertUpdateSysUser(Account("third@example.com")));
  ExpectNoSecret(db_.LastErrorMsg());
  ExpectNoSecret(log.Text());
  // Opened again so that TearDown closes a file that is open.
  ASSERT_TRUE(db_.OpenDB());
}

TEST_F(DBSysAdminTest, PagesOfFifteenInKeyOrder) {
  struct Case {
    int accounts;
    int32_t pages;
  };
  // Kept outside the loop: each case adds only the accounts still lacking, so 0, 15, 16 and 31 are
  // totals and the last case inserts just 15 more.
  int stored = 0;
  for (Case c : {Case{0, 1}, Case{15, 1}, Case{16, 2}, Case{31, 3}}) {
    for (; stored < c.accounts; ++stored)
      ASSERT_TRUE(db_.InsertUpdateSysUser(Account("u" + std::to_string(stored) + "@example.com")));
    // An empty store still counts one page. At 15 accounts the page is exactly full, the 16th
    // starts a second, and 31 need 15 + 15 + 1, three pages.
    EXPECT_EQ(db_.UIGetPages(), c.pages) << c.accounts << " accounts";
  }
  // A page number below 1 answers with the first page.
  for (int32_t page : {0, 1, -5}) {
    std::vector<SystemUser> first = db_.UIGetAllSysUsers(page);
    ASSERT_EQ(first.size(), 15u) << page;
    // The order is that of insertion. Sorted by address, u10 would come before u2 and the page
    // would not end at u14.
    EXPECT_EQ(first.front().Email, "u0@example.com");
    EXPECT_EQ(first.back().Email, "u14@example.com");
  }
  std::vector<SystemUser> last = db_.UIGetAllSysUsers(3);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].Email, "u30@example.com");
  EXPECT_TRUE(db_.UIGetAllSysUsers(4).empty());
  // Fifteen times such a page number does not fit 32 bits, so a skip count that wrapped round
  // could land on stored accounts. The answer must be empty.
  EXPECT_TRUE(db_.UIGetAllSysUsers(std::numeric_limits<int32_t>::max()).empty());
}

TEST_F(DBSysAdminTest, DeleteRemovesExactlyTheOneAccount) {
  ASSERT_TRUE(db_.InsertUpdateSysUser(Account("gone@example.com")));
  ASSERT_TRUE(db_.InsertUpdateSysUser(Account("stays@example.com")));
  // Deletes by an address in another case; the second call then finds nothing to delete and
  // answers false.
  EXPECT_TRUE(db_.UIDelSysUser("Gone@Example.com"));
  EXPECT_FALSE(db_.UIDelSysUser("gone@example.com"));
  EXPECT_FALSE(db_.UIGetSysUser("gone@example.com"));
  EXPECT_TRUE(db_.UIGetSysUser("stays@example.com"));
  EXPECT_TRUE(db_.InsertUpdateSysUser(Account("gone@example.com"))) << "the address is free again";
}

}  // namespace
}  // namespace catalogue
