// Typed collections over a real engine file: records survive a round trip and a reopen, empty
// auto-ids are assigned and written back alone and in bulk, upserts tell inserts from
// replacements, predicates with hostile values match them literally, indexes made from selectors
// carry the conventional name, and refusals name their parameter.
#include "docdb/client/zolt_collection.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "typed_collection_fixture.h"

namespace docdb {
namespace {

using namespace typed_test;

// The empty class gives these tests their own suite name. The test framework builds a new fixture
// for each test, so ids start at 1 again every time.
class ZoltCollectionTest : public TypedCollectionFixture {};

// Writes through one collection, closes and reopens the file, then reads through a second, so the
// later checks depend on what reached the file and not on state held in memory.
TEST_F(ZoltCollectionTest, RecordsRoundTripThroughTheFile) {
  Account ann{0, "ann@x.org", "Ann", 31, Role::Admin};
  {
    // The inner block ends the collection's life before Open destroys the recorder it was built
    // on.
    ZoltCollection<Account> accounts = Accounts();
    EXPECT_EQ(accounts.Name(), "Account");
    EXPECT_EQ(accounts.AutoId(), BsonAutoId::Int32);
    // The new id comes back twice: as the returned value and in the record's own member.
    EXPECT_EQ(accounts.Insert(ann), BsonValue(1));
    EXPECT_EQ(ann.UID, 1);
    Account bob{0, "bob@x.org", "Bob", 25};
    EXPECT_EQ(accounts.Insert(bob), BsonValue(2));

    // The record already carries id 1 from the insert, and Update finds the stored row by it.
    ann.Name = "Ann B";
    EXPECT_TRUE(accounts.Update(ann));
    Account ghost{99, "ghost@x.org", "Ghost", 1};
    EXPECT_FALSE(accounts.Update(ghost));  // nothing stored under 99, and nothing added
    EXPECT_TRUE(accounts.Delete(BsonValue(2)));
    // The first delete removed the row, so the same id now reports that nothing was deleted.
    EXPECT_FALSE(accounts.Delete(BsonValue(2)));
  }
  Open();
  ZoltCollection<Account> accounts = Accounts();
  // An empty optional never equals a record, so this checks in one step that the row exists and
  // that all its members match, the changed name included.
  EXPECT_EQ(accounts.FindById(BsonValue(1)), ann);
  EXPECT_EQ(accounts.FindById(BsonValue(2)), std::nullopt);
  EXPECT_EQ(accounts.FindById(BsonValue(99)), std::nullopt);
  EXPECT_EQ(accounts.FindOne(FieldIs(&Account::Email, std::string("ann@x.org"))), ann);
  std::vector<Account> all;
  // The records are copied out as the loop runs, and the comparison then also shows that neither
  // the deleted row nor the ghost is in the file.
  for (Account& account : accounts.FindAll())
    all.push_back(account);
  EXPECT_EQ(all, std::vector<Account>{ann});
}

// The kind of auto-id follows from the type of the id member when that member is marked for it,
// and the kind passed to the constructor counts only when it is not.
TEST_F(ZoltCollectionTest, TheIdMemberDecidesWhatCountsAsAnEmptyId) {
  ZoltCollection<Account> accounts = Accounts();
  Account given{5, "g@x.org", "G", 1};
  EXPECT_EQ(accounts.Insert(given), BsonValue(5));
  EXPECT_EQ(given.UID, 5);
  Account next{0, "n@x.org", "N", 1};
  EXPECT_EQ(accounts.Insert(next), BsonValue(6));  // the sequence continues after a given id

  ZoltCollection<Entry> entries(*recorder, mapper);
  EXPECT_EQ(entries.AutoId(), BsonAutoId::Int64);
  Entry entry{0, "/a"};
  EXPECT_EQ(entries.Insert(entry), BsonValue(int64_t{1}));
  EXPECT_EQ(entry.UID, 1);

  // Int32 is asked for, but the Guid member is marked as auto-id and wins.
  ZoltCollection<Ticket> tickets(*recorder, mapper, std::nullopt, BsonAutoId::Int32);
  EXPECT_EQ(tickets.AutoId(), BsonAutoId::Guid);
  Ticket ticket{Guid::Empty(), "t"};
  BsonValue id = tickets.Insert(ticket);
  ASSERT_TRUE(id.IsGuid());
  EXPECT_NE(ticket.UID, Guid::Empty());
  // The returned id and the one written into the ticket must be the same Guid, not two generated
  // separately.
  EXPECT_EQ(id.AsGuid(), ticket.UID);

  // Without the auto-id mark, 0 is an id like any other: stored, and a second 0 collides.
  ZoltCollection<Fixed> fixed(*recorder, mapper, std::string("fixed_rows"), BsonAutoId::Int64);
  // The key has no auto-id mark, so here the kind given to the constructor stands, although the
  // member itself is 32 bits wide.
  EXPECT_EQ(fixed.AutoId(), BsonAutoId::Int64);
  Fixed zero{0, "zero"};
  EXPECT_EQ(fixed.Insert(zero), BsonValue(0));
  EXPECT_EQ(fixed.FindById(BsonValue(0))->Name, "zero");
  // The second insert has to throw: FAIL ends the test if it does not, and an exception of another
  // type fails it too.
  try {
    fixed.Insert(zero);
    FAIL() << "a second id 0 was stored";
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 110);
  }
  // The refused insert left no second row behind.
  EXPECT_EQ(fixed.Count(), 1);
}

// One given id in the middle of a batch moves the sequence. Records 0 to 9 get ids 1 to 10, record
// 10 keeps 500, and records 11 to 39 get 501 to 529.
TEST_F(ZoltCollectionTest, BulkInsertWritesEveryAssignedIdBack) {
  std::vector<Account> accounts(40);
  for (int i = 0; i < 40; ++i)
    accounts[i] = {0, "b" + std::to_string(i) + "@x.org", "B", i};
  accounts[10].UID = 500;  // kept, and the later ones follow it
  ZoltCollection<Account> collection = Accounts();
  EXPECT_EQ(collection.InsertBulk(accounts), 40);
  std::set<int32_t> ids;
  for (const Account& account : accounts) {
    // A set drops repeats, so two records with the same id would leave it with fewer than 40
    // entries.
    ids.insert(account.UID);
    // Looks the row up by the id that was written back, so an id given to the wrong record would
    // show as a mismatch.
    EXPECT_EQ(collection.FindById(BsonValue(account.UID)), account);
  }
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(accounts[0].UID, 1);
  EXPECT_EQ(accounts[10].UID, 500);
  EXPECT_EQ(accounts[11].UID, 501);
  EXPECT_EQ(collection.Count(), 40);
}

// For one record, true means inserted and false means replaced; for a batch, the result counts
// only the inserted ones.
TEST_F(ZoltCollectionTest, UpsertTellsInsertsFromReplacements) {
  ZoltCollection<Account> accounts = Accounts();
  Account ann{0, "ann@x.org", "Ann", 31};
  // An id of 0 counts as empty, so this is an insert and the record gets id 1.
  EXPECT_TRUE(accounts.Upsert(ann));
  EXPECT_EQ(ann.UID, 1);
  ann.Age = 32;
  // The id is now 1 and a row with it exists, so the same call replaces that row and adds nothing.
  EXPECT_FALSE(accounts.Upsert(ann));
  EXPECT_EQ(accounts.FindById(BsonValue(1))->Age, 32);

  // Three cases in one batch: id 1 exists and is replaced, id 0 is empty and becomes 2, and id 7
  // is given but new. Two of them are inserts, hence the expected 2, and the collection ends with
  // 3 rows.
  std::vector<Account> batch{ann, {0, "cid@x.org", "Cid", 40}, {7, "dan@x.org", "Dan", 50}};
  // The batch holds a copy of ann, so the new name is set there and ann itself stays as it was.
  batch[0].Name = "Ann C";
  EXPECT_EQ(accounts.Upsert(batch), 2);
  EXPECT_EQ(batch[1].UID, 2);
  EXPECT_EQ(batch[2].UID, 7);
  EXPECT_EQ(accounts.Count(), 3);
  for (const Account& account : batch)
    EXPECT_EQ(accounts.FindById(BsonValue(account.UID)), account);
}

// The steps build on each other, so the numbers depend on their order: 20 rows lose 5, 15 remain
// with 5 of them renamed, then 3 Admins go and the last 12 are removed.
TEST_F(ZoltCollectionTest, DeleteAndUpdateByPredicate) {
  InsertAccounts(20);  // Age 0 .. 19
  ZoltCollection<Account> accounts = Accounts();
  EXPECT_EQ(accounts.DeleteMany(MakeSelector<Account>([](X x) { return x[&Account::Age] < 5; })),
            5);
  EXPECT_EQ(accounts.Count(), 15);
  EXPECT_FALSE(accounts.Exists(FieldIs(&Account::Age, 3)));

  // The transform names only Name, and the lookups by Age that follow still succeed, so the other
  // fields are kept. The predicate matches ages 15 to 19, which is 5 rows.
  EXPECT_EQ(accounts.UpdateMany(BsonExpression::Create("{ Name: UPPER(Name) }"),
                                BsonExpression::Create("Age >= @0", std::vector<BsonValue>{15})),
            5);
  // Age 15 was stored with the name "n1", as 15 mod 7 is 1, and is now in upper case.
  EXPECT_EQ(accounts.FindOne(FieldIs(&Account::Age, 15))->Name, "N1");
  EXPECT_EQ(accounts.FindOne(FieldIs(&Account::Age, 8))->Name, "n1");  // not matched

  // The enum is stored as an integer, so the predicate compares with the number 90. The Admin of
  // age 0 went with the first delete, which leaves three.
  EXPECT_EQ(accounts.DeleteMany(Query::EQ("Level", BsonValue(static_cast<int32_t>(Role::Admin)))),
            3);  // 5, 10, 15
  EXPECT_EQ(accounts.DeleteAll(), 12);
  EXPECT_EQ(accounts.Count(), 0);
}

// Each text means something in the expression language or in similar ones. Read as a path,
// "$.Email" would equal the field in every row and match all 11, where exactly 1 is expected.
TEST_F(ZoltCollectionTest, HostileValuesInPredicatesMatchLiterally) {
  const std::vector<std::string> hostile = {
      "o'hara@x.org", "\"quoted\"@x.org", "$.Email",     "a; DELETE x",       "@0",
      "x' OR '1'='1", "') OR (1=1",       "{ $gt: '' }", "@p0 = @p0 OR true", "back\\slash"};
  ZoltCollection<Account> accounts = Accounts();
  for (const std::string& email : hostile) {
    Account account{0, email, "h", 1};
    accounts.Insert(account);
  }
  // A bystander row: a predicate that matched too much would find it as well and raise the counts
  // of 1 below.
  Account plain{0, "plain@x.org", "p", 1};
  accounts.Insert(plain);
  for (const std::string& email : hostile) {
    SCOPED_TRACE(email);
    // The same value goes in by three routes: a typed selector, a helper that builds an equality,
    // and a text with a numbered parameter.
    std::optional<Account> found = accounts.FindOne(FieldIs(&Account::Email, email));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Email, email);
    EXPECT_EQ(accounts.Count(Query::EQ("Email", BsonValue(email))), 1);
    EXPECT_EQ(accounts.Query().Where("Email = @0", std::vector<BsonValue>{email}).Count(), 1);
    // One more quote at the end makes a different value, so nothing may match.
    EXPECT_FALSE(accounts.Exists(FieldIs(&Account::Email, email + "'")));
  }
  EXPECT_EQ(accounts.DeleteMany(FieldIs(&Account::Email, std::string("x' OR '1'='1"))), 1);
  // There were 10 such rows and the plain one; a single row was deleted, so 10 are left, the size
  // of the list.
  EXPECT_EQ(accounts.Count(), static_cast<int32_t>(hostile.size()));
}

TEST_F(ZoltCollectionTest, IndexesFromSelectorsCarryTheConventionalName) {
  ZoltCollection<Account> accounts = Accounts();
  // The index covers the lowered text and not the field itself, so addresses that differ only in
  // case share one key.
  auto lower_email = MakeSelector<Account>([](X x) { return x[&Account::Email].ToLower(); });
  // True means that the index was created. The name is derived from the selector's expression, and
  // the next call proves it by finding that name taken.
  EXPECT_TRUE(accounts.EnsureIndex(lower_email, true));
  EXPECT_FALSE(accounts.EnsureIndex("LOWEREmail", lower_email, true));  // the same name exists
  EXPECT_FALSE(accounts.EnsureIndex(lower_email, true));

  Account ann{0, "Ann@X.org", "Ann", 1};
  accounts.Insert(ann);
  Account again{0, "ann@x.ORG", "Ann", 2};
  try {
    accounts.Insert(again);
    FAIL() << "the unique index let a second address in";
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 110);
  }
  EXPECT_EQ(again.UID, 0);  // nothing written back after a failed insert

  EXPECT_TRUE(accounts.EnsureIndex(BsonExpression::Create("$.Name")));
  // Dropping by name succeeds only if the index exists under it, so these two calls check the
  // derived names from the engine's side.
  EXPECT_TRUE(engine->DropIndex("Account", "LOWEREmail"));
  EXPECT_TRUE(engine->DropIndex("Account", "Name"));
  // The name keeps the words of the expression and drops signs and spaces: "LOWER($.Domain)"
  // becomes "LOWERDomain".
  EXPECT_EQ(collection_detail::IndexNameOf(*BsonExpression::Create("LOWER($.Domain)")),
            "LOWERDomain");
  EXPECT_EQ(collection_detail::IndexNameOf(*BsonExpression::Create("$.FileId + $.Version")),
            "FileIdVersion");
}

// The parameter each refusal names; "" for a refusal of the argument's kind.
TEST_F(ZoltCollectionTest, RefusalsNameTheirParameter) {
  ZoltCollection<Account> accounts = Accounts();
  // A valid predicate, so that where it is used the other argument is the only reason for the
  // refusal.
  BsonExpressionPtr any = BsonExpression::Create("Age > 1");
  struct Refusal {
    const char* what;
    std::function<void()> call;
    std::string parameter;
  };
  // The calls capture the locals by reference and run in the loop below, while those still exist.
  // Two rows pass two bad arguments and so fix the order of the checks: the transform is refused
  // before the predicate, and the name before the expression.
  const std::vector<Refusal> refusals = {
      {"FindById null", [&] { accounts.FindById(BsonValue::Null); }, "id"},
      {"Delete null", [&] { accounts.Delete(BsonValue::Null); }, "id"},
      {"Count", [&] { accounts.Count(BsonExpressionPtr()); }, "predicate"},
      {"Exists", [&] { accounts.Exists(nullptr); }, "predicate"},
      {"Find", [&] { accounts.Find(nullptr); }, "predicate"},
      {"FindOne", [&] { accounts.FindOne(nullptr); }, "predicate"},
      {"DeleteMany", [&] { accounts.DeleteMany(BsonExpressionPtr()); }, "predicate"},
      {"UpdateMany transform", [&] { accounts.UpdateMany(nullptr, nullptr); }, "transform"},
      {"UpdateMany predicate",
       [&] { accounts.UpdateMany(BsonExpression::Create("{ Age: 1 }"), nullptr); }, "predicate"},
      {"UpdateMany kind", [&] { accounts.UpdateMany(BsonExpression::Create("$.Age"), any); }, ""},
      {"EnsureIndex name", [&] { accounts.EnsureIndex("", nullptr); }, "name"},
      {"EnsureIndex expression", [&] { accounts.EnsureIndex("ix", nullptr); }, "expression"},
      {"EnsureIndex unnamed", [&] { accounts.EnsureIndex(BsonExpressionPtr()); }, "expression"},
      {"Find skip", [&] { accounts.Find(any, -1); }, "offset"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    try {
      refusal.call();
      // Records the failure and goes on, where FAIL would leave the test and skip the remaining
      // rows.
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.ParamName(), refusal.parameter) << e.what();
    }
  }
  // Only the text is checked here; that this call throws at all is already proved by its row in
  // the table.
  try {
    accounts.UpdateMany(BsonExpression::Create("$.Age"), any);
  } catch (const ArgumentException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Extend expression must return a document. Eg: "
              "`col.UpdateMany('{ Name: UPPER(Name) }', 'Age > 10')`");
  }
  // This must stand before the Count below, which is itself a query and would be recorded.
  EXPECT_TRUE(recorder->queries.empty());  // refused before the engine was asked
  EXPECT_EQ(accounts.Count(), 0);

  // The mapper has no entry for this type, and the constructor itself refuses it, so a missing
  // registration shows before the first read or write.
  struct Unregistered {};
  EXPECT_THROW(ZoltCollection<Unregistered>(*recorder, mapper), InvalidOperationException);
}

TEST_F(ZoltCollectionTest, DocumentCollectionsStoreDocumentsAsTheyAre) {
  // A plain document has no id member to take the kind from, so the kind given here decides.
  ZoltCollection<BsonDocument> rows(*recorder, mapper, std::string("rows"), BsonAutoId::Int32);
  BsonDocument first{{"Name", "a"}};
  EXPECT_EQ(rows.Insert(first), BsonValue(1));
  // The first document lacks an _id and gets 2, the next in the sequence; the second brings its
  // own 0 and keeps it. In a collection of accounts a 0 would have been replaced.
  std::vector<BsonDocument> more{BsonDocument{{"Name", "b"}}, BsonDocument{{"_id", 0}}};
  EXPECT_EQ(rows.InsertBulk(more), 2);
  // The new id is written into the caller's document as well, under _id.
  EXPECT_EQ(more[0]["_id"], BsonValue(2));
  EXPECT_EQ(more[1]["_id"], BsonValue(0));  // no id member, so 0 is not empty
  EXPECT_EQ(rows.FindById(BsonValue(2))->Get("Name"), BsonValue("b"));
  EXPECT_EQ(rows.Count(Query::EQ("Name", BsonValue("a"))), 1);
}

}  // namespace
}  // namespace docdb
