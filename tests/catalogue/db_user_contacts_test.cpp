// A user's contact store contacts.db9 on real files: one row per contact version, keyed by
// resource name and etag; lookups with the keys as parameters; what a failed write leaves; the
// failure defaults and log lines.
#include "catalogue/db_user_contacts.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/snapshot_contact.h"
#include "docdb/document/bson_expression.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/index_lines.h"

namespace catalogue {
namespace {

// These tests insert contact versions, look them up or delete them by key, and check counts,
// stored keys and log text. A version is identified by its resource name directly followed by its
// etag, so a contact with a new etag is a further row beside the old one. ContactVersion builds
// the rows, and Stored asks the store for given keys and returns those it found. The fixture opens
// the store before each test and closes it after; the failure tests first add a unique index on
// Data or close the file.
ContactData ContactVersion(const std::string& name, const std::string& etag,
                           const std::string& data = "{}") {
  ContactData contact;
  contact.ResourceName = name;
  contact.Etag = etag;
  contact.Data = data;
  return contact;
}

// A set drops order and repeats, so comparisons show which versions were found but not in what
// sequence or how often.
std::set<std::string> ContactKeys(const std::vector<ContactData>& rows) {
  std::set<std::string> keys;
  for (const ContactData& row : rows)
    keys.insert(row.UniqueIndexed());
  return keys;
}

// The store with a unique index of the test's own on Data, so that a write can be made to fail
// halfway through its transaction.
class StrictContacts : public DBUserContacts {
 public:
  using DBUserContacts::DBUserContacts;
  // "collection name expression unique" of each index but the ids'.
  std::vector<std::string> IndexLines() { return fixtures::IndexLines(*Database); }
  // Call this before inserting. ContactVersion gives every row the Data "{}" by default, so with
  // this index in place a test has to pass distinct Data for rows that should be accepted.
  void RefuseSameData() {
    Database->GetCollection<ContactData>().EnsureIndex(
        "test_data", docdb::BsonExpression::Create("$.Data"), true);
  }
};

class DBUserContactsTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    store_ = std::make_unique<StrictContacts>(Root(), "Example.COM", "u1", "");
    ASSERT_TRUE(store_->OpenDB()) << store_->LastErrorMsg();
  }
  void TearDown() override { EXPECT_TRUE(store_->CloseDB()) << store_->LastErrorMsg(); }

  // Only the keys asked for can appear in the result. To show that a row is absent, its key must
  // be in the list.
  std::set<std::string> Stored(const std::vector<std::string>& keys) {
    return ContactKeys(store_->GetContactJsonDatas(keys));
  }

  std::unique_ptr<StrictContacts> store_;
};

TEST_F(DBUserContactsTest, FileAndKey) {
  EXPECT_EQ(store_->DBFileNameBase(), "example.com/u1/contacts/contacts.db9");
  EXPECT_EQ(store_->DBType(), RarOzurid_DB_TYPE::USER_CONTACT);
  EXPECT_EQ(store_->IndexLines(),
            std::vector<std::string>{"ContactData People_index $.ResourceName+$.Etag unique"});
  ContactData version = ContactVersion("people/c1", "%Eg==");
  SnapshotContact row;
  row.ResourceName = "people/c1";
  row.Etag = "%Eg==";
  // The two parts are joined without a separator, and the etag goes in as it is, with no escaping.
  EXPECT_EQ(version.UniqueIndexed(), "people/c1%Eg==");
  EXPECT_EQ(version.UniqueIndexed(), row.UniqueIndexed()) << "a snapshot row finds its version";
  EXPECT_EQ(ContactData().UniqueIndexed(), "");
}

TEST_F(DBUserContactsTest, SameVersionsTwiceStoreNothingTheSecondTime) {
  fixtures::SysLogCapture log;
  // The two contacts share the etag "a", so the etag alone does not identify a version.
  std::vector<ContactData> listed = {ContactVersion("people/c1", "a", "{\"n\":1}"),
                                     ContactVersion("people/c2", "a")};
  EXPECT_EQ(store_->InsertContactsData(listed), 2);
  EXPECT_EQ(listed[0].UID, 0) << "the caller's rows are not changed";
  // Versions already stored are skipped and not counted, so repeating the same list is harmless
  // and returns 0, not an error.
  EXPECT_EQ(store_->InsertContactsData(listed), 0);
  // The capture covers both inserts: this line comes from the first, and the "exists" line from
  // the second.
  EXPECT_NE(log.Text().find("trace|\t\tpeople/c1: Contact inserted\n"), std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("trace|\t\tpeople/c2: Contact exists\n"), std::string::npos);

  // A new etag is a second version; the first stays.
  EXPECT_EQ(store_->InsertContactsData({ContactVersion("people/c1", "b", "{\"n\":2}")}), 1);
  // The earlier version can still be read with its own Data, so the insert of etag "b" did not
  // overwrite it.
  std::optional<ContactData> first = store_->GetContactData("people/c1a");
  ASSERT_TRUE(first);
  EXPECT_GT(first->UID, 0);
  EXPECT_EQ(first->Data, "{\"n\":1}");
  std::optional<ContactData> second = store_->GetContactData("people/c1b");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Data, "{\"n\":2}");
  EXPECT_FALSE(store_->GetContactData("people/c1c"));
  EXPECT_EQ(store_->InsertContactsData({}), 0);
  // A key that is not found and an empty list are ordinary results and leave no error message.
  EXPECT_EQ(store_->LastErrorMsg(), "");
}

TEST_F(DBUserContactsTest, KeysMatchOnlyAsValues) {
  // Quotes and query syntax in the name, and quotes in its etag, would break or widen a query if
  // the key were pasted into its text.
  const std::string odd = "people/c\"9' OR 1=1 --";
  ASSERT_EQ(
      store_->InsertContactsData({ContactVersion("people/c1", "a"),
                                  ContactVersion("people/c2", "a"), ContactVersion(odd, "\"x\"")}),
      3);
  struct Case {
    std::vector<std::string> keys;
    std::set<std::string> found;
  };
  // A key has to match in full: "people/c1" without its etag finds nothing. Unknown keys are left
  // out of the result, and an empty list of keys gives no rows.
  const Case cases[] = {
      {{"people/c1a", "people/c2a", "people/c3a"}, {"people/c1a", "people/c2a"}},
      {{odd + "\"x\""}, {odd + "\"x\""}},
      {{"\" OR 1=1 OR \"", "x' OR '1'='1"}, {}},
      {{"people/c1"}, {}},
      {{"PEOPLE/C1A", "people/C2a"}, {}},  // the engine ignores case; the keys do not
      {{}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.keys));
    EXPECT_EQ(Stored(test.keys), test.found);
  }
  EXPECT_TRUE(store_->GetContactData(odd + "\"x\""));
  EXPECT_FALSE(store_->GetContactData("\" OR 1=1 OR \""));
  EXPECT_FALSE(store_->GetContactData("PEOPLE/C1A"));
  // Deleting has to respect case too. Otherwise a key in the wrong case would remove a different
  // version, so the count is 0 and both rows are checked again.
  EXPECT_EQ(store_->DeleteHistoryData({"PEOPLE/C1A", "people/C2a"}), 0);
  EXPECT_EQ(Stored({"people/c1a", "people/c2a"}),
            (std::set<std::string>{"people/c1a", "people/c2a"}));
}

TEST_F(DBUserContactsTest, DeleteHistoryDataDeletesTheGivenVersions) {
  ASSERT_EQ(store_->InsertContactsData({ContactVersion("people/c1", "a"),
                                        ContactVersion("people/c1", "b"),
                                        ContactVersion("people/c2", "a")}),
            3);
  // Of the four keys, "people/c9a" is not stored and "people/c1a" is given twice, so 2 rows are
  // deleted. The count is of rows, not of keys.
  EXPECT_EQ(store_->DeleteHistoryData({"people/c1a", "people/c2a", "people/c9a", "people/c1a"}), 2);
  // The other version of the same contact, etag "b", has to stay.
  EXPECT_EQ(Stored({"people/c1a", "people/c1b", "people/c2a"}),
            std::set<std::string>{"people/c1b"});
  EXPECT_EQ(store_->DeleteHistoryData({}), 0);
}

TEST_F(DBUserContactsTest, FailedInsertStoresNothing) {
  store_->RefuseSameData();
  // Takes the Data "one", which the third contact below repeats to break the index.
  ASSERT_EQ(store_->InsertContactsData({ContactVersion("people/c1", "a", "one")}), 1);
  fixtures::SysLogCapture log;
  // The second new version breaks the test's index after the first was written.
  EXPECT_EQ(store_->InsertContactsData(
                {ContactVersion("people/c2", "a", "two"), ContactVersion("people/c3", "a", "one")}),
            -1);
  // c2 was written before the failure, so its absence shows that the whole insert was rolled back.
  EXPECT_EQ(Stored({"people/c1a", "people/c2a", "people/c3a"}),
            std::set<std::string>{"people/c1a"});
  const std::string text = log.Text();
  EXPECT_NE(text.find("error|"), std::string::npos) << text;
  // The trace line for InsertContactsData carries the name InsertEventAndTaskData, so search the
  // log for that name.
  EXPECT_NE(text.find("trace|InsertEventAndTaskData: vector(Count=2)"), std::string::npos) << text;
  EXPECT_EQ(store_->InsertContactsData({ContactVersion("people/c2", "a", "two")}), 1)
      << "the file takes the next write";
}

TEST_F(DBUserContactsTest, ClosedFileAnswersDefaults) {
  ASSERT_TRUE(store_->CloseDB());
  fixtures::SysLogCapture log;
  EXPECT_EQ(store_->InsertContactsData({ContactVersion("people/c1", "a")}), -1);
  EXPECT_NE(log.Text().find("trace|InsertEventAndTaskData: vector(Count=1)"), std::string::npos)
      << log.Text();
  EXPECT_FALSE(store_->GetContactData("people/c1a"));
  EXPECT_NE(log.Text().find("trace|GetContactData: contactid = people/c1a\n"), std::string::npos)
      << log.Text();
  // Has to be checked before GetContactJsonDatas is called, since that call leaves a message
  // behind.
  EXPECT_EQ(store_->LastErrorMsg(), "") << "only the reads of many keys keep their message";

  // A new capture, so that the error lines of the earlier calls do not count against this read,
  // which must log none.
  fixtures::SysLogCapture quiet;
  EXPECT_TRUE(store_->GetContactJsonDatas({"people/c1a"}).empty());
  EXPECT_NE(store_->LastErrorMsg(), "");
  EXPECT_EQ(quiet.Text().find("error|"), std::string::npos) << quiet.Text();

  fixtures::SysLogCapture deleting;
  // Unlike the insert, which returns -1, a delete on a closed file throws, so callers must be
  // ready to catch it. It also logs the error and keeps the message.
  EXPECT_THROW(store_->DeleteHistoryData({"people/c1a"}), std::logic_error);
  EXPECT_NE(store_->LastErrorMsg(), "");
  EXPECT_NE(deleting.Text().find("error|"), std::string::npos);
  EXPECT_NE(deleting.Text().find("trace|DeleteHistoryData: vector(Count=1)"), std::string::npos)
      << deleting.Text();
}

}  // namespace
}  // namespace catalogue
