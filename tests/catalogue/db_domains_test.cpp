// The domain list on a real domains.db9: names unique whatever their case, re-inserts that keep
// the counters, field updates from fixed names, and Drive settings that are stored all or not at
// all.
#include "catalogue/db_domains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/catalogue/catalogue_fixture.h"

namespace catalogue {
namespace {

using Texts = std::vector<std::string>;

// The member db_ takes Root() in its initializer, so the base class must have the folder's path
// ready once it is constructed, before SetUp runs. The file itself is opened only in SetUp.
class DBDomainsTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.OpenDB()) << db_.LastErrorMsg(); }
  void TearDown() override { EXPECT_TRUE(db_.CloseDB()) << db_.LastErrorMsg(); }

  // Returns the record's key, which UpdateDomain needs; lookups and Drive settings go by name
  // instead.
  int32_t Add(const std::string& name) {
    DomainInfo info;
    info.SetDomain(name);
    return db_.InsertDomain(info);
  }

  DBDomains db_{Root(), ""};
};

TEST_F(DBDomainsTest, NameInAnyCaseFindsAndUpdatesOneRecord) {
  DomainInfo first;
  first.SetDomain("MiXed.Example.COM");
  first.AdminEmail = "admin@mixed.example.com";
  first.IsGmail = false;
  int32_t key = db_.InsertDomain(first);
  ASSERT_GT(key, 0) << db_.LastErrorMsg();
  // A leading + adds to the stored number, while a plain name replaces the value. TotalUsed goes
  // from 0 to 500, and Retentions becomes 9.
  EXPECT_EQ(db_.UpdateDomain(key, {{"+TotalUsed", int64_t{500}}, {"Retentions", int32_t{9}}}), 1);

  DomainInfo again;
  again.SetDomain("mixed.EXAMPLE.com");
  again.AdminEmail = "other@mixed.example.com";
  again.BakCrontab = "0 3 * * *";
  again.IsSharedWithMe = true;
  // These two values are there to be ignored: a re-insert that copied the whole object would turn
  // 500 and 9 into 1 and 1.
  again.TotalUsed = 1;
  again.Retentions = 1;
  // Getting the first key back means the stored record was updated and no second one was added.
  EXPECT_EQ(db_.InsertDomain(again), key) << "the same domain in other cases";

  std::vector<DomainInfo> all = db_.GetDomains();
  ASSERT_EQ(all.size(), 1u);
  for (const char* name : {"mixed.example.com", "MIXED.EXAMPLE.COM", "Mixed.Example.Com"}) {
    std::optional<DomainInfo> found = db_.GetDomainInfo(name);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->UID, key);
    EXPECT_EQ(found->Domain(), "mixed.example.com");
    EXPECT_EQ(found->AdminEmail, "other@mixed.example.com");
    EXPECT_EQ(found->BakCrontab, "0 3 * * *");
    // The first insert stored false and the second left IsGmail at its default, so a default
    // replaces a stored setting just like a value that was set on purpose.
    EXPECT_TRUE(found->IsGmail) << "the new settings replace the stored ones";
    EXPECT_TRUE(found->IsSharedWithMe);
    EXPECT_EQ(found->TotalUsed, 500) << "counters stay";
    EXPECT_EQ(found->Retentions, 9) << "settings outside the re-insert stay";
  }
  EXPECT_FALSE(db_.GetDomainInfo("other.example.com"));
}

TEST_F(DBDomainsTest, UpdateDomainStoresValuesAsTheyAre) {
  int32_t key = Add("a.com");
  Add("b.com");
  // Pasted into an update expression, this text would close the string, switch IsDrive off and
  // match every record. The checks below look for each of those effects.
  const std::string hostile = "x\" OR 1=1, IsDrive = false";
  EXPECT_EQ(db_.UpdateDomain(key, {{"BakCrontab", hostile}, {"-DBUsed", int64_t{2}}}), 1);
  EXPECT_EQ(db_.GetDomainInfo("a.com")->BakCrontab, hostile);
  // A leading - subtracts, and the result is not held at zero: 0 less 2 is stored as -2.
  EXPECT_EQ(db_.GetDomainInfo("a.com")->DBUsed, -2);
  EXPECT_TRUE(db_.GetDomainInfo("a.com")->IsDrive);
  EXPECT_NE(db_.GetDomainInfo("b.com")->BakCrontab, hostile) << "only the keyed record changes";
  EXPECT_EQ(db_.UpdateDomain(9999, {{"Status", int32_t{1}}}), 0) << "no such key";
}

TEST_F(DBDomainsTest, SaveDriveSettingsKeepsTheNonBlankFiltersInOrder) {
  Add("a.com");
  Add("b.com");
  // A second domain with its own filter shows whether replacing the rows of a.com reaches too far.
  ASSERT_TRUE(db_.SaveDriveSettings("b.com", false, {"b only"}));
  struct Case {
    Texts filters;
    bool shared;
    Texts stored;
  };
  // The cases run one after another on the same domain, so each save must also remove the rows of
  // the case before. The last one, with no filters, has to leave none.
  const Case cases[] = {
      {{" \t", "name contains 'x'", ""}, true, {"name contains 'x'"}},
      {{"third", "first", "second"}, false, {"third", "first", "second"}},
      {{"x\" OR 1=1"}, true, {"x\" OR 1=1"}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    // The domain is saved under another spelling than it was added with, and the filters must then
    // be found under either.
    ASSERT_TRUE(db_.SaveDriveSettings("A.Com", c.shared, c.filters)) << db_.LastErrorMsg();
    EXPECT_EQ(db_.GetFilters("a.com"), c.stored);
    EXPECT_EQ(db_.GetFilters("A.COM"), c.stored);
    EXPECT_EQ(db_.GetDomainInfo("a.com")->IsSharedWithMe, c.shared);
  }
  EXPECT_EQ(db_.GetFilters("b.com"), Texts{"b only"}) << "another domain's rows stay";
  // A blank name gives an empty list, not the filters of all domains.
  EXPECT_EQ(db_.GetFilters(""), Texts{});
  EXPECT_EQ(db_.GetFilters("  "), Texts{});
}

TEST_F(DBDomainsTest, DriveSettingsOfAnUnknownOrBlankDomainChangeNothing) {
  Add("a.com");
  ASSERT_TRUE(db_.SaveDriveSettings("a.com", true, {"kept"}));
  fixtures::SysLogCapture log;
  // Saving settings does not create a domain. With no record to carry the flag the whole save
  // fails, and the filter must not be stored on its own.
  EXPECT_FALSE(db_.SaveDriveSettings("ghost.com", false, {"new"}));
  EXPECT_EQ(db_.LastErrorMsg(), "Failed to update domain Drive settings.");
  EXPECT_NE(log.Text().find("error|Failed to update domain Drive settings."), std::string::npos);
  EXPECT_NE(log.Text().find("trace|vector(Count=1)"), std::string::npos) << log.Text();
  EXPECT_EQ(db_.GetFilters("ghost.com"), Texts{});

  for (const char* blank : {"", " \t "}) {
    EXPECT_FALSE(db_.SaveDriveSettings(blank, false, {}));
    EXPECT_NE(db_.LastErrorMsg().find("domain"), std::string::npos) << db_.LastErrorMsg();
  }
  EXPECT_EQ(db_.GetFilters("a.com"), Texts{"kept"});
  EXPECT_TRUE(db_.GetDomainInfo("a.com")->IsSharedWithMe);
}

TEST_F(DBDomainsTest, FailedFilterInsertRollsBackTheFlagAndTheOldFilters) {
  Add("a.com");
  // Starts from a known flag and two rows, so that both halves of the rollback can be seen.
  ASSERT_TRUE(db_.SaveDriveSettings("a.com", false, {"old 1", "old 2"}));
  // A text beyond the largest document the engine stores fails the insert after the flag was
  // set and the old rows deleted.
  std::string too_large(17 * 1024 * 1024, 'f');
  // The short filter comes first, so there is a new row to take back as well when the long one
  // fails.
  EXPECT_FALSE(db_.SaveDriveSettings("a.com", true, {"new", too_large}));
  EXPECT_FALSE(db_.LastErrorMsg().empty());
  EXPECT_EQ(db_.GetFilters("a.com"), (Texts{"old 1", "old 2"}));
  EXPECT_FALSE(db_.GetDomainInfo("a.com")->IsSharedWithMe);
  EXPECT_TRUE(db_.SaveDriveSettings("a.com", true, {"after"})) << "the file takes new writes";
  EXPECT_EQ(db_.GetFilters("a.com"), Texts{"after"});
}

TEST_F(DBDomainsTest, ClosedCatalogueGivesDefaults) {
  ASSERT_TRUE(db_.CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_TRUE(db_.GetDomains().empty());
  EXPECT_FALSE(db_.GetDomainInfo("a.com"));
  // Keys of stored domains are above 0, so -1 cannot be mistaken for one.
  EXPECT_EQ(db_.InsertDomain(DomainInfo()), -1);
  EXPECT_TRUE(db_.GetFilters("a.com").empty());
  EXPECT_NE(log.Text().find("error|"), std::string::npos);
  // Opened again so that TearDown closes an open file, as in the other tests.
  ASSERT_TRUE(db_.OpenDB());
}

}  // namespace
}  // namespace catalogue
