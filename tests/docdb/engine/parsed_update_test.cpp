// UPDATE commands parsed once per text: each run binds its own parameter values, only a whole
// fresh text is kept, failures are never kept, and the cache stays bounded under many texts and
// threads.
#include "docdb/engine/parsed_update_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine_test_helpers.h"

namespace docdb {
namespace parsed_update_test {

using fixtures::ExpectZolt;
using fixtures::MemorySettings;
using fixtures::Sql;
using fixtures::SqlValue;

BsonDocument Positional(const std::vector<BsonValue>& values) {
  BsonDocument parameters;
  for (size_t i = 0; i < values.size(); ++i)
    parameters.Set(std::to_string(i), values[i]);
  return parameters;
}

class ParsedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql(engine_, "INSERT INTO c:int VALUES {n:0, s:'a'}, {n:0, s:'a'}, {n:0, s:'a'}, {n:0, s:'a'}");
  }
  int32_t Update(const std::string& text, const std::vector<BsonValue>& values) {
    return Sql(engine_, text, Positional(values)).at(0).AsInt32();
  }
  BsonDocument Row(int id) {
    return SqlValue(engine_, "SELECT $ FROM c WHERE _id = " + std::to_string(id)).AsDocument();
  }
  static bool Kept(const std::string& text) {
    return ParsedUpdateCache::Shared().Find(text, BsonDocument()).has_value();
  }

  ZoltEngine engine_{MemorySettings()};
};

TEST_F(ParsedUpdateTest, EachRunOfOneTextBindsItsOwnValues) {
  const std::string text = "UPDATE c SET n = n + @0, s = @1 WHERE _id = @2";
  for (int round = 0; round < 2; ++round)
    for (int id = 1; id <= 4; ++id)
      EXPECT_EQ(
          Update(text, {BsonValue(id * 10), BsonValue("v" + std::to_string(id)), BsonValue(id)}),
          1);
  EXPECT_TRUE(Kept(text));
  for (int id = 1; id <= 4; ++id) {
    EXPECT_EQ(Row(id)["n"].AsInt32(), 2 * id * 10) << id;
    EXPECT_EQ(Row(id)["s"].AsString(), "v" + std::to_string(id)) << id;
  }
  // Without WHERE: every row, with the last run's value.
  const std::string all = "UPDATE c SET s = @0";
  EXPECT_EQ(Update(all, {BsonValue("first")}), 4);
  EXPECT_EQ(Update(all, {BsonValue("second")}), 4);
  for (int id = 1; id <= 4; ++id)
    EXPECT_EQ(Row(id)["s"].AsString(), "second") << id;
}

TEST_F(ParsedUpdateTest, OnlyAWholeFreshTextIsKept) {
  const std::string followed = "UPDATE c SET n = 7 WHERE _id = 1; SELECT 1";
  EXPECT_EQ(SqlValue(engine_, followed).AsInt32(), 1);
  EXPECT_FALSE(Kept(followed));

  // A tokenizer already read from holds more than this command.
  const std::string started = "UPDATE c SET n = 8 WHERE _id = 2";
  Tokenizer tokenizer(started);
  tokenizer.LookAhead();
  SqlParser parser(engine_, tokenizer);
  EXPECT_EQ(parser.Execute()->Read(), true);
  EXPECT_FALSE(Kept(started));
  EXPECT_EQ(Row(2)["n"].AsInt32(), 8);

  // A text that does not parse fails every time and is never kept.
  const std::string broken = "UPDATE c SET n = WHERE _id = 3";
  for (int i = 0; i < 2; ++i)
    ExpectZolt(203, [&] { Sql(engine_, broken); });
  EXPECT_FALSE(Kept(broken));

  // A text past the key bound runs as before but is not kept.
  std::string padded = "UPDATE c SET n = 9 WHERE _id = 4";
  padded.append(ParsedUpdateCache::kMaxKeyLength, ' ');
  EXPECT_EQ(SqlValue(engine_, padded).AsInt32(), 1);
  EXPECT_FALSE(Kept(padded));
  EXPECT_EQ(Row(4)["n"].AsInt32(), 9);
}

TEST_F(ParsedUpdateTest, ManyTextsAndThreadsKeepTheCacheBounded) {
  constexpr int kThreads = 4;
  constexpr int kTexts = static_cast<int>(ParsedUpdateCache::kCapacity);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread updates its own row.
      for (int i = 0; i < kTexts; ++i) {
        // Neighbouring threads share half their texts; all of them exceed the capacity.
        const std::string text =
            "UPDATE c SET n = @0 + " + std::to_string(i + t * kTexts / 2) + " WHERE _id = @1";
        Sql(engine_, text, Positional({BsonValue(i), BsonValue(t + 1)}));
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_LE(ParsedUpdateCache::Shared().Size(), ParsedUpdateCache::kCapacity);
  for (int t = 0; t < kThreads; ++t) {
    const int i = kTexts - 1;
    EXPECT_EQ(Row(t + 1)["n"].AsInt32(), i + i + t * kTexts / 2) << t;
  }
}

}  // namespace parsed_update_test
}  // namespace docdb
