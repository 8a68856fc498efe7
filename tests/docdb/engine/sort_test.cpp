// The sort service: runs that fit one container stay in memory, larger inputs spill to the
// sort storage and merge back in order; positions are recycled; overlong keys are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "docdb/document/collation.h"
#include "docdb/document/lcid.h"
#include "docdb/engine/memory_stream.h"
#include "docdb/engine/sort_service.h"
#include "docdb/engine/stream_factory.h"
#include "engine_test_helpers.h"

namespace docdb {
namespace {

using fixtures::ExpectZolt;
using fixtures::MemorySettings;
using fixtures::Sql;

Generator<SortItem> Items(std::vector<SortItem> items) {
  for (SortItem& item : items)
    co_yield item;
}

class SortServiceTest : public ::testing::Test {
 protected:
  SortServiceTest()
      : disk_(std::make_shared<StreamFactory>(std::make_shared<MemoryStream>(), std::nullopt), 8192,
              pragmas_) {}

  // Sorts and returns the addresses' page numbers in output order.
  std::vector<SortItem> SortItems(const std::vector<SortItem>& items, int order, int* containers) {
    SortService sorter(disk_, order, pragmas_);
    sorter.Insert(Items(items));
    *containers = sorter.ContainerCount();
    std::vector<SortItem> result;
    for (SortItem* item : sorter.Sort())
      result.push_back(*item);
    return result;
  }
  std::vector<uint32_t> Sort(const std::vector<SortItem>& items, int order, int* containers) {
    std::vector<uint32_t> result;
    for (SortItem& item : SortItems(items, order, containers))
      result.push_back(item.Address.PageID);
    return result;
  }

  // What the sort must give: the items in key order under the collation, ties in input order.
  std::vector<SortItem> StableSorted(std::vector<SortItem> items, int order) const {
    const Collation& collation = pragmas_.Collation();
    std::stable_sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
      int diff = a.Key.CompareTo(b.Key, collation);
      return order == 1 ? diff < 0 : diff > 0;
    });
    return items;
  }

  EnginePragmas pragmas_;
  SortDisk disk_;
};

TEST_F(SortServiceTest, SmallInputStaysInMemory) {
  int containers = 0;
  EXPECT_TRUE(Sort({}, 1, &containers).empty());
  EXPECT_EQ(containers, 0);
  std::vector<uint32_t> out = Sort({{BsonValue(3), PageAddress(1, 0)},
                                    {BsonValue(1), PageAddress(2, 0)},
                                    {BsonValue(2), PageAddress(3, 0)}},
                                   1, &containers);
  EXPECT_EQ(out, (std::vector<uint32_t>{2, 3, 1}));
  EXPECT_EQ(containers, 1);
  EXPECT_EQ(disk_.Length(), 0);
}

TEST_F(SortServiceTest, SpilledRunsMergeInBothOrders) {
  std::mt19937 random(11);
  std::vector<SortItem> items;
  const char* words[] = {"apple", "Apple", "banana", "BANANA", "cherry", "date"};
  for (uint32_t i = 0; i < 3000; ++i) {
    // Keys that differ only in case are equal under the collation: ties across containers.
    items.emplace_back(BsonValue(std::string(words[random() % 6]) + std::to_string(random() % 7)),
                       PageAddress(i, 0));
  }
  const Collation& collation = pragmas_.Collation();
  for (int order : {1, -1}) {
    std::vector<SortItem> expected = StableSorted(items, order);
    int containers = 0;
    std::vector<SortItem> out = SortItems(items, order, &containers);
    EXPECT_GT(containers, 3);
    ASSERT_EQ(out.size(), expected.size());
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].Key.CompareTo(expected[i].Key, collation), 0) << i;
      ids.push_back(out[i].Address.PageID);
    }
    // Every item once; equal keys of different runs may come in any order.
    std::sort(ids.begin(), ids.end());
    for (uint32_t i = 0; i < ids.size(); ++i)
      ASSERT_EQ(ids[i], i);
  }
  // The second sort reused the first one's container positions.
  int64_t length = disk_.Length();
  int containers = 0;
  Sort(items, 1, &containers);
  EXPECT_EQ(disk_.Length(), length);
}

TEST_F(SortServiceTest, KeysLongerThan1023BytesAreRefused) {
  int containers = 0;
  Sort({{BsonValue(std::string(1021, 'k')), PageAddress(1, 0)}}, 1, &containers);
  ExpectZolt(
      111,
      [&] {
        Sort({{BsonValue(std::string(1022, 'k')), PageAddress(1, 0)}}, 1, &containers);
      },
      "Sort key must be less than 1023 bytes.");
}

// The keys' fast order must be CompareTo's exactly, for every pair and collation.
TEST(SortKeyOrderTest, AgreesWithCompareTo) {
  const std::vector<BsonValue> keys = {
      BsonValue(std::string("")),
      BsonValue(std::string("a")),
      BsonValue(std::string("A")),
      BsonValue(std::string("a") + '\0'),
      BsonValue(std::string("ab")),
      BsonValue(std::string("aB")),
      BsonValue(std::string("b")),
      BsonValue(std::string("_")),  // between the upper and the lower letters
      BsonValue(std::string("[")),
      BsonValue(std::string("user123456")),
      BsonValue(std::string("USER123456")),
      BsonValue(std::string("user1234567890123")),  // 17 bytes: past the prefix
      BsonValue(std::string("user1234567890124")),
      BsonValue(std::string("USER1234567890123x")),
      BsonValue(std::string("user1234567890123") + '\0'),
      BsonValue(std::string("\xC3\xA9t\xC3\xA9")),         // non-ASCII first
      BsonValue(std::string("abc\xC3\xA9")),               // non-ASCII inside
      BsonValue(std::string("abcdefghijklmnop\xC3\xA9")),  // non-ASCII past 16
      BsonValue(std::string("abcdefghijklmnop\xC3\x89")),  // its upper case
      BsonValue(std::string("\xF0\x9F\x98\x80")),          // above the surrogates
      BsonValue(std::string("\xEF\xBD\x81")),              // below them, above U+E000
      BsonValue(INT32_MIN),
      BsonValue(-1),
      BsonValue(0),
      BsonValue(1),
      BsonValue(INT32_MAX),
      BsonValue(int64_t{1}),
      BsonValue(1.0),
      BsonValue(0.5),
      BsonValue(true),
      BsonValue::Null,
      BsonValue::MinValue,
      BsonValue::MaxValue,
  };
  const Collation collations[] = {Collation::Default(), Collation::Binary(),
                                  Collation(LCID::kInvariant, CompareOptions::None),
                                  Collation(LCID::kInvariant, CompareOptions::OrdinalIgnoreCase)};
  for (const Collation& collation : collations) {
    SortKeyOrder order(collation);
    for (const BsonValue& a : keys) {
      for (const BsonValue& b : keys) {
        EXPECT_EQ(order.Compare(a, order.Make(a), b, order.Make(b)), a.CompareTo(b, collation))
            << collation.ToString() << ": " << a.ToString() << " vs " << b.ToString();
      }
    }
  }
  // A collation that cannot compare texts fails as CompareTo does.
  Collation invalid(LCID::kInvariant, CompareOptions::Ordinal | CompareOptions::IgnoreCase);
  SortKeyOrder order(invalid);
  BsonValue a(std::string("a")), b(std::string("b"));
  EXPECT_THROW(order.Compare(a, order.Make(a), b, order.Make(b)), std::exception);
  EXPECT_EQ(
      order.Compare(BsonValue(1), order.Make(BsonValue(1)), BsonValue(2), order.Make(BsonValue(2))),
      -1);
}

// Ties keep their input order, within a run and across spilled runs, whatever kind of key: runs
// of a few keys that their prefixes decide (gathered by key), runs with one key they do not
// decide, and runs of more keys than are gathered.
TEST_F(SortServiceTest, EqualKeysKeepInputOrder) {
  std::vector<BsonValue> deciding = {BsonValue(std::string("city7")),
                                     BsonValue(std::string("CITY7")),
                                     BsonValue(std::string("city70")),
                                     BsonValue(std::string("")),
                                     BsonValue(std::string("abcdefghijklmnop")),
                                     BsonValue(std::string("ABCDEFGHIJKLMNOP")),
                                     BsonValue(std::string("abcdefghijklmno")),
                                     BsonValue(std::string("abcdefghijklmno\0", 16)),
                                     BsonValue(7),
                                     BsonValue(-7),
                                     BsonValue(INT32_MIN),
                                     BsonValue(INT32_MAX),
                                     BsonValue::Null};
  std::vector<BsonValue> mixed = {BsonValue(std::string("city7")),
                                  BsonValue(std::string("CITY7")),
                                  BsonValue(std::string("city70")),
                                  BsonValue(std::string("user1234567890123")),
                                  BsonValue(std::string("USER1234567890123")),
                                  BsonValue(std::string("\xC3\xA9")),
                                  BsonValue(7),
                                  BsonValue(7.0),
                                  BsonValue(int64_t{8}),
                                  BsonValue::Null};
  std::vector<BsonValue> many;
  for (int32_t i = 0; i < 400; ++i)
    many.emplace_back(i * 7919 % 400 - 200);
  const std::pair<const char*, const std::vector<BsonValue>*> cases[] = {
      {"deciding", &deciding}, {"mixed", &mixed}, {"many", &many}};
  std::mt19937 random(3);
  for (const auto& [name, keys] : cases) {
    for (size_t count : {size_t{40}, size_t{3000}}) {
      std::vector<SortItem> items;
      for (uint32_t i = 0; i < count; ++i)
        items.emplace_back((*keys)[random() % keys->size()], PageAddress(i, 0));
      for (int order : {1, -1}) {
        std::vector<SortItem> expected = StableSorted(items, order);
        int containers = 0;
        std::vector<SortItem> out = SortItems(items, order, &containers);
        EXPECT_EQ(containers > 1, count > 40);
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i) {
          ASSERT_EQ(out[i].Address.PageID, expected[i].Address.PageID)
              << name << ", " << count << " items, order " << order << ", at " << i;
          // Each item's own key, not an equal one of its neighbours (another case, say).
          const BsonValue& key = items[out[i].Address.PageID].Key;
          ASSERT_TRUE(out[i].Key.Type() == key.Type() && out[i].Key == key) << name << " at " << i;
        }
      }
    }
  }
}

// A key the sort tells repeats is the key of the item before it byte for byte (a grouping ends
// its groups by that without comparing): never an equal key of another case or kind, also
// where spilled runs merge; and most repeated keys are told.
TEST_F(SortServiceTest, ToldRepeatedKeysAreTheKeyBeforeThemByteForByte) {
  const std::vector<BsonValue> keys = {BsonValue(std::string("city7")),
                                       BsonValue(std::string("CITY7")),
                                       BsonValue(std::string("city70")),
                                       BsonValue(std::string("\xC3\xA9")),
                                       BsonValue(std::string("\xC3\x89")),
                                       BsonValue(7),
                                       BsonValue(7.0),
                                       BsonValue(int64_t{7}),
                                       BsonValue::Null};
  std::mt19937 random(11);
  for (size_t count : {size_t{40}, size_t{3000}}) {
    std::vector<SortItem> items;
    for (uint32_t i = 0; i < count; ++i)
      items.emplace_back(keys[random() % keys.size()], PageAddress(i, 0));
    for (int order : {1, -1}) {
      SCOPED_TRACE(std::to_string(count) + " items, order " + std::to_string(order));
      SortService sorter(disk_, order, pragmas_);
      sorter.Insert(Items(items));
      EXPECT_EQ(sorter.ContainerCount() > 1, count > 40);
      std::optional<BsonValue> previous;
      size_t repeated = 0;
      size_t told = 0;
      for (SortItem* item : sorter.Sort()) {
        bool same = previous && previous->Type() == item->Key.Type() && *previous == item->Key;
        if (sorter.KeyRepeats()) {
          ASSERT_TRUE(same) << item->Key.ToString() << " after " << previous->ToString();
          told++;
        }
        repeated += same ? 1 : 0;
        previous = item->Key;
      }
      EXPECT_GT(told, repeated / 2);
    }
  }
}

// A sort that carries payloads gives each item back with its own, in the order of a sort
// without them: payloads empty, short, across the runs' pages, and one too long for a container,
// which comes back without.
TEST_F(SortServiceTest, PayloadsComeBackWithTheirItems) {
  std::mt19937 random(7);
  const size_t lengths[] = {0, 1, 37, 5000, 8192, 9000};
  auto payload = [](uint32_t id, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
      bytes[i] = static_cast<uint8_t>(id * 31 + i);
    return bytes;
  };
  for (size_t count : {size_t{3}, size_t{600}}) {
    std::vector<SortItem> items;
    for (uint32_t i = 0; i < count; ++i) {
      items.push_back({BsonValue(static_cast<int32_t>(random() % 20)), PageAddress(i, 0),
                       payload(i, lengths[random() % std::size(lengths)])});
    }
    for (int order : {1, -1}) {
      SCOPED_TRACE(std::to_string(count) + " items, order " + std::to_string(order));
      SortService sorter(disk_, order, pragmas_, true);
      sorter.Insert(Items(items));
      EXPECT_EQ(sorter.ContainerCount() > 1, count > 3);
      std::vector<SortItem> expected = StableSorted(items, order);
      size_t i = 0;
      for (SortItem* item : sorter.Sort()) {
        ASSERT_LT(i, expected.size());
        ASSERT_EQ(item->Address.PageID, expected[i].Address.PageID) << i;
        ASSERT_EQ(item->Key.CompareTo(expected[i].Key, pragmas_.Collation()), 0) << i;
        bool fits = SortContainer::EntryLength(expected[i], true) <= disk_.ContainerSize();
        EXPECT_EQ(item->Payload, fits ? expected[i].Payload : std::vector<uint8_t>()) << i;
        i++;
      }
      EXPECT_EQ(i, expected.size());
    }
  }
}

TEST(EngineSortTest, OrderByLargerThanAContainerSpillsAndMerges) {
  ZoltEngine engine(MemorySettings());
  std::mt19937 random(5);
  std::vector<BsonDocument> documents;
  for (int i = 0; i < 5000; ++i) {
    BsonDocument document;
    document.Set("_id", BsonValue(i));
    document.Set("k", BsonValue(std::to_string(random() % 1000) + std::string(400, 'z')));
    documents.push_back(document);
  }
  engine.Insert("s", FromVector(documents), BsonAutoId::Int32);
  std::vector<BsonValue> rows =
      Sql(engine, "SELECT _id, k FROM s ORDER BY k DESC LIMIT 4000 OFFSET 10");
  EXPECT_GT(engine.Sort().Length(), 0);  // 5000 keys of 400 bytes do not fit one container
  ASSERT_EQ(rows.size(), 4000u);
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_GE(rows[i - 1]["k"].AsString(), rows[i]["k"].AsString()) << i;
  }
}

}  // namespace
}  // namespace docdb
