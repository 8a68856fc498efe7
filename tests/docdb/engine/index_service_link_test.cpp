// Where AddNode links a node: a key beyond the last goes in before the tail through the tail's
// Prev links, any other key where a walk from the head finds its place. Both must leave every
// level sorted, with Prev links that mirror the Next links, and Find must reach every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "docdb/document/zolt_exception.h"
#include "docdb/engine/index_service.h"
#include "docdb/engine/transaction_service.h"
#include "engine_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::FileSettings;

constexpr uint32_t kLinkWalkLimit = 1u << 20;

void InWriteSnapshot(ZoltEngine& engine, const std::function<void(Snapshot&)>& work) {
  engine.BeginTrans();
  std::shared_ptr<TransactionService> transaction = engine.Monitor().GetThreadTransaction();
  std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(LockMode::Write, "c", true);
  work(*snapshot);
  engine.Commit();
}

// Walks every level forwards, checking order and the Prev links; returns level 0's keys.
std::vector<BsonValue> CheckLevels(IndexService& indexer, const CollectionIndex& index,
                                   const Collation& collation) {
  std::vector<BsonValue> keys;
  for (int level = IndexService::kMaxLevels - 1; level >= 0; --level) {
    IndexNode previous = *indexer.GetNode(index.Head);
    PageAddress next = previous.Next(level);
    while (!next.IsEmpty() && next != index.Tail) {
      IndexNode node = *indexer.GetNode(next);
      EXPECT_EQ(node.Prev(level), previous.Position()) << "level " << level;
      if (previous.Position() != index.Head) {
        EXPECT_LE(previous.Key().CompareTo(node.Key(), collation), 0) << "level " << level;
      }
      if (level == 0)
        keys.push_back(node.Key());
      previous = node;
      next = node.Next(level);
    }
    IndexNode tail = *indexer.GetNode(index.Tail);
    if (!next.IsEmpty() || previous.Position() != index.Head) {
      EXPECT_EQ(tail.Prev(level), previous.Position()) << "level " << level;
    }
  }
  return keys;
}

struct LinkCase {
  const char* name;
  std::vector<BsonValue> keys;
};

std::vector<BsonValue> Ints(std::vector<int> values) {
  std::vector<BsonValue> keys;
  for (int value : values)
    keys.emplace_back(value);
  return keys;
}

std::vector<BsonValue> Texts(std::vector<std::string> values) {
  std::vector<BsonValue> keys;
  for (std::string& value : values)
    keys.emplace_back(std::move(value));
  return keys;
}

// Keys in random order, long enough that the nodes fill some dozens of index pages: a walk then
// steps across pages on every level, through the pages it found ahead.
std::vector<BsonValue> ShuffledTextsAcrossPages() {
  std::vector<std::string> values;
  for (int i = 0; i < 3000; ++i)
    values.push_back("key-" + std::to_string(i * 7919 % 3001) + std::string(40, 'x'));
  std::shuffle(values.begin(), values.end(), std::mt19937(5));
  return Texts(values);
}

TEST(IndexServiceLinkTest, EveryLevelStaysSortedAndLinkedBothWays) {
  std::vector<int> ascending(60);
  for (int i = 0; i < 60; ++i)
    ascending[i] = i;
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<LinkCase> cases = {
      {"ascending", Ints(ascending)},
      {"descending", Ints(descending)},
      {"equal keys", Ints({5, 5, 5, 5, 5, 5, 5})},
      {"ascending with a step back", Ints({1, 2, 3, 10, 11, 4, 12, 12, 0, 13})},
      {"texts ignoring case", Texts({"a", "B", "c", "b", "A", "D", "d", "e"})},
      {"mixed kinds",
       {BsonValue(3), BsonValue("x"), BsonValue(1), BsonValue("a"), BsonValue(int64_t{2}),
        BsonValue(2.5), BsonValue("z")}},
      {"shuffled texts across pages", ShuffledTextsAcrossPages()},
  };
  for (const LinkCase& test : cases) {
    SCOPED_TRACE(test.name);
    test_support::TempFolder folder;
    ZoltEngine engine(FileSettings(folder.Path() / "d.db9"));
    engine.EnsureIndex("c", "k", BsonExpression::Create("$.k"), false);
    InWriteSnapshot(engine, [&](Snapshot& snapshot) {
      const Collation& collation = Collation::Default();
      CollectionIndex& index = *snapshot.GetCollectionPage()->GetCollectionIndex("k");
      IndexService indexer(snapshot, collation, kLinkWalkLimit);
      for (size_t i = 0; i < test.keys.size(); ++i) {
        // Levels 1-4 in turn, so that the upper levels hold nodes too.
        indexer.AddNode(index, test.keys[i], PageAddress(), static_cast<uint8_t>(1 + i % 4),
                        std::nullopt);
      }
      std::vector<BsonValue> expected = test.keys;
      std::stable_sort(
          expected.begin(), expected.end(),
          [&](const BsonValue& a, const BsonValue& b) { return a.CompareTo(b, collation) < 0; });
      std::vector<BsonValue> found = CheckLevels(indexer, index, collation);
      ASSERT_EQ(found.size(), expected.size());
      for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].CompareTo(expected[i], collation), 0) << "position " << i;
      for (const BsonValue& key : test.keys) {
        std::optional<IndexNode> node = indexer.Find(index, key, false, 1);
        ASSERT_TRUE(node.has_value()) << key.ToString();
        EXPECT_EQ(node->Key().CompareTo(key, collation), 0);
      }
      snapshot.GetCollectionPage()->IsDirty = true;
    });
  }
}

TEST(IndexServiceLinkTest, UniqueIndexRefusesADuplicateAtTheEndAndInside) {
  test_support::TempFolder folder;
  ZoltEngine engine(FileSettings(folder.Path() / "d.db9"));
  engine.EnsureIndex("c", "k", BsonExpression::Create("$.k"), true);
  InWriteSnapshot(engine, [&](Snapshot& snapshot) {
    CollectionIndex& index = *snapshot.GetCollectionPage()->GetCollectionIndex("k");
    IndexService indexer(snapshot, Collation::Default(), kLinkWalkLimit);
    for (BsonValue key : {BsonValue(1), BsonValue(2), BsonValue(3), BsonValue("A")})
      indexer.AddNode(index, key, PageAddress(), 2, std::nullopt);
    // The last key, the last ignoring case, one inside, the first.
    for (BsonValue duplicate : {BsonValue("A"), BsonValue("a"), BsonValue(2), BsonValue(1)}) {
      try {
        indexer.AddNode(index, duplicate, PageAddress(), 1, std::nullopt);
        ADD_FAILURE() << "no error for " << duplicate.ToString();
      } catch (const ZoltException& error) {
        EXPECT_EQ(error.ErrorCode(), ZoltException::INDEX_DUPLICATE_KEY) << duplicate.ToString();
      }
    }
    snapshot.GetCollectionPage()->IsDirty = true;
  });
}

}  // namespace
}  // namespace docdb
