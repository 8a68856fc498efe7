// A user's contact snapshot on real files: the contact and group syncs with what they count,
// keep and delete, the group order, the contact pages, the restore count and selection with the
// names and keys as parameters, and the failure defaults and log lines.
#include "catalogue/db_user_contact_snapshot.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "google/contact_group.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/catalogue/index_lines.h"

namespace catalogue {
namespace {

// These tests save lists of contacts or contact groups into a snapshot file and read them back as
// short strings, so that an expected state can be written as a plain list. The fixture opens the
// file before each test and closes it after, and the All, Selected and GroupRows helpers turn
// stored rows into text in the order the snapshot returns them. Most larger tests run a table of
// cases: in the two sync tests each step starts from what the previous one stored, while the
// paging and restore tables only read. The failure tests add a unique index or close the file
// first, then check return values, stored rows and log text.
constexpr int32_t kContactSnapNumber = 1700000000;

// DisplayName and Summary are built from the name, so contacts with different names never share a
// Summary unless a test sets one. UID is left alone; a sync fills it in.
SnapshotContact SnapContact(const std::string& name, const std::string& etag,
                            std::vector<OptionalText> groups = {}) {
  SnapshotContact contact;
  contact.ResourceName = name;
  contact.Etag = etag;
  contact.GroupIDs = std::move(groups);
  contact.DisplayName = "Name of " + name;
  contact.Summary = "Summary of " + name;
  return contact;
}

// The title goes into both Name and FormattedName. A test that needs them to differ changes one
// afterwards.
google::ContactGroup SnapGroup(const std::string& name, const std::string& title,
                               const std::string& type = "USER_CONTACT_GROUP") {
  google::ContactGroup group;
  group.ResourceName = name;
  group.Name = title;
  group.FormattedName = title;
  group.GroupType = type;
  return group;
}

// Resource name and etag of each row, "name:etag".
std::vector<std::string> SnapNames(const std::vector<SnapshotContact>& rows) {
  // The order of the rows is kept, so comparisons also check the order in which the snapshot
  // returned them. A missing name or etag reads as empty text.
  std::vector<std::string> names;
  for (const SnapshotContact& row : rows)
    names.push_back(row.ResourceName.value_or("") + ":" + row.Etag.value_or(""));
  return names;
}

// The snapshot with a unique index of the test's own on Summary, so that a write can be made to
// fail halfway through its transaction.
class StrictSnapshot : public DBUserContactSnapshot {
 public:
  using DBUserContactSnapshot::DBUserContactSnapshot;
  // "collection name expression unique" of each index but the ids'.
  std::vector<std::string> IndexLines() { return fixtures::IndexLines(*Database); }
  // Call this on an open database and before the writes that should fail. From then on a second
  // row with the same Summary is refused, although the snapshot's own index on Summary allows it.
  void RefuseSameSummary() {
    Database->GetCollection<SnapshotContact>().EnsureIndex(
        "test_summary", docdb::BsonExpression::Create("$.Summary"), true);
  }
};

// Each test gets its own StrictSnapshot, already open when the body starts. A test may close it
// itself, since TearDown only requires that CloseDB returns true.
class DBUserContactSnapshotTest : public fixtures::CatalogueTest {
 protected:
  void SetUp() override {
    // The domain is given in mixed case on purpose: FileOfTheSnapshot expects it in lower case in
    // the file name.
    snapshot_ =
        std::make_unique<StrictSnapshot>(Root(), "Example.COM", "u1", "", kContactSnapNumber);
    ASSERT_TRUE(snapshot_->OpenDB()) << snapshot_->LastErrorMsg();
  }
  void TearDown() override { EXPECT_TRUE(snapshot_->CloseDB()) << snapshot_->LastErrorMsg(); }

  // Every contact, "name:etag", in id order.
  std::vector<std::string> All() {
    RestoreSelection all;
    all.IsAll = true;
    return SnapNames(snapshot_->GetRestoreSnapshotContacts(all));
  }
  // IsAll keeps its default here, so the two lists alone decide what is selected. With both lists
  // absent the result is empty.
  std::vector<std::string> Selected(TextList groups, TextList items) {
    RestoreSelection selection;
    selection.Groups = std::move(groups);
    selection.Items = std::move(items);
    return SnapNames(snapshot_->GetRestoreSnapshotContacts(selection));
  }
  // Group rows as "type/name/formatted".
  std::vector<std::string> GroupRows() {
    std::vector<std::string> rows;
    for (const SnapshotContactGroup& group : snapshot_->GetContactGroups())
      rows.push_back(group.GroupType.value_or("") + "/" + group.Name.value_or("") + "/" +
                     group.FormattedName.value_or(""));
    return rows;
  }

  std::unique_ptr<StrictSnapshot> snapshot_;
};

TEST_F(DBUserContactSnapshotTest, FileOfTheSnapshot) {
  EXPECT_EQ(snapshot_->DBFileNameBase(), "example.com/u1/contacts/snapshot_1700000000.db9");
  EXPECT_EQ(snapshot_->DBType(), RarOzurid_DB_TYPE::USER_CONTACT_SNAPSHOT);
  // ContactPages depends on this size: its 20 contacts split into pages of 15 and 5.
  EXPECT_EQ(snapshot_->RowsPerPage, 15);
  // Only the group index is unique. The contact index on ResourceName is not, so the database
  // itself does not stop two rows with one resource name.
  EXPECT_EQ(snapshot_->IndexLines(), (std::vector<std::string>{
                                         "SnapshotContact People_Index_ID $.ResourceName",
                                         "SnapshotContact People_Index_Summary $.Summary",
                                         "SnapshotContactGroup Groups_Index $.ResourceName unique",
                                     }));
  EXPECT_TRUE(All().empty());
  EXPECT_TRUE(snapshot_->GetContactGroups().empty());
  EXPECT_TRUE(snapshot_->GetAllDataKeys().empty());
}

TEST_F(DBUserContactSnapshotTest, ContactSyncFollowsTheUsersContacts) {
  struct Step {
    const char* what;
    std::vector<SnapshotContact> listed;
    int32_t count;
    std::vector<std::string> stored;
  };
  const SnapshotContact a = SnapContact("people/a", "1");
  const SnapshotContact b = SnapContact("people/b", "1");
  const SnapshotContact c = SnapContact("people/c", "1");
  // The steps run in order on one file, and the count is rows inserted, updated and deleted
  // together. In "one changed, one back" c gets a new etag and b is inserted again, which makes 2;
  // b now follows c because its new row has a higher id. An empty list is a valid sync that
  // deletes every row, here 3.
  const Step steps[] = {
      {"first run", {a, b, c}, 3, {"people/a:1", "people/b:1", "people/c:1"}},
      {"unchanged", {a, b, c}, 0, {"people/a:1", "people/b:1", "people/c:1"}},
      {"one missing", {a, c}, 1, {"people/a:1", "people/c:1"}},
      {"one changed, one back",
       {a, SnapContact("people/c", "2"), b},
       2,
       {"people/a:1", "people/c:2", "people/b:1"}},
      {"none left", {}, 3, {}},
      {"after none", {a}, 1, {"people/a:1"}},
  };
  // Holds the row ids of the previous step only, so a contact that was missing from that step has
  // no id to compare with.
  std::map<std::string, int32_t> uids;
  std::vector<SnapshotContact> listed;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The sync writes row ids into the list it is given, so it gets a copy and the const step
    // stays as written.
    listed = step.listed;
    EXPECT_EQ(snapshot_->SaveContactToSnapshot(listed), step.count);
    EXPECT_EQ(All(), step.stored);
    // A contact listed again keeps its row; a deleted one comes back in a new row.
    std::map<std::string, int32_t> now;
    for (const SnapshotContact& row : listed) {
      EXPECT_GT(row.UID, 0) << "the caller's rows carry their stored ids";
      if (uids.contains(*row.ResourceName)) {
        EXPECT_EQ(uids[*row.ResourceName], row.UID) << *row.ResourceName << " kept its row";
      }
      now[*row.ResourceName] = row.UID;
    }
    // Replaced rather than merged. If b's old id were kept after "one missing", the check would
    // wrongly demand it again when b comes back in a new row.
    uids = now;
  }
  // A key is the resource name directly followed by the etag, so "people/a" with etag "1" gives
  // "people/a1". The value is the row id as text.
  std::unordered_map<std::string, std::string> keys = snapshot_->GetAllDataKeys();
  EXPECT_EQ(
      keys,
      (std::unordered_map<std::string, std::string>{{"people/a1", std::to_string(listed[0].UID)}}));
}

TEST_F(DBUserContactSnapshotTest, FailedContactSyncChangesNothing) {
  // The index has to exist before the broken list is saved, because it is what makes the sync fail
  // partway.
  snapshot_->RefuseSameSummary();
  std::vector<SnapshotContact> first = {SnapContact("people/a", "1"), SnapContact("people/b", "1")};
  ASSERT_EQ(snapshot_->SaveContactToSnapshot(first), 2);
  // The update of a and the insert of c are written before d breaks the index.
  SnapshotContact d = SnapContact("people/d", "1");
  d.Summary = "Summary of people/c";
  // This list also leaves out b, so a sync that went through would update a, insert c and d, and
  // delete b.
  std::vector<SnapshotContact> broken = {SnapContact("people/a", "2"), SnapContact("people/c", "1"),
                                         d};
  // Starts after the successful save, so the log text checked below belongs to the failing sync.
  fixtures::SysLogCapture log;
  EXPECT_EQ(snapshot_->SaveContactToSnapshot(broken), -1);
  // Both the old etag of a and the row of b must still be there: a failed sync is undone as a
  // whole.
  EXPECT_EQ(All(), (std::vector<std::string>{"people/a:1", "people/b:1"}));
  for (const SnapshotContact& row : broken)
    EXPECT_EQ(row.UID, 0) << "no id of a write that was rolled back";
  const std::string text = log.Text();
  EXPECT_NE(text.find("error|"), std::string::npos) << text;
  // The trace line carries the name SyncContacts although the caller used SaveContactToSnapshot,
  // and gives the size of the list.
  EXPECT_NE(text.find("trace|SyncContacts: vector(Count=3)"), std::string::npos) << text;

  // A caller's row with an id of another file gets an id of this one.
  std::vector<SnapshotContact> stale = {SnapContact("people/a", "1"), SnapContact("people/b", "1"),
                                        SnapContact("people/e", "1")};
  // The third row is new to the file but arrives with the id that a already has. Using that id as
  // it stands would collide with a's row.
  stale[2].UID = first[0].UID;
  // a and b are unchanged, so only the insert of e counts. The save also shows that the file still
  // takes writes after the rollback.
  EXPECT_EQ(snapshot_->SaveContactToSnapshot(stale), 1);
  EXPECT_NE(stale[2].UID, first[0].UID);
  EXPECT_EQ(All(), (std::vector<std::string>{"people/a:1", "people/b:1", "people/e:1"}));
}

TEST_F(DBUserContactSnapshotTest, GroupSyncWritesNamesAndDeletesVanishedGroups) {
  // Stored first so that the last check can count the contacts of the Family group after the
  // group's own row is gone.
  std::vector<SnapshotContact> contacts = {SnapContact("people/a", "1", {"contactGroups/fam"})};
  ASSERT_EQ(snapshot_->SaveContactToSnapshot(contacts), 1);
  struct Step {
    const char* what;
    std::vector<google::ContactGroup> listed;
    int32_t count;
    std::vector<std::string> rows;
  };
  const google::ContactGroup fam = SnapGroup("contactGroups/fam", "Family");
  const google::ContactGroup pals = SnapGroup("contactGroups/pals", "Pals");
  google::ContactGroup reformatted = pals;
  // Name stays "Pals" while the other two fields change. The step using this group expects a count
  // of 0 and the old row, because a stored group is rewritten only when its Name differs.
  reformatted.FormattedName = "Pals (2)";
  reformatted.GroupType = "SYSTEM_CONTACT_GROUP";
  // As in the contact sync, each step builds on the one before and the count adds inserts, updates
  // and deletes. "renamed" also shows that an update writes the new FormattedName, and "vanished"
  // counts the deleted Family row as 1.
  const Step steps[] = {
      {"first run",
       {fam, pals},
       2,
       {"USER_CONTACT_GROUP/Pals/Pals", "USER_CONTACT_GROUP/Family/Family"}},
      {"unchanged",
       {fam, pals},
       0,
       {"USER_CONTACT_GROUP/Pals/Pals", "USER_CONTACT_GROUP/Family/Family"}},
      {"formatted name and type alone",
       {fam, reformatted},
       0,
       {"USER_CONTACT_GROUP/Pals/Pals", "USER_CONTACT_GROUP/Family/Family"}},
      {"renamed",
       {fam, SnapGroup("contactGroups/pals", "Friends")},
       1,
       {"USER_CONTACT_GROUP/Friends/Friends", "USER_CONTACT_GROUP/Family/Family"}},
      {"vanished",
       {SnapGroup("contactGroups/pals", "Friends")},
       1,
       {"USER_CONTACT_GROUP/Friends/Friends"}},
      {"none", {}, 1, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(snapshot_->SaveContactGroups(step.listed), step.count);
    EXPECT_EQ(GroupRows(), step.rows);
  }
  // Contacts hold group resource names of their own, so deleting the group rows leaves this count
  // at 1.
  EXPECT_EQ(snapshot_->GetRestoreContactCount(std::vector<OptionalText>{"contactGroups/fam"}), 1)
      << "the contacts of a vanished group stay";
}

TEST_F(DBUserContactSnapshotTest, FailedGroupSyncChangesNothing) {
  ASSERT_EQ(snapshot_->SaveContactGroups({SnapGroup("contactGroups/a", "A")}), 1);
  fixtures::SysLogCapture log;
  // The first insert of b is written before the second breaks the unique index.
  EXPECT_EQ(snapshot_->SaveContactGroups(
                {SnapGroup("contactGroups/b", "B"), SnapGroup("contactGroups/b", "B")}),
            -1);
  // Group a is not in the failing list, yet its row must survive, and neither b may be left
  // behind.
  EXPECT_EQ(GroupRows(), std::vector<std::string>{"USER_CONTACT_GROUP/A/A"});
  EXPECT_NE(log.Text().find("trace|SaveContactGroups: vector(Count=2)"), std::string::npos)
      << log.Text();
}

TEST_F(DBUserContactSnapshotTest, GroupsByTypeThenByNameDescending) {
  ASSERT_EQ(snapshot_->SaveContactGroups(
                {SnapGroup("contactGroups/1", "alpha"),
                 SnapGroup("contactGroups/starred", "starred", "SYSTEM_CONTACT_GROUP"),
                 SnapGroup("contactGroups/2", "Zeta"),
                 SnapGroup("contactGroups/myContacts", "myContacts", "SYSTEM_CONTACT_GROUP"),
                 SnapGroup("contactGroups/3", "beta")}),
            5);
  // Types ascend, so SYSTEM comes before USER, while names descend within a type. Case is ignored:
  // by byte value "Zeta" would come last, after "beta" and "alpha", not first.
  EXPECT_EQ(GroupRows(), (std::vector<std::string>{
                             "SYSTEM_CONTACT_GROUP/starred/starred",
                             "SYSTEM_CONTACT_GROUP/myContacts/myContacts",
                             "USER_CONTACT_GROUP/Zeta/Zeta",
                             "USER_CONTACT_GROUP/beta/beta",
                             "USER_CONTACT_GROUP/alpha/alpha",
                         }));
}

TEST_F(DBUserContactSnapshotTest, ContactPages) {
  std::vector<SnapshotContact> contacts;
  for (int i = 1; i <= 20; ++i) {
    std::vector<OptionalText> groups;
    // Puts contacts 4, 8, 12, 16 and 20 in both groups; the other fifteen have none.
    if (i % 4 == 0)
      groups = {"contactGroups/g", "contactGroups/h"};
    contacts.push_back(SnapContact("people/" + std::to_string(i), "e", groups));
  }
  // Index 6 is people/7. Its Summary holds a quote and query syntax, so the keyword case below
  // finds it only if the keyword is compared as plain text.
  contacts[6].Summary = "Ann \" OR 1=1 <ann@x>";
  ASSERT_EQ(snapshot_->SaveContactToSnapshot(contacts), 20);
  struct Case {
    OptionalText group, keyword;
    int32_t page;
    std::vector<std::string> names;
    int32_t pages;
  };
  // Pages run from the newest row to the oldest: page 1 holds contacts 20 to 6 and page 2 holds 5
  // to 1.
  std::vector<std::string> newest;
  for (int i = 20; i >= 1; --i)
    newest.push_back("people/" + std::to_string(i) + ":e");
  const std::vector<std::string> first(newest.begin(), newest.begin() + 15);
  const std::vector<std::string> second(newest.begin() + 15, newest.end());
  // Empty text filters no more than an absent value does. A page past the end has no rows but
  // keeps the total of 2, and a filter without matches still reports 1 page. Group g with keyword
  // "people/1" leaves 16 and 12: of the members 4, 8, 12, 16 and 20, only their summaries contain
  // that text.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1, first, 2},
      {"", "", 2, second, 2},
      {std::nullopt, std::nullopt, 3, {}, 2},
      {"contactGroups/g",
       std::nullopt,
       1,
       {"people/20:e", "people/16:e", "people/12:e", "people/8:e", "people/4:e"},
       1},
      {"contactGroups/g", "people/1", 1, {"people/16:e", "people/12:e"}, 1},
      {std::nullopt, "\" OR 1=1", 1, {"people/7:e"}, 1},
      {"\" OR 1=1 OR \"", std::nullopt, 1, {}, 1},
      {"contactGroups/none", std::nullopt, 1, {}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.group.value_or("-") + " / " + test.keyword.value_or("-") + " / " +
                 std::to_string(test.page));
    CataloguePage<SnapshotContact> page =
        snapshot_->GetContacts(test.group, test.keyword, test.page);
    EXPECT_EQ(SnapNames(page.Rows), test.names);
    EXPECT_EQ(page.TotalPages, test.pages);
  }
}

TEST_F(DBUserContactSnapshotTest, RestoreCountAndSelection) {
  // b is in both groups, to show that it is counted and returned once. The fourth contact has no
  // group and has quotes in both parts of its key.
  std::vector<SnapshotContact> contacts = {
      SnapContact("people/a", "1", {"contactGroups/g"}),
      SnapContact("people/b", "1", {"contactGroups/g", "contactGroups/h"}),
      SnapContact("people/c", "1", {"contactGroups/h"}),
      SnapContact("people/d\"", "' OR 1=1", {}),
  };
  ASSERT_EQ(snapshot_->SaveContactToSnapshot(contacts), 4);
  struct Count {
    TextList groups;
    int32_t count;
  };
  // An absent or empty list means no filter and counts all 4, but a list holding only blank or
  // null entries counts 0. Groups g and h together give 3 rather than 4 because b is counted once;
  // naming g twice still gives its 2 contacts.
  const Count counts[] = {
      {std::nullopt, 4},
      {std::vector<OptionalText>{}, 4},
      {std::vector<OptionalText>{"", " "}, 0},
      {std::vector<OptionalText>{std::nullopt, "\t"}, 0},
      {std::vector<OptionalText>{"contactGroups/g", "contactGroups/h"}, 3},
      {std::vector<OptionalText>{"contactGroups/g", "contactGroups/g", " "}, 2},
      {std::vector<OptionalText>{"contactGroups/h"}, 2},
      {std::vector<OptionalText>{"\" OR 1=1 OR \""}, 0},
  };
  for (const Count& test : counts) {
    SCOPED_TRACE(testing::PrintToString(test.groups));
    EXPECT_EQ(snapshot_->GetRestoreContactCount(test.groups), test.count);
  }

  struct Selection {
    TextList groups, items;
    std::vector<std::string> names;
  };
  // Rows picked by group come first, in the order of the group list, then rows picked by item key,
  // and a contact already taken is not repeated. With h before g the result is b and c from h,
  // then only a from g. An item must equal the whole key: "people/a2" has the wrong etag and
  // "people/" is only a prefix. With both lists absent nothing is selected, unlike the count
  // above, which then takes every contact.
  const Selection selections[] = {
      {std::vector<OptionalText>{"contactGroups/g"},
       std::vector<OptionalText>{"people/a1"},
       {"people/a:1", "people/b:1"}},
      {std::vector<OptionalText>{"contactGroups/h", "contactGroups/g"},
       std::nullopt,
       {"people/b:1", "people/c:1", "people/a:1"}},
      {std::nullopt,
       std::vector<OptionalText>{"people/c1", "people/d\"' OR 1=1", "people/a2", "people/"},
       {"people/c:1", "people/d\":' OR 1=1"}},
      {std::vector<OptionalText>{"\" OR 1=1 OR \""}, std::vector<OptionalText>{"x' OR '1'='1"}, {}},
      {std::nullopt, std::vector<OptionalText>{"PEOPLE/A1", "people/C1"}, {}},  // case counts
      {std::nullopt, std::nullopt, {}},
  };
  for (const Selection& test : selections) {
    SCOPED_TRACE(testing::PrintToString(test.groups) + testing::PrintToString(test.items));
    EXPECT_EQ(Selected(test.groups, test.items), test.names);
  }
  // The order of groups decides the order of the rows.
  EXPECT_EQ(Selected(std::vector<OptionalText>{"contactGroups/h", "contactGroups/g"},
                     std::vector<OptionalText>{"people/a1"}),
            (std::vector<std::string>{"people/b:1", "people/c:1", "people/a:1"}));

  std::unordered_map<std::string, std::string> keys = snapshot_->GetAllDataKeys();
  ASSERT_EQ(keys.size(), 4u);
  // The sync has filled in the UID of these rows. A key missing from the map would read as empty
  // text here and fail the comparison.
  for (const SnapshotContact& row : contacts)
    EXPECT_EQ(keys[row.UniqueIndexed()], std::to_string(row.UID));
}

TEST_F(DBUserContactSnapshotTest, PageBelowOneKeepsTheCount) {
  std::vector<SnapshotContact> contacts = {SnapContact("people/a", "1")};
  ASSERT_EQ(snapshot_->SaveContactToSnapshot(contacts), 1);
  fixtures::SysLogCapture log;
  // Page 0 makes the read of the rows fail, but only after the page count is known. The group
  // matches no contact, and a filter without matches counts as 1 page.
  CataloguePage<SnapshotContact> page = snapshot_->GetContacts("g\"", "k'", 0);
  EXPECT_TRUE(page.Rows.empty());
  EXPECT_EQ(page.TotalPages, 1) << "the count made before the failure";
  EXPECT_NE(log.Text().find("trace|GetContacts: lableid = g\" / keyword = k'\n"), std::string::npos)
      << log.Text();
}

// On a closed file the writes return -1 and the reads return empty results or 0, without throwing.
TEST_F(DBUserContactSnapshotTest, ClosedFileAnswersDefaults) {
  ASSERT_TRUE(snapshot_->CloseDB());
  fixtures::SysLogCapture log;
  std::vector<SnapshotContact> contacts = {SnapContact("people/a", "1")};
  EXPECT_EQ(snapshot_->SaveContactToSnapshot(contacts), -1);
  EXPECT_EQ(contacts[0].UID, 0);
  EXPECT_NE(log.Text().find("trace|SyncContacts: vector(Count=1)"), std::string::npos);
  EXPECT_EQ(snapshot_->SaveContactGroups({SnapGroup("contactGroups/a", "A")}), -1);
  EXPECT_NE(log.Text().find("trace|SaveContactGroups: vector(Count=1)"), std::string::npos);
  EXPECT_TRUE(snapshot_->GetContactGroups().empty());
  CataloguePage<SnapshotContact> page = snapshot_->GetContacts("g", std::nullopt, 1);
  EXPECT_TRUE(page.Rows.empty());
  // Here the count itself fails, so the total is 0, not the 1 of a page number below one.
  EXPECT_EQ(page.TotalPages, 0);
  EXPECT_NE(log.Text().find("trace|GetContacts: lableid = g / keyword = \n"), std::string::npos);
  EXPECT_EQ(snapshot_->GetRestoreContactCount(std::vector<OptionalText>{"g"}), 0);
  EXPECT_NE(log.Text().find("trace|GetRestoreContactCount: vector(Count=1)"), std::string::npos);
  // The calls so far report their failure in the log and leave LastErrorMsg empty. The two reads
  // below do leave a message there.
  EXPECT_EQ(snapshot_->LastErrorMsg(), "") << log.Text();

  // A second capture, so that error lines logged by the calls above cannot be taken for this
  // read's.
  fixtures::SysLogCapture quiet;
  RestoreSelection all;
  all.IsAll = true;
  EXPECT_TRUE(snapshot_->GetRestoreSnapshotContacts(all).empty());
  EXPECT_NE(snapshot_->LastErrorMsg(), "");
  EXPECT_EQ(quiet.Text().find("error|"), std::string::npos) << quiet.Text();

  // The file is already closed. TearDown closes it once more and expects true, so closing
  // repeatedly must succeed.
  snapshot_->CloseDB();
  EXPECT_TRUE(snapshot_->GetAllDataKeys().empty());
  EXPECT_NE(snapshot_->LastErrorMsg(), "");
}

}  // namespace
}  // namespace catalogue
