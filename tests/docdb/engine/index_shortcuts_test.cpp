// The in-memory shortcuts into index skip lists: the table's own rules, and look-ups and inserts
// that stay right when the nodes its entries name are deleted, rolled back, or their pages reused
// by another index or collection, and for a reader of an older version.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "docdb/document/decimal.h"
#include "docdb/document/query.h"
#include "docdb/engine/index_service.h"
#include "docdb/engine/index_shortcuts.h"
#include "docdb/engine/transaction_service.h"
#include "engine_test_helpers.h"
#include "index_levels_check.h"

namespace docdb {
namespace {

using fixtures::MemorySettings;

IndexShortcuts::Node NodeAt(int key, uint32_t page, uint8_t levels = 3) {
  return {BsonValue(key), PageAddress(page, 0), levels};
}

// Keys 10, 20, ... 200 on pages 1..20, folded into a table.
IndexShortcuts::IndexId FilledTable(IndexShortcuts& shortcuts) {
  IndexShortcuts::IndexId id{7, 1, PageAddress(2, 0)};
  std::vector<IndexShortcuts::Node> nodes;
  for (int i = 20; i >= 1; --i)
    nodes.push_back(NodeAt(i * 10, static_cast<uint32_t>(i)));
  shortcuts.Remember(id, 2, nodes, Collation::Binary());
  return id;
}

TEST(IndexShortcutsTest, GivesTheNearestKnownNodesOnEachSide) {
  struct Case {
    int value;
    int order;
    int start;  // key, 0: none
    int known;
  };
  const Case cases[] = {
      {15, 1, 10, 20},  {20, 1, 10, 20},  {5, 1, 0, 10},     {10, 1, 0, 10},    {250, 1, 200, 0},
      {15, -1, 20, 10}, {20, -1, 30, 20}, {250, -1, 0, 200}, {200, -1, 0, 200}, {5, -1, 10, 0},
  };
  IndexShortcuts shortcuts;
  IndexShortcuts::IndexId id = FilledTable(shortcuts);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " order " + std::to_string(c.order));
    IndexShortcuts::Hint hint =
        shortcuts.Find(id, BsonValue(c.value), c.order, Collation::Binary());
    EXPECT_EQ(hint.Level, 2);
    EXPECT_EQ(hint.Start ? hint.Start->Key.AsInt32() : 0, c.start);
    EXPECT_EQ(hint.Known ? hint.Known->Key.AsInt32() : 0, c.known);
  }
}

// Texts that share their first bytes, differ only in case or lie beyond ASCII, numbers of
// every kind, and tables where one key has no summary: the nearest nodes are those the keys give.
TEST(IndexShortcutsTest, NearestNodesFollowTheKeysWhateverTheirKinds) {
  using namespace std::string_literals;
  const std::vector<BsonValue> texts = {BsonValue("user100"),    BsonValue("user1000"),
                                        BsonValue("USER1000"),   BsonValue("user1001"),
                                        BsonValue("user10012"),  BsonValue("user2"),
                                        BsonValue("uSer3"),      BsonValue("user\xC3\xA9"),
                                        BsonValue("us\xC4\xB1"), BsonValue("usEr"),
                                        BsonValue("a"),          BsonValue("ab\0"s),
                                        BsonValue("user101"),    BsonValue("user1002"),
                                        BsonValue("USER2"),      BsonValue("x")};
  const std::vector<BsonValue> numbers = {
      BsonValue(-5),   BsonValue(int64_t{3}), BsonValue(3.5),   BsonValue(int64_t{1} << 60),
      BsonValue(-0.0), BsonValue(0),          BsonValue(1e300), BsonValue(int64_t{-7}),
      BsonValue::Null, BsonValue(true),       BsonValue(7),     BsonValue(int64_t{8}),
      BsonValue(9.5),  BsonValue(-1e10),      BsonValue(false), BsonValue(int64_t{-8})};
  std::vector<BsonValue> mixed = numbers;
  mixed.push_back(BsonValue(Decimal(2)));  // a key without a summary: the table has none
  // Tables fold in at least sixteen nodes at once.
  struct Case {
    const char* what;
    std::vector<BsonValue> keys;
    std::vector<BsonValue> values;
  };
  std::vector<BsonValue> text_values = texts;
  for (const char* extra : {"", "user", "USER1", "user1000\xC3\xA9", "zz", "us", "user10011"})
    text_values.push_back(BsonValue(extra));
  std::vector<BsonValue> number_values = numbers;
  for (double extra :
       {-100.0, 3.25, 4.0, 0.0, 2.0, 1.5, 2.5, std::numeric_limits<double>::quiet_NaN()})
    number_values.push_back(BsonValue(extra));
  number_values.push_back(BsonValue(Decimal(3)));
  // All begin with "us" as they lie, and with "USER" ignoring case: the summaries leave it out.
  const std::vector<BsonValue> started = {
      BsonValue("user100"),  BsonValue("USER1000"), BsonValue("user1001"), BsonValue("user10012"),
      BsonValue("user2"),    BsonValue("uSer3"),    BsonValue("usEr"),     BsonValue("user101"),
      BsonValue("user1002"), BsonValue("USER2"),    BsonValue("user"),     BsonValue("user_"),
      BsonValue("userA"),    BsonValue("usera"),    BsonValue("userZ"),    BsonValue("user\x01"),
      BsonValue("user999")};
  std::vector<BsonValue> started_values = started;
  for (const char* extra : {"", "u", "us", "usE", "USER", "uses", "usez", "user\xC3\xA9",
                            "\xC3\xA9", "user10011", "zzz", "a", "USER1000a"})
    started_values.push_back(BsonValue(extra));
  for (const BsonValue& other : {BsonValue(5), BsonValue::Null, BsonValue(true)})
    started_values.push_back(other);
  // Folded in three batches, their shared start shortens twice: to "user", then to "us"
  // ignoring case and to nothing as they lie.
  const std::vector<BsonValue> shortening = {
      BsonValue("userid100"), BsonValue("userid2"), BsonValue("userid30"),
      BsonValue("userid4"),   BsonValue("usera"),   BsonValue("user_b"),
      BsonValue("USER"),      BsonValue("us1"),     BsonValue("us")};
  std::vector<BsonValue> shortening_values = shortening;
  for (const char* extra :
       {"", "u", "us0", "usf", "userid", "USERID", "userid35", "USERA", "zz", "user\xC3\xA9"})
    shortening_values.push_back(BsonValue(extra));
  const Case cases[] = {{"texts", texts, text_values},
                        {"texts that share their start", started, started_values},
                        {"texts whose shared start shortens", shortening, shortening_values},
                        {"numbers", numbers, number_values},
                        {"a key without a summary", mixed, number_values}};
  // A table also grows by merges that each fold in some new keys: in one batch or in three.
  for (size_t batches : {1, 3}) {
    for (const Collation* collation : {&Collation::Binary(), &Collation::Default()}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + collation->ToString() + " in " +
                     std::to_string(batches));
        IndexShortcuts shortcuts;
        IndexShortcuts::IndexId id{7, 1, PageAddress(2, 0)};
        const size_t batch = (c.keys.size() + batches - 1) / batches;
        for (size_t first = 0; first < c.keys.size(); first += batch) {
          // Repeated until the batch is large enough to be folded in at once.
          std::vector<IndexShortcuts::Node> nodes;
          while (nodes.size() < 16) {
            for (size_t i = first; i < std::min(first + batch, c.keys.size()); ++i)
              nodes.push_back({c.keys[i], PageAddress(static_cast<uint32_t>(i + 1), 0), 3});
          }
          shortcuts.Remember(id, 2, nodes, *collation);
        }
        for (const BsonValue& value : c.values) {
          for (int order : {1, -1}) {
            SCOPED_TRACE(value.ToString() + " order " + std::to_string(order));
            IndexShortcuts::Hint hint = shortcuts.Find(id, value, order, *collation);
            // Start: the nearest key before the value in the walk's order; Known: the one after.
            auto before = [&](const BsonValue& key) {
              return key.CompareTo(value, *collation) * order < 0;
            };
            const BsonValue* start = nullptr;
            const BsonValue* known = nullptr;
            for (const BsonValue& key : c.keys) {
              auto nearer = [&](const BsonValue* best, bool later) {
                int diff = best ? key.CompareTo(*best, *collation) * order : 0;
                return best == nullptr || (later ? diff > 0 : diff < 0);
              };
              if (before(key) && nearer(start, true))
                start = &key;
              if (!before(key) && nearer(known, false))
                known = &key;
            }
            ASSERT_EQ(hint.Start != nullptr, start != nullptr);
            ASSERT_EQ(hint.Known != nullptr, known != nullptr);
            if (start) {
              EXPECT_EQ(hint.Start->Key.CompareTo(*start, *collation), 0)
                  << hint.Start->Key.ToString();
            }
            if (known) {
              EXPECT_EQ(hint.Known->Key.CompareTo(*known, *collation), 0)
                  << hint.Known->Key.ToString();
            }
          }
        }
      }
    }
  }
}

TEST(IndexShortcutsTest, KeepsOnlyNodesOfItsLevelOnceAndForgetsGoneOnes) {
  IndexShortcuts shortcuts;
  IndexShortcuts::IndexId id = FilledTable(shortcuts);
  std::vector<IndexShortcuts::Node> more;
  for (int i = 0; i < 16; ++i)
    more.push_back(NodeAt(10, 1));          // met again by many walks
  more.push_back(NodeAt(15, 30, 2));        // not above the table's level
  more.push_back(NodeAt(25, 31));           // new
  shortcuts.Forget(id, PageAddress(4, 0));  // key 40
  shortcuts.Remember(id, 2, more, Collation::Binary());

  std::vector<int> keys;
  for (int value = 0; value <= 210; value += 5) {
    IndexShortcuts::Hint hint = shortcuts.Find(id, BsonValue(value), 1, Collation::Binary());
    if (hint.Known && (keys.empty() || keys.back() != hint.Known->Key.AsInt32()))
      keys.push_back(hint.Known->Key.AsInt32());
  }
  std::vector<int> expected = {10, 20, 25, 30};
  for (int key = 50; key <= 200; key += 10)
    expected.push_back(key);
  EXPECT_EQ(keys, expected);
}

// Each walk that meets a node the table lacks counts toward the copy that folds it in, also when
// it is the same node every time, and a node linked by an insert and then met counts as met.
TEST(IndexShortcutsTest, ANodeMetByManyWalksIsFoldedInOnceTheirMeetingsAddUp) {
  for (bool linked_first : {false, true}) {
    IndexShortcuts shortcuts;
    IndexShortcuts::IndexId id = FilledTable(shortcuts);
    auto known_after = [&](int value) {
      return shortcuts.Find(id, BsonValue(value), 1, Collation::Binary()).Known->Key.AsInt32();
    };
    if (linked_first)
      shortcuts.Remember(id, 2, {NodeAt(25, 31)}, Collation::Binary(), 1);
    int meetings = 0;
    for (; meetings < 64 && known_after(21) != 25; ++meetings)
      shortcuts.Remember(id, 2, {NodeAt(25, 31)}, Collation::Binary());
    // A table of 20 entries is copied once 16 nodes have been met.
    EXPECT_EQ(meetings, 16) << (linked_first ? "linked first" : "met only");
    EXPECT_EQ(known_after(26), 30);
    EXPECT_EQ(known_after(11), 20);
  }
}

// Look-ups that meet no new node never fold anything in: a gone entry must still leave.
TEST(IndexShortcutsTest, AnEntryReportedGoneLeavesWithoutNewNodes) {
  IndexShortcuts shortcuts;
  IndexShortcuts::IndexId id = FilledTable(shortcuts);
  int reports = 0;
  for (; reports < 64; ++reports) {
    IndexShortcuts::Hint hint = shortcuts.Find(id, BsonValue(45), 1, Collation::Binary());
    ASSERT_TRUE(hint.Start);
    if (hint.Start->Key.AsInt32() != 40)
      break;
    shortcuts.Forget(id, hint.Start->Address);
  }
  EXPECT_LT(reports, 64);
  EXPECT_EQ(shortcuts.Find(id, BsonValue(45), 1, Collation::Binary()).Start->Key.AsInt32(), 30);
}

// Tables many strides long, whose searches begin in the sampled summaries: numbers with a
// summary each, and texts whose summaries tie in runs longer than a stride, across its bounds.
TEST(IndexShortcutsTest, LongTablesGiveTheNearestNodesThroughTheirSampledSummaries) {
  const size_t stride = IndexShortcuts::kSummaryStride;
  std::vector<BsonValue> numbers;
  for (size_t i = 0; i < stride * 9 + 5; ++i)
    numbers.push_back(BsonValue(static_cast<int32_t>(i * 2)));
  std::vector<BsonValue> texts;
  for (char group : std::string("bdfhj")) {  // each group's keys tie in their first 9 bytes
    for (size_t i = 0; i < stride + stride / 2 + 3; ++i)
      texts.push_back(BsonValue(std::string("k") + group + "1234567" + std::to_string(1000 + i)));
  }
  struct Case {
    const char* what;
    std::vector<BsonValue> keys;  // ascending
    std::vector<BsonValue> values;
  };
  std::vector<BsonValue> number_values;
  for (int value = -3; value <= static_cast<int>(numbers.size()) * 2 + 3; ++value)
    number_values.push_back(BsonValue(value));
  std::vector<BsonValue> text_values = texts;
  for (const char* extra : {"k", "ka", "kb", "kb1234567", "kb12345670", "kb1234567999", "kc",
                            "kd1234567", "kd12345671060", "kj1234567999", "kk", "l"})
    text_values.push_back(BsonValue(extra));
  const Case cases[] = {{"numbers", numbers, number_values}, {"texts", texts, text_values}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndexShortcuts shortcuts;
    IndexShortcuts::IndexId id{7, 1, PageAddress(2, 0)};
    std::vector<IndexShortcuts::Node> nodes;
    for (size_t i = c.keys.size(); i-- > 0;)
      nodes.push_back({c.keys[i], PageAddress(static_cast<uint32_t>(i + 1), 0), 3});
    shortcuts.Remember(id, 2, nodes, Collation::Binary());
    for (const BsonValue& value : c.values) {
      auto below = std::lower_bound(c.keys.begin(), c.keys.end(), value,
                                    [](const BsonValue& key, const BsonValue& wanted) {
                                      return key.CompareTo(wanted, Collation::Binary()) < 0;
                                    });
      auto above = std::upper_bound(c.keys.begin(), c.keys.end(), value,
                                    [](const BsonValue& wanted, const BsonValue& key) {
                                      return wanted.CompareTo(key, Collation::Binary()) < 0;
                                    });
      struct Expected {
        int order;
        const BsonValue* start;
        const BsonValue* known;
      };
      auto at = [&](auto it) { return it == c.keys.end() ? nullptr : &*it; };
      auto before = [&](auto it) { return it == c.keys.begin() ? nullptr : &*(it - 1); };
      for (const Expected& expected :
           {Expected{1, before(below), at(below)}, Expected{-1, at(above), before(above)}}) {
        SCOPED_TRACE(value.ToString() + " order " + std::to_string(expected.order));
        IndexShortcuts::Hint hint = shortcuts.Find(id, value, expected.order, Collation::Binary());
        EXPECT_EQ(hint.Start ? hint.Start->Key.ToString() : "none",
                  expected.start ? expected.start->ToString() : "none");
        EXPECT_EQ(hint.Known ? hint.Known->Key.ToString() : "none",
                  expected.known ? expected.known->ToString() : "none");
      }
    }
  }
}

TEST(IndexShortcutsTest, ATableTooLargeKeepsTheLevelAbove) {
  struct Case {
    const char* what;
    size_t count;
    size_t key_length;
  };
  const Case cases[] = {
      {"too many nodes", IndexShortcuts::kMaxNodes + 1, 8},
      {"too many bytes of keys", IndexShortcuts::kMaxKeyBytes / 1000 + 1, 1000},
  };
  // In one batch, or outgrown by the second of two, the first of which holds some nodes twice.
  for (int batches : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in " + std::to_string(batches));
      IndexShortcuts shortcuts;
      IndexShortcuts::IndexId id{7, 1, PageAddress(2, 0)};
      auto key = [&](size_t i) {
        std::string text = std::to_string(100000 + i);
        return BsonValue(text + std::string(c.key_length - text.size(), 'k'));
      };
      auto node = [&](size_t i) -> IndexShortcuts::Node {
        return {key(i), PageAddress(static_cast<uint32_t>(i + 1), 0),
                static_cast<uint8_t>(i % 4 == 0 ? 3 : 2)};
      };
      const size_t first_batch = batches == 1 ? c.count : c.count * 3 / 4;
      std::vector<IndexShortcuts::Node> nodes;
      for (size_t i = 0; i < first_batch; ++i)
        nodes.push_back(node(i));
      if (batches == 2) {
        for (size_t i = 0; i < first_batch / 2; ++i)
          nodes.push_back(node(i));
      }
      shortcuts.Remember(id, 1, nodes, Collation::Binary());
      if (batches == 2) {
        EXPECT_EQ(shortcuts.Find(id, key(5), 1, Collation::Binary()).Level, 1);
        nodes.clear();
        for (size_t i = first_batch; i < c.count; ++i)
          nodes.push_back(node(i));
        shortcuts.Remember(id, 1, nodes, Collation::Binary());
      }
      IndexShortcuts::Hint hint = shortcuts.Find(id, key(5), 1, Collation::Binary());
      EXPECT_EQ(hint.Level, 2);
      ASSERT_TRUE(hint.Start && hint.Known);
      EXPECT_EQ(hint.Start->Key, key(4));
      EXPECT_EQ(hint.Known->Key, key(8));
    }
  }
}

TEST(IndexShortcutsTest, ANewIndexInTheSlotStartsEmpty) {
  IndexShortcuts shortcuts;
  IndexShortcuts::IndexId id = FilledTable(shortcuts);
  IndexShortcuts::IndexId again = id;
  again.Head = PageAddress(9, 0);
  EXPECT_EQ(shortcuts.Find(again, BsonValue(50), 1, Collation::Binary()).Level, -1);
  shortcuts.Drop(id.CollectionPage);
  EXPECT_EQ(shortcuts.Find(id, BsonValue(50), 1, Collation::Binary()).Level, -1);
}

// A walk begins from an address kept from any version: the snapshot gives a page for it only
// when its own version of that page is an index page of its collection.
TEST(SnapshotFindIndexPageTest, GivesOnlyIndexPagesOfItsCollectionInItsVersion) {
  ZoltEngine engine(MemorySettings());
  for (const char* collection : {"a", "b"}) {
    std::vector<BsonDocument> documents;
    for (int i = 0; i < 300; ++i)
      documents.push_back(fixtures::Json("{\"_id\": " + std::to_string(i) + "}"));
    engine.Insert(collection, FromVector(documents), BsonAutoId::Int32);
  }
  auto pages_of = [&](const std::string& collection, uint32_t& index_page, uint32_t& data_page) {
    engine.BeginTrans();
    std::shared_ptr<Snapshot> snapshot =
        engine.Monitor().GetThreadTransaction()->CreateSnapshot(LockMode::Read, collection, false);
    CollectionIndex* pk = snapshot->GetCollectionPage()->GetCollectionIndex("_id");
    IndexService indexer(*snapshot, Collation::Binary(), 100000);
    IndexNode node = *indexer.Find(*pk, BsonValue(150), false, 1);
    index_page = node.Position().PageID;
    data_page = node.DataBlock().PageID;
    snapshot.reset();
    engine.Rollback();
  };
  uint32_t a_index, a_data, b_index, b_data;
  pages_of("a", a_index, a_data);
  pages_of("b", b_index, b_data);

  engine.BeginTrans();
  std::shared_ptr<Snapshot> snapshot =
      engine.Monitor().GetThreadTransaction()->CreateSnapshot(LockMode::Read, "a", false);
  uint32_t last = snapshot->Header().LastPageID.load();
  // Pages that only a later version holds: the reader's version of the file ends before them.
  std::thread writer([&] {
    std::vector<BsonDocument> more;
    for (int i = 300; i < 2000; ++i)
      more.push_back(fixtures::Json("{\"_id\": " + std::to_string(i) + "}"));
    engine.Insert("a", FromVector(more), BsonAutoId::Int32);
  });
  writer.join();
  ASSERT_GT(snapshot->Header().LastPageID.load(), last);
  EXPECT_NE(snapshot->FindIndexPage(a_index), nullptr);
  EXPECT_EQ(snapshot->FindIndexPage(b_index), nullptr);
  EXPECT_EQ(snapshot->FindIndexPage(a_data), nullptr);
  EXPECT_EQ(snapshot->FindIndexPage(0), nullptr);
  EXPECT_EQ(snapshot->FindIndexPage(last + 1), nullptr);
  EXPECT_EQ(snapshot->FindIndexPage(snapshot->Header().LastPageID.load() + 1), nullptr);
  // Held already, as another kind of page.
  snapshot->GetPage<DataPage>(a_data);
  EXPECT_EQ(snapshot->FindIndexPage(a_data), nullptr);
  snapshot.reset();
  engine.Rollback();
}

// Look-ups of every key, against what the documents hold, after the shortcuts were filled by
// the same look-ups before a change.
class ShortcutStaleEntryTest : public ::testing::Test {
 protected:
  static constexpr int kCount = 800;

  static BsonDocument Document(int id, int key) {
    BsonDocument document;
    document.Set("_id", BsonValue(id));
    document.Set("k", BsonValue(key));
    document.Set("s", BsonValue("name" + std::to_string(key % 700)));
    return document;
  }
  static Generator<BsonDocument> Documents(int from, int count, int key_offset) {
    for (int id = from; id < from + count; ++id)
      co_yield Document(id, id * 7 + key_offset);
  }
  void Fill(const std::string& collection, int from, int count, int key_offset) {
    engine_.Insert(collection, Documents(from, count, key_offset), BsonAutoId::Int32);
    for (int id = from; id < from + count; ++id)
      model_[collection][id] = id * 7 + key_offset;
  }
  // The ids a query returns, in its order.
  static std::vector<int> Ids(IZoltEngine& engine, const std::string& collection,
                              BsonExpressionPtr predicate, int order = 0) {
    auto query = std::make_shared<Query>();
    query->Where.push_back(std::move(predicate));
    if (order != 0) {
      query->OrderBy = BsonExpression::Create("$.s");
      query->Order = order;
    }
    std::vector<int> ids;
    std::unique_ptr<IBsonDataReader> reader = engine.Query(collection, query);
    while (reader->Read())
      ids.push_back(reader->Current().AsDocument()["_id"].AsInt32());
    return ids;
  }
  static std::string Name(int key) { return "name" + std::to_string(key % 700); }
  // Every id and key that was used, present or not, through `_id`, `k` and `s`, and ranges of
  // `s` walked both ways.
  void ExpectLookUpsMatch(IZoltEngine& engine, const std::string& collection,
                          const std::map<int, int>& model, int highest_id) {
    std::map<int, int> id_of_key;
    std::map<std::string, std::vector<int>> ids_of_name;
    for (const auto& [id, key] : model) {
      id_of_key[key] = id;
      ids_of_name[Name(key)].push_back(id);
    }
    auto only = [](const auto& map, const auto& key) {
      auto found = map.find(key);
      return found == map.end() ? std::vector<int>() : std::vector<int>{found->second};
    };
    for (int id = 0; id < highest_id; ++id) {
      std::vector<int> by_id;
      if (model.count(id) > 0)
        by_id.push_back(id);
      ASSERT_EQ(Ids(engine, collection, Query::EQ("$._id", BsonValue(id))), by_id) << id;
      for (int key : {id * 7, id * 7 + 1, id * 7 + 3})
        ASSERT_EQ(Ids(engine, collection, Query::EQ("$.k", BsonValue(key))), only(id_of_key, key))
            << key;
    }
    for (int name = 0; name < 700; name += 47) {
      std::string text = Name(name);
      auto found = ids_of_name.find(text);
      std::vector<int> equal = found == ids_of_name.end() ? std::vector<int>() : found->second;
      ASSERT_EQ(Ids(engine, collection, Query::EQ("$.s", BsonValue(text))), equal) << text;
      // Equal names come in index order, ascending ids both ways: compare the names only.
      std::vector<std::string> below;
      for (const auto& [other, ids] : ids_of_name) {
        if (other < text)
          below.insert(below.end(), ids.size(), other);
      }
      for (int order : {1, -1}) {
        std::vector<std::string> names;
        for (int id : Ids(engine, collection, Query::LT("$.s", BsonValue(text)), order))
          names.push_back(Name(model.at(id)));
        std::vector<std::string> expected = below;
        if (order == -1)
          std::reverse(expected.begin(), expected.end());
        ASSERT_EQ(names, expected) << text << " order " << order;
      }
    }
  }
  // Inserts begin their walks at the same shortcuts: their nodes must be linked on every level.
  void ExpectLookUpsMatch(const std::string& collection = "c") {
    ExpectLookUpsMatch(engine_, collection, model_[collection], 2 * kCount);
    fixtures::ExpectIndexesLinked(engine_, collection, Collation::Default());
  }
  void SetUp() override {
    for (const char* collection : {"c", "other"}) {
      engine_.EnsureIndex(collection, "k", BsonExpression::Create("$.k"), true);
      engine_.EnsureIndex(collection, "s", BsonExpression::Create("$.s"), false);
    }
    Fill("c", 0, kCount, 0);
    ExpectLookUpsMatch();  // fills the shortcuts
  }

  ZoltEngine engine_{MemorySettings()};
  std::map<std::string, std::map<int, int>> model_;
};

TEST_F(ShortcutStaleEntryTest, DeletedNodes) {
  engine_.DeleteMany("c", BsonExpression::Create("$._id % 3 != 1"));
  std::erase_if(model_["c"], [](const auto& entry) { return entry.first % 3 != 1; });
  ExpectLookUpsMatch();
  Fill("c", kCount, kCount / 2, 1);  // into the freed slots
  ExpectLookUpsMatch();
}

TEST_F(ShortcutStaleEntryTest, NodesOfARolledBackTransaction) {
  engine_.BeginTrans();
  engine_.DeleteMany("c", BsonExpression::Create("$._id < 800"));
  Fill("c", kCount, kCount, 1);
  std::map<int, int> inside = model_["c"];
  std::erase_if(inside, [](const auto& entry) { return entry.first < 800; });
  ExpectLookUpsMatch(engine_, "c", inside, 2 * kCount);  // the table learns uncommitted nodes
  engine_.Rollback();
  for (int id = kCount; id < 2 * kCount; ++id)
    model_["c"].erase(id);
  ExpectLookUpsMatch();
  Fill("c", kCount, kCount, 3);  // other keys where the rolled-back nodes were
  ExpectLookUpsMatch();
}

TEST_F(ShortcutStaleEntryTest, PagesReusedByAnotherCollection) {
  // The same keys in the same order land on the freed pages at the same positions.
  engine_.DeleteMany("c", BsonExpression::Create("$._id >= 0"));
  Fill("other", 0, kCount, 0);
  model_["c"].clear();
  ExpectLookUpsMatch("c");
  ExpectLookUpsMatch("other");
}

TEST_F(ShortcutStaleEntryTest, AnIndexDroppedAndMadeAgain) {
  engine_.DropIndex("c", "k");
  engine_.DeleteMany("c", BsonExpression::Create("$._id >= 600"));
  std::erase_if(model_["c"], [](const auto& entry) { return entry.first >= 600; });
  engine_.EnsureIndex("c", "k", BsonExpression::Create("$.k"), true);
  ExpectLookUpsMatch();
}

TEST_F(ShortcutStaleEntryTest, ACollectionDroppedAndMadeAgain) {
  engine_.DropCollection("c");
  engine_.EnsureIndex("c", "k", BsonExpression::Create("$.k"), true);
  engine_.EnsureIndex("c", "s", BsonExpression::Create("$.s"), false);
  model_["c"].clear();
  Fill("c", kCount / 2, kCount, 1);
  ExpectLookUpsMatch();
}

TEST_F(ShortcutStaleEntryTest, AReaderOfAnOlderVersion) {
  // The writer's look-ups teach the table nodes the reader's version does not hold, and the
  // reader's teach it nodes the writer deleted.
  std::map<int, int> before = model_["c"];
  std::latch read_once(1), written(1);
  std::thread reader([&] {
    engine_.BeginTrans();
    ExpectLookUpsMatch(engine_, "c", before, 2 * kCount);
    read_once.count_down();
    written.wait();
    ExpectLookUpsMatch(engine_, "c", before, 2 * kCount);
    engine_.Commit();
  });
  read_once.wait();
  engine_.DeleteMany("c", BsonExpression::Create("$._id % 5 = 0"));
  std::erase_if(model_["c"], [](const auto& entry) { return entry.first % 5 == 0; });
  Fill("c", kCount, kCount, 1);
  ExpectLookUpsMatch();
  written.count_down();
  reader.join();
  ExpectLookUpsMatch();
}

}  // namespace
}  // namespace docdb
