// Where AddNode links a node: a key beyond the last goes in before the tail through the tail's
// Prev links, any other key where a walk finds its place, from the head or from the node nearest
// before it that the file's shortcuts hold (the node's levels above the shortcut's found through
// the Prev links below them). All must leave every level sorted, with Prev links that mirror the
// Next links, and Find must reach every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/index_service.h"
#include "docdb/engine/index_shortcuts.h"
#include "docdb/engine/transaction_service.h"
#include "engine_test_helpers.h"
#include "index_levels_check.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

using fixtures::CheckLevels;
using fixtures::FileSettings;

constexpr uint32_t kLinkWalkLimit = 1u << 20;

// `work` in a write snapshot of a new file whose collection "c" has the index "k", under the
// default collation; a walk longer than `walk_limit` steps fails.
void WithIndex(bool unique,
               const std::function<void(Snapshot&, CollectionIndex&, IndexService&)>& work,
               uint32_t walk_limit = kLinkWalkLimit) {
  test_support::TempFolder folder;
  ZoltEngine engine(FileSettings(folder.Path() / "d.db9"));
  engine.EnsureIndex("c", "k", BsonExpression::Create("$.k"), unique);
  engine.BeginTrans();
  std::shared_ptr<TransactionService> transaction = engine.Monitor().GetThreadTransaction();
  std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(LockMode::Write, "c", true);
  CollectionIndex& index = *snapshot->GetCollectionPage()->GetCollectionIndex("k");
  IndexService indexer(*snapshot, Collation::Default(), walk_limit);
  work(*snapshot, index, indexer);
  snapshot->GetCollectionPage()->IsDirty = true;
  snapshot.reset();
  engine.Commit();
}

IndexShortcuts::IndexId ShortcutsId(Snapshot& snapshot, const CollectionIndex& index) {
  return {snapshot.GetCollectionPage()->PageID, index.Slot, index.Head};
}

struct LinkCase {
  const char* name;
  std::vector<BsonValue> keys;
  int table_level = 0;  // when above 0, the lowest level the file's shortcuts keep at the end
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

// Keys so long that the shortcuts outgrow their bytes and keep a higher level: walks that begin
// at a shortcut reach only that level, and nodes with more levels are linked above it.
std::vector<BsonValue> ShuffledLongTexts() {
  std::vector<std::string> values;
  for (int i = 0; i < 3000; ++i)
    values.push_back(std::to_string(i * 7919 % 3001) + std::string(900, 'y'));
  std::shuffle(values.begin(), values.end(), std::mt19937(6));
  return Texts(values);
}

// Keys linked at the end, which the shortcuts do not learn, then keys between them in random
// order: walks from the few known nodes cross long stretches the table lacks.
std::vector<BsonValue> EndThenBetween() {
  std::vector<int> between;
  for (int i = 0; i < 1500; ++i)
    between.push_back(2 * i + 1);
  std::shuffle(between.begin(), between.end(), std::mt19937(8));
  std::vector<BsonValue> keys;
  for (int i = 0; i < 1500; ++i)
    keys.emplace_back(2 * i);
  for (int key : between)
    keys.emplace_back(key);
  return keys;
}

// A few keys over and over in random order: each goes after the equal keys linked before it.
std::vector<BsonValue> ShuffledFewKeys() {
  std::vector<BsonValue> keys;
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i)
    keys.emplace_back(static_cast<int>(random() % 5));
  return keys;
}

// Label lists as a mailbox has them: most messages carry one of a few, so most keys are equal.
// Their texts differ in case too, which orders arrays' elements though the index ignores it.
std::vector<BsonValue> ShuffledLabelLists() {
  std::vector<BsonValue> keys;
  std::mt19937 random(12);
  for (int i = 0; i < 2000; ++i) {
    BsonArray labels;
    for (uint32_t label = 0, count = random() % 3; label < count; ++label) {
      labels.Add(BsonValue(std::string(random() % 2 == 0 ? "Label_" : "label_") +
                           std::to_string(random() % 4)));
    }
    keys.emplace_back(labels);
  }
  return keys;
}

// Links the keys, each with the levels `levels` gives for its turn and a data block that tells
// that turn; checks every level and that equal keys lie in the order they were linked.
void LinkAndCheck(IndexService& indexer, CollectionIndex& index, const std::vector<BsonValue>& keys,
                  const std::function<uint8_t(size_t)>& levels) {
  const Collation& collation = indexer.GetCollation();
  for (size_t i = 0; i < keys.size(); ++i) {
    indexer.AddNode(index, keys[i], PageAddress(static_cast<uint32_t>(i + 1), 0), levels(i),
                    std::nullopt);
  }
  std::vector<size_t> expected(keys.size());
  for (size_t i = 0; i < expected.size(); ++i)
    expected[i] = i;
  std::stable_sort(expected.begin(), expected.end(),
                   [&](size_t a, size_t b) { return keys[a].CompareTo(keys[b], collation) < 0; });
  std::vector<IndexNode> found = CheckLevels(indexer, index, collation);
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i)
    ASSERT_EQ(found[i].DataBlock().PageID, expected[i] + 1) << "position " << i;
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
      {"shuffled long texts", ShuffledLongTexts(), 1},
      {"a few keys shuffled", ShuffledFewKeys()},
      {"at the end, then between", EndThenBetween()},
      {"label lists", ShuffledLabelLists()},
  };
  for (const LinkCase& test : cases) {
    SCOPED_TRACE(test.name);
    WithIndex(false, [&](Snapshot& snapshot, CollectionIndex& index, IndexService& indexer) {
      const Collation& collation = indexer.GetCollation();
      // Levels 1-4 in turn, so that the upper levels hold nodes too.
      LinkAndCheck(indexer, index, test.keys,
                   [](size_t turn) { return static_cast<uint8_t>(1 + turn % 4); });
      if (test.table_level > 0) {
        const IndexShortcuts::IndexId id = ShortcutsId(snapshot, index);
        EXPECT_GE(snapshot.Disk().Shortcuts().Find(id, test.keys[0], 1, collation).Level,
                  test.table_level);
      }
      for (const BsonValue& key : test.keys) {
        std::optional<IndexNode> node = indexer.Find(index, key, false, 1);
        ASSERT_TRUE(node.has_value()) << key.ToString();
        EXPECT_EQ(node->Key().CompareTo(key, collation), 0);
      }
    });
  }
}

// Links the keys in their order, with levels 1-4 in turn.
void LinkInTurns(IndexService& indexer, CollectionIndex& index,
                 const std::vector<BsonValue>& keys) {
  for (size_t i = 0; i < keys.size(); ++i)
    indexer.AddNode(index, keys[i], PageAddress(), static_cast<uint8_t>(1 + i % 4), std::nullopt);
}

// Links 0, 2, ... 1998 in a random order, with levels 1-4 in turn.
void LinkShuffledEvens(IndexService& indexer, CollectionIndex& index, uint32_t seed) {
  std::vector<int> numbers(1000);
  for (int i = 0; i < 1000; ++i)
    numbers[i] = 2 * i;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
  LinkInTurns(indexer, index, Ints(numbers));
}

TEST(IndexServiceLinkTest, LinkedNodesJoinTheShortcuts) {
  // No look-up teaches the table here: what it holds, the inserts taught it. Most keys' nearest
  // known node before them is then the key just below.
  WithIndex(false, [&](Snapshot& snapshot, CollectionIndex& index, IndexService& indexer) {
    const Collation& collation = indexer.GetCollation();
    LinkShuffledEvens(indexer, index, 4);
    const IndexShortcuts::IndexId id = ShortcutsId(snapshot, index);
    int nearest = 0;
    for (int i = 0; i < 1000; ++i) {
      IndexShortcuts::Hint hint =
          snapshot.Disk().Shortcuts().Find(id, BsonValue(2 * i + 1), 1, collation);
      if (hint.Start != nullptr && hint.Start->Key.CompareTo(BsonValue(2 * i), collation) == 0)
        ++nearest;
    }
    EXPECT_GT(nearest, 500);
  });
}

TEST(IndexServiceLinkTest, WalksStayShortWhereTheTableLacksTheKeys) {
  // Each walk fails past 200 steps: stepping through a stretch of equal keys or of keys the table
  // lacks one node after another would go on for hundreds.
  std::vector<BsonValue> evens;
  for (int i = 0; i < 1000; ++i)
    evens.emplace_back(2 * i);
  std::shuffle(evens.begin(), evens.end(), std::mt19937(9));
  std::vector<BsonValue> one_key_after = evens;
  one_key_after.insert(one_key_after.end(), 1000, BsonValue(501));
  std::vector<LinkCase> cases = {
      {"a new key over and over after many keys", one_key_after},
      {"a few keys shuffled", ShuffledFewKeys()},
      {"at the end, then between", EndThenBetween()},
  };
  for (const LinkCase& test : cases) {
    SCOPED_TRACE(test.name);
    WithIndex(
        false,
        [&](Snapshot&, CollectionIndex& index, IndexService& indexer) {
          std::mt19937 random(11);
          LinkAndCheck(indexer, index, test.keys, [&](size_t) {
            return IndexService::FlipBits(static_cast<int32_t>(random() & 0x7FFFFFFF));
          });
        },
        200);
  }
}

TEST(IndexServiceLinkTest, InsertsOfArraysLeaveTheShortcutsAlone) {
  // Comparing arrays whole in the table's search and merges would cost more than their walks
  // from the head: the table stays unmade until a look-up makes it.
  WithIndex(false, [&](Snapshot& snapshot, CollectionIndex& index, IndexService& indexer) {
    const Collation& collation = indexer.GetCollation();
    std::vector<BsonValue> keys = ShuffledLabelLists();
    LinkInTurns(indexer, index, keys);
    const IndexShortcuts::IndexId id = ShortcutsId(snapshot, index);
    EXPECT_EQ(snapshot.Disk().Shortcuts().Find(id, keys[0], 1, collation).Level, -1);
  });
}

TEST(IndexServiceLinkTest, AKeyLinkedOverAndOverTeachesTheShortcutsItsFirstNodeOnly) {
  // A table of a thousand keys, then a thousand nodes of one new key: the table needs that key's
  // first node only, and its copies must not fill with the others.
  WithIndex(false, [&](Snapshot& snapshot, CollectionIndex& index, IndexService& indexer) {
    const Collation& collation = indexer.GetCollation();
    LinkShuffledEvens(indexer, index, 9);
    LinkInTurns(indexer, index, std::vector<BsonValue>(1000, BsonValue(501)));
    const IndexShortcuts::IndexId id = ShortcutsId(snapshot, index);
    IndexShortcuts::Hint hint = snapshot.Disk().Shortcuts().Find(id, BsonValue(501), 1, collation);
    ASSERT_NE(hint.Kept, nullptr);
    ASSERT_GT(hint.Kept->Nodes.size(), 500u);
    size_t of_key = 0;
    for (const IndexShortcuts::Node& node : hint.Kept->Nodes)
      of_key += node.Key.CompareTo(BsonValue(501), collation) == 0 ? 1 : 0;
    EXPECT_LE(of_key, 4u);
  });
}

TEST(IndexServiceLinkTest, AShortcutToANodeWithFewerLevelsNowStartsBelowTheTablesLevel) {
  // The table names a node of four levels that was deleted; its slot holds the same key again,
  // linked with one level. Walks that begin there begin on level 0 and link the new nodes' higher
  // levels above it.
  WithIndex(false, [&](Snapshot& snapshot, CollectionIndex& index, IndexService& indexer) {
    const Collation& collation = indexer.GetCollation();
    std::vector<BsonValue> keys = ShuffledLongTexts();
    LinkInTurns(indexer, index, keys);
    const IndexShortcuts::IndexId id = ShortcutsId(snapshot, index);
    IndexShortcuts& shortcuts = snapshot.Disk().Shortcuts();
    std::optional<BsonValue> chosen;
    for (size_t i = 3; i < keys.size() && !chosen; i += 4) {
      IndexShortcuts::Hint hint =
          shortcuts.Find(id, BsonValue(keys[i].AsString() + "z"), 1, collation);
      if (hint.Level >= 1 && hint.Start != nullptr &&
          hint.Start->Key.CompareTo(keys[i], collation) == 0)
        chosen = keys[i];
    }
    ASSERT_TRUE(chosen.has_value());
    IndexNode old = *indexer.Find(index, *chosen, false, 1);
    ASSERT_EQ(old.Levels(), 4);
    indexer.DeleteSingleNode(old, index);
    IndexNode again = indexer.AddNode(index, *chosen, PageAddress(), 1, std::nullopt);
    ASSERT_EQ(again.Position(), old.Position());
    for (int i = 0; i < 8; ++i) {
      indexer.AddNode(index,
                      BsonValue(chosen->AsString() + std::string(1, static_cast<char>('a' + i))),
                      PageAddress(), static_cast<uint8_t>(1 + i % 4), std::nullopt);
    }
    EXPECT_EQ(CheckLevels(indexer, index, collation).size(), keys.size() + 8);
  });
}

TEST(IndexServiceLinkTest, UniqueIndexRefusesADuplicateAtTheEndAndInside) {
  WithIndex(true, [&](Snapshot&, CollectionIndex& index, IndexService& indexer) {
    // Enough keys that walks begin at the shortcuts the inserts teach the file.
    std::vector<int> numbers(200);
    for (int i = 0; i < 200; ++i)
      numbers[i] = i + 1;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
    for (int i = 0; i < 200; ++i) {
      indexer.AddNode(index, BsonValue(numbers[i]), PageAddress(), static_cast<uint8_t>(1 + i % 3),
                      std::nullopt);
    }
    indexer.AddNode(index, BsonValue("A"), PageAddress(), 2, std::nullopt);
    // Keys just linked, which the table has not folded in: their duplicates are met on walks
    // from a shortcut rather than from the head.
    for (double key : {10.5, 70.5, 150.5})
      indexer.AddNode(index, BsonValue(key), PageAddress(), 3, std::nullopt);
    // The last key, the last ignoring case, some inside, the first, the ones just linked.
    for (BsonValue duplicate :
         {BsonValue("A"), BsonValue("a"), BsonValue(2), BsonValue(137), BsonValue(200),
          BsonValue(1), BsonValue(10.5), BsonValue(70.5), BsonValue(150.5)}) {
      try {
        indexer.AddNode(index, duplicate, PageAddress(), 1, std::nullopt);
        ADD_FAILURE() << "no error for " << duplicate.ToString();
      } catch (const ZoltException& error) {
        EXPECT_EQ(error.ErrorCode(), ZoltException::INDEX_DUPLICATE_KEY) << duplicate.ToString();
      }
    }
  });
}

}  // namespace
}  // namespace docdb
