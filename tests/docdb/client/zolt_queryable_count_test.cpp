// The typed Count in shared mode while another connection appends: inside one transaction every
// count equals the rows the same query lists, whether the index answers it or a filter remains,
// and counts outside one never go back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "docdb/client/zolt_database.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

constexpr int kCountedAppends = 300;

// Both connections call this with the same folder and so open the same file.
EngineSettings CountedFile(const test_support::TempFolder& folder) {
  EngineSettings settings;
  settings.Filename = (folder.Path() / "shared.db9").string();
  return settings;
}

// k runs through 0 to 4 and has an index, while n is the row's number and has none, so predicates
// on n leave a filter to run.
BsonDocument CountedRow(int i) {
  BsonDocument row;
  row.Set("k", BsonValue(i % 5));
  row.Set("n", BsonValue(i));
  return row;
}

// The two threads share the file and one flag; each works through its own database object. The
// listed rows are the yardstick, so no count has to be known while the writer is still adding.
TEST(ZoltQueryableCountTest, CountsAsTheListedRowsWhileAnotherConnectionAppends) {
  test_support::TempFolder folder;
  ZoltDatabase reader(CountedFile(folder), ConnectionType::Shared);
  ZoltCollection<BsonDocument> rows = reader.GetCollection<BsonDocument>("rows", BsonAutoId::Int32);
  BsonDocument first = CountedRow(0);
  // The first row and the index are in place before the writer starts, so the indexed cases have
  // their index from the first round.
  rows.Insert(first);
  rows.EnsureIndex("k", BsonExpression::Create("$.k"), false);

  struct Case {
    const char* predicate;  // empty: none
    std::vector<BsonValue> parameters;
    int32_t skip;
    int32_t limit;
  };
  // The rows mix no predicate, the id, the indexed k and the plain n with skips and limits. With
  // all 301 rows in, "_id > 40" matches ids 41 to 301, which is 261 rows, and the skip of 3 leaves
  // 258.
  const std::vector<Case> cases = {
      {"", {}, 0, INT32_MAX},
      {"", {}, 7, 20},
      {"_id <= @0", {BsonValue(90)}, 0, INT32_MAX},
      {"_id > @0", {BsonValue(40)}, 3, INT32_MAX},
      {"k = @0", {BsonValue(2)}, 0, INT32_MAX},
      {"k >= @0", {BsonValue(3)}, 5, 11},
      {"k = @0 OR k = @1", {BsonValue(1), BsonValue(4)}, 0, INT32_MAX},
      {"n > @0", {BsonValue(100)}, 0, INT32_MAX},
  };
  // Builds a new query on each call, because the builder methods change the object they are called
  // on; Count and ToList thus start from equal but separate queries.
  auto query = [&](const Case& c) {
    ZoltQueryable<BsonDocument> q = rows.Query();
    if (*c.predicate != '\0')
      q.Where(c.predicate, c.parameters);
    q.Skip(c.skip).Limit(c.limit);
    return q;
  };

  std::atomic<bool> done = false;
  std::thread writer([&] {
    ZoltDatabase other(CountedFile(folder), ConnectionType::Shared);
    ZoltCollection<BsonDocument> appended =
        other.GetCollection<BsonDocument>("rows", BsonAutoId::Int32);
    for (int i = 1; i <= kCountedAppends; ++i) {
      BsonDocument row = CountedRow(i);
      appended.Insert(row);
    }
    done = true;
  });
  int32_t last = 0;
  bool finished = false;
  while (!finished) {
    // The flag is read before the round. Read after it, the loop could end although the last rows
    // arrived midway and no round had seen them all.
    finished = done;  // one more round after the last append
    // The transaction keeps the other connection's appends out between a count and its listing;
    // without it a row could arrive between the two and make them differ.
    ASSERT_TRUE(reader.BeginTrans());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.predicate) + " skip " + std::to_string(c.skip));
      EXPECT_EQ(query(c).Count(), static_cast<int32_t>(query(c).ToList().size()));
    }
    ASSERT_TRUE(reader.Commit());
    // Taken outside a transaction, so it may grow from round to round, but rows are only added and
    // it must never fall.
    const int32_t count = rows.Count();
    EXPECT_GE(count, last);
    last = count;
  }
  // After the join all appends are done: 300 and the first row make 301.
  writer.join();
  EXPECT_EQ(rows.Count(), kCountedAppends + 1);
}

}  // namespace
}  // namespace docdb
