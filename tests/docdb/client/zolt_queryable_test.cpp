// Fluent queries over a real engine file: the catalogue's paged list (count first, then one page
// at a time), ordering both ways, Count and Exists under where-predicates, projections to values
// and documents, and the builders' refusals. The recording engine shows that counting and paging
// are each one engine query that filters, orders and pages inside the engine, and the counting
// record factory shows that a count materialises no record.
#include "docdb/client/zolt_queryable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "docdb/document/platform_errors.h"
#include "typed_collection_fixture.h"

namespace docdb {
namespace {

using namespace typed_test;

class ZoltQueryableTest : public TypedCollectionFixture {
 protected:
  // Keeps the order of the records, so comparing ids checks the sorting too.
  static std::vector<int32_t> Ids(const std::vector<Account>& accounts) {
    std::vector<int32_t> ids;
    for (const Account& account : accounts)
      ids.push_back(account.UID);
    return ids;
  }
  // The age is captured by value, so one helper serves each bound used below.
  static auto AgeAtLeast(int32_t age) {
    return MakeSelector<Account>([=](X x) { return x[&Account::Age] >= age; });
  }
};

// As the catalogue lists: one ordered, filtered query per page, counted first and then paged.
TEST_F(ZoltQueryableTest, PagedListCountsFirstThenReadsOnePageAtATime) {
  InsertAccounts(40);  // ids 1 .. 40, Age = id - 1
  ZoltCollection<Account> accounts = Accounts();
  std::vector<int32_t> seen;
  for (int32_t page = 1; page <= 4; ++page) {
    SCOPED_TRACE(page);
    // Cleared for each page, so that entries 0 and 1 are this round's count and page.
    recorder->queries.clear();
    // The same query object is counted first and paged afterwards, so the count must leave nothing
    // behind that would alter the page.
    ZoltQueryable<Account> query = accounts.Query().Where(AgeAtLeast(3)).OrderByDescending("$._id");
    int32_t count = query.Count();
    ASSERT_EQ(count, 37);
    // Division rounded up: (37 + 14) / 15 is 51 / 15, which gives 3 pages.
    int32_t pages = (count + 14) / 15;
    ASSERT_EQ(pages, 3);
    std::vector<Account> rows = query.Skip((page - 1) * 15).Limit(15).ToList();
    // The pages hold 15, 15 and 7 rows, and page 4, past the end, is empty and not an error.
    EXPECT_EQ(rows.size(), page < pages ? 15u : page == pages ? 7u : 0u);
    for (int32_t id : Ids(rows))
      seen.push_back(id);
    ASSERT_EQ(recorder->queries.size(), 2u);  // the count, then the page
    // The count comes back as one value, and the page reads no more values than it returns, so
    // neither fetches all 37 rows.
    EXPECT_EQ(*recorder->queries[0].values, 1);
    EXPECT_EQ(*recorder->queries[1].values, static_cast<int>(rows.size()));
  }
  std::vector<int32_t> expected;
  // An age of at least 3 means an id of at least 4. The pages joined together must give 40 down to
  // 4, so a row that was repeated or skipped between pages would show.
  for (int32_t id = 40; id >= 4; --id)
    expected.push_back(id);
  EXPECT_EQ(seen, expected);
}

TEST_F(ZoltQueryableTest, CountAndPagingAreEachOneEngineQuery) {
  InsertAccounts(40);
  ZoltCollection<Account> accounts = Accounts();
  auto admins = MakeSelector<Account>([](X x) { return x[&Account::Level] == Role::Admin; });
  recorder->queries.clear();
  // Set to zero after the rows are in, so the figures below belong to the queries alone.
  made = 0;

  EXPECT_EQ(accounts.Query().Where(admins).Where(AgeAtLeast(10)).Count(), 6);  // 10, 15 .. 35
  ASSERT_EQ(recorder->queries.size(), 1u);
  // This reference is used only before the next query, because adding an entry can move the
  // recorded ones.
  const RecordingEngine::Seen& count = recorder->queries[0];
  EXPECT_EQ(count.collection, "Account");
  EXPECT_NE(count.select.find("COUNT("), std::string::npos) << count.select;
  // Each Where call stays a predicate of its own. Both name their parameter @p0, yet the count of
  // 6 is right, so each keeps its own value.
  EXPECT_EQ(count.where, (std::vector<std::string>{"($.Level=@p0)", "($.Age>=@p0)"}));
  EXPECT_EQ(*count.values, 1);  // the engine counted; no row came back
  EXPECT_EQ(made, 0);           // and no record was made

  // The selector is turned into an expression first, so this goes through the overload that takes
  // expressions.
  EXPECT_TRUE(accounts.Exists(mapper.GetExpression(admins)));
  ASSERT_EQ(recorder->queries.size(), 2u);
  EXPECT_NE(recorder->queries[1].select.find("ANY("), std::string::npos);
  EXPECT_EQ(*recorder->queries[1].values, 1);
  EXPECT_EQ(made, 0);

  std::vector<Account> page =
      accounts.Query().Where(admins).OrderBy("$.Age", Query::Descending).Skip(2).Limit(3).ToList();
  // In descending order the Admins have the ages 35, 30, 25, 20, 15 and so on. Skipping two and
  // taking three leaves 25, 20 and 15, whose ids are one higher.
  EXPECT_EQ(Ids(page), (std::vector<int32_t>{26, 21, 16}));
  ASSERT_EQ(recorder->queries.size(), 3u);
  const RecordingEngine::Seen& paged = recorder->queries[2];
  EXPECT_EQ(paged.select, "$");
  EXPECT_EQ(paged.order_by, "$.Age");
  EXPECT_EQ(paged.order, -1);
  EXPECT_EQ(paged.offset, 2);
  EXPECT_EQ(paged.limit, 3);
  EXPECT_EQ(*paged.values, 3);
  // The count stood at 0 until here, so one record was made for each row of the page and none for
  // the rows skipped.
  EXPECT_EQ(made, 3);
}

TEST_F(ZoltQueryableTest, OrderingAscendingAndDescending) {
  // The records come back with their ids and in ascending order of age, so they serve as the
  // expected result themselves.
  std::vector<Account> inserted = InsertAccounts(30);
  ZoltCollection<Account> accounts = Accounts();
  auto age = MakeSelector<Account>([](X x) { return x[&Account::Age]; });

  std::vector<Account> up = accounts.Query().OrderBy(age).ToList();
  std::vector<Account> down = accounts.Query().OrderByDescending(age).ToList();
  EXPECT_EQ(up, inserted);
  // All ages differ, so the descending list is the exact reverse of the ascending one.
  std::reverse(down.begin(), down.end());
  EXPECT_EQ(down, inserted);

  std::vector<Account> by_email = accounts.Query().OrderBy("$.Email").ToList();
  std::vector<Account> expected = inserted;
  std::sort(expected.begin(), expected.end(),
            [](const Account& a, const Account& b) { return a.Email < b.Email; });
  EXPECT_EQ(by_email, expected);
}

TEST_F(ZoltQueryableTest, CountAndExistsFollowTheWherePredicates) {
  ZoltCollection<Account> accounts = Accounts();
  EXPECT_EQ(accounts.Count(), 0);  // no collection yet
  EXPECT_FALSE(accounts.Query().Exists());
  EXPECT_EQ(accounts.Query().Where(AgeAtLeast(0)).Count(), 0);

  InsertAccounts(20);
  EXPECT_EQ(accounts.Count(), 20);
  EXPECT_EQ(accounts.Count(AgeAtLeast(15)), 5);
  // The highest age is 19, so a bound of 19 still finds one row and 20 finds none.
  EXPECT_TRUE(accounts.Exists(AgeAtLeast(19)));
  EXPECT_FALSE(accounts.Exists(AgeAtLeast(20)));
  EXPECT_EQ(
      accounts.Query().Where("Age < @0 AND Name = @1", {BsonValue(10), BsonValue("N2")}).Count(),
      2);  // 2 and 9; the file's collation ignores case
  EXPECT_EQ(accounts.Query().Where("Email = @e", BsonDocument{{"e", "a7@x.org"}}).Count(), 1);

  // Count and Exists put the select back, also when the engine fails.
  ZoltQueryable<Account> query = accounts.Query().Where(AgeAtLeast(3));
  // Keeps the pointer itself, so the checks below ask for the very same expression object and not
  // just an equal text.
  BsonExpressionPtr select = query.GetQuery().Select;
  EXPECT_EQ(query.Count(), 17);
  EXPECT_EQ(query.GetQuery().Select, select);
  // Makes the engine throw in the middle of Exists, at a moment when the select has been
  // exchanged; it has to be put back on that path too.
  recorder->fail_queries = true;
  EXPECT_THROW(query.Exists(), InvalidOperationException);
  EXPECT_EQ(query.GetQuery().Select, select);
  recorder->fail_queries = false;
  // The query still lists whole records after the failure: ages 3 to 19 are 17 rows.
  EXPECT_EQ(query.ToList().size(), 17u);
}

TEST_F(ZoltQueryableTest, SelectMapsToTheSelectorsType) {
  InsertAccounts(5);
  ZoltCollection<Account> accounts = Accounts();
  std::vector<std::string> emails =
      accounts.Query()
          .Where(AgeAtLeast(3))
          .Select(MakeSelector<Account>([](X x) { return x[&Account::Email]; }))
          .ToList();
  EXPECT_EQ(emails, (std::vector<std::string>{"a3@x.org", "a4@x.org"}));

  // The selector's result type becomes the element type of the query, so ToList gives integers and
  // no accounts.
  ZoltQueryable<int32_t> ages =
      accounts.Query().Select(MakeSelector<Account>([](X x) { return x[&Account::Age] + 100; }));
  EXPECT_EQ(ages.ToList(), (std::vector<int32_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(ages.Count(), 5);  // the projection shares the query

  std::vector<BsonDocument> documents =
      accounts.Query().Where(AgeAtLeast(4)).Select(BsonExpression::Create("{ a: $.Age }")).ToList();
  ASSERT_EQ(documents.size(), 1u);
  // An untyped expression gives documents with the names it chose, here "a" for the age.
  EXPECT_EQ(documents[0]["a"], BsonValue(4));

  // An age of 4 belongs to id 5; with no match, as on the next line, the result is empty and
  // nothing is thrown.
  EXPECT_EQ(accounts.Query().Where(AgeAtLeast(4)).FirstOrDefault()->UID, 5);
  EXPECT_EQ(accounts.Query().Where(AgeAtLeast(9)).FirstOrDefault(), std::nullopt);
  // A limit of 0 means no rows, not an absent limit.
  EXPECT_EQ(accounts.Query().Limit(0).ToList().size(), 0u);
}

TEST_F(ZoltQueryableTest, BuildersRefuseBadArgumentsAndChangeNothing) {
  ZoltCollection<Account> accounts = Accounts();
  ZoltQueryable<Account> ordered = accounts.Query();
  // The builder changes in place, so the returned reference can be dropped and this object carries
  // the order and the limit through the refusals below.
  ordered.OrderBy("$.Age").Limit(3);
  BsonExpressionPtr key = BsonExpression::Create("$.Name");
  auto grouped = std::make_shared<Query>();
  grouped->GroupBy = BsonExpression::Create("$.Name");
  // Built directly on a prepared query, which gives it a grouping before the first builder call.
  ZoltQueryable<Account> grouping(*recorder, mapper, "Account", grouped);
  struct Refusal {
    const char* what;
    std::function<void()> call;
    std::string parameter;
    std::string message;  // empty: the standard text of a missing argument
  };
  // The row "OrderBy 0 after an order" breaks two rules at once and must name the order, so the
  // value is checked before the existing order. The Include row puts a null after a valid path, so
  // the whole list has to be checked before anything is added.
  const std::vector<Refusal> refusals = {
      {"OrderBy null", [&] { accounts.Query().OrderBy(BsonExpressionPtr()); }, "keySelector", ""},
      {"OrderBy 0", [&] { accounts.Query().OrderBy(key, 0); }, "order",
       "Order must be Query.Ascending (1) or Query.Descending (-1)"},
      {"OrderBy 0 after an order", [&] { ordered.OrderBy(key, 0); }, "order",
       "Order must be Query.Ascending (1) or Query.Descending (-1)"},
      {"second OrderBy", [&] { ordered.OrderByDescending(key); }, "",
       "ORDER BY already defined in this query builder"},
      {"Skip", [&] { ordered.Skip(-1); }, "offset", "Offset can not be negative"},
      {"Offset", [&] { ordered.Offset(-5); }, "offset", "Offset can not be negative"},
      {"Limit", [&] { ordered.Limit(-1); }, "limit", "Limit can not be negative"},
      {"Include",
       [&] {
         ordered.Include({BsonExpression::Create("$.Name"), nullptr});
       },
       "paths", "Include path list can not contain null expression"},
      {"Where", [&] { ordered.Where(BsonExpressionPtr()); }, "predicate", ""},
      {"Select", [&] { ordered.Select(BsonExpressionPtr()); }, "selector", ""},
      {"typed Select while grouping",
       [&] { grouping.Select(MakeSelector<Account>([](X x) { return x[&Account::Age]; })); }, "",
       "Use Select(BsonExpression selector) when using GroupBy query"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    try {
      refusal.call();
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.ParamName(), refusal.parameter);
      // Rows with no message of their own are checked by parameter name alone.
      if (!refusal.message.empty()) {
        EXPECT_EQ(std::string(e.what()), refusal.message);
      }
    }
  }
  // After all the refusals the builder must still hold exactly what the two accepted calls gave
  // it. An offset or a path kept from a refused call would show here.
  const Query& query = ordered.GetQuery();
  EXPECT_EQ(query.OrderBy->Source(), "$.Age");
  EXPECT_EQ(query.Order, 1);
  EXPECT_EQ(query.Limit, 3);
  EXPECT_EQ(query.Offset, 0);
  EXPECT_TRUE(query.Includes.empty());
  EXPECT_TRUE(query.Where.empty());
  EXPECT_EQ(query.Select->Source(), "$");
  // The typed select was refused because of the grouping, so the query given to the builder still
  // selects the whole document.
  EXPECT_EQ(grouped->Select->Source(), "$");
}

}  // namespace
}  // namespace docdb
