// Kinds, sizes, accessors, arithmetic and the containers of BSON values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_serializer.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// Checks BSON values from single scalars up to documents and arrays. Tables of cases pin the kind,
// size and arithmetic result of scalars, and nested loops assign every listed value over every
// other. The container tests follow elements through setting, removing and reusing places, and
// compare the outcome with what lookup, key order and serialization report. Several tests depend
// on handles sharing their elements, so a change made through one handle is expected to show
// through another.
TEST(BsonValueTest, KindsAndValueBytes) {
  struct Case {
    BsonValue value;
    BsonType type;
    int32_t bytes;
  };
  // The sizes cover the value alone, without type byte or name. Text counts UTF-8 bytes, so the
  // two characters of "h\xC3\xA9" give 3. An empty container takes 5: a four-byte length and a
  // closing zero.
  const Case cases[] = {
      {BsonValue(), BsonType::Null, 0},
      {BsonValue::MinValue, BsonType::MinValue, 0},
      {BsonValue::MaxValue, BsonType::MaxValue, 0},
      {BsonValue(int32_t{7}), BsonType::Int32, 4},
      {BsonValue(int64_t{7}), BsonType::Int64, 8},
      {BsonValue(1.5), BsonType::Double, 8},
      {BsonValue(Decimal(15, 0, 0, false, 1)), BsonType::Decimal, 16},
      {BsonValue("h\xC3\xA9"), BsonType::String, 3},
      {BsonValue(BsonValue::Bytes{1, 2, 3}), BsonType::Binary, 3},
      {BsonValue(ObjectId::NewObjectId()), BsonType::ObjectId, 12},
      {BsonValue(Guid::NewGuid()), BsonType::Guid, 16},
      {BsonValue(true), BsonType::Boolean, 1},
      {BsonValue(DateTime::UtcNow()), BsonType::DateTime, 8},
      {BsonDocument(), BsonType::Document, 5},
      {BsonArray(), BsonType::Array, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.Type(), c.type) << BsonTypeName(c.type);
    EXPECT_EQ(c.value.GetBytesCount(true), c.bytes) << BsonTypeName(c.type);
  }
  // Null pointers become the Null kind, not an empty text or empty binary.
  EXPECT_TRUE(BsonValue(static_cast<const char*>(nullptr)).IsNull());
  EXPECT_TRUE(BsonValue(std::shared_ptr<BsonValue::Bytes>()).IsNull());
}

// The kind is read from the value held, so copying, moving and assigning across kinds must carry
// both together, and a moved-from value must take a new one.
TEST(BsonValueTest, AssignmentsAcrossKindsCarryKindAndContent) {
  const BsonValue values[] = {
      BsonValue(),
      BsonValue::MinValue,
      BsonValue::MaxValue,
      BsonValue(int32_t{-7}),
      BsonValue(int64_t{1} << 40),
      BsonValue(2.5),
      BsonValue(Decimal(15, 0, 0, false, 1)),
      BsonValue(std::string(15, 's')),  // the longest text kept inside the string itself
      BsonValue(std::string(16, 'l')),
      BsonValue(BsonValue::Bytes(40, 9)),
      BsonValue(ObjectId::NewObjectId()),
      BsonValue(Guid::NewGuid()),
      BsonValue(false),
      BsonValue(DateTime::UtcNow()),
      BsonDocument{{"a", 1}},
      BsonArray{1, "two"},
  };
  for (const BsonValue& from : values) {
    for (const BsonValue& to : values) {
      // The target already holds a value of another kind, so the assignment has to replace the old
      // content as well as the kind. All 16 * 16 pairs are tried, including each kind onto itself.
      BsonValue copy = to;
      copy = from;
      EXPECT_EQ(copy.Type(), from.Type());
      EXPECT_EQ(copy.CompareTo(from), 0) << from.ToString();
      BsonValue source = from;
      BsonValue target = to;
      target = std::move(source);
      EXPECT_EQ(target.Type(), from.Type());
      EXPECT_EQ(target.CompareTo(from), 0) << from.ToString();
      source = to;  // a moved-from value takes a new one
      EXPECT_EQ(source.Type(), to.Type());
      EXPECT_EQ(source.CompareTo(to), 0) << to.ToString();
      // Move construction is checked on a value that was itself filled by a move, so content has
      // to survive two moves in a row.
      BsonValue moved(std::move(target));
      EXPECT_EQ(moved.Type(), from.Type());
      EXPECT_EQ(moved.ToString(), from.ToString());
    }
  }
}

TEST(BsonValueTest, DocumentSizeCountsEveryElement) {
  BsonDocument doc{{"_id", 1}, {"a", "xy"}};
  // An element is a type byte, its name, a zero and the value; text adds 5 for its length and
  // closing zero. That gives 4 + 9 + 10 + 1 = 24.
  EXPECT_EQ(doc.GetBytesCount(true), 4 + (1 + 3 + 1 + 4) + (1 + 1 + 1 + 2 + 5) + 1);
  BsonArray array{1, BsonValue(Guid::NewGuid()), BsonValue(BsonValue::Bytes{9})};
  // Array elements are named by their index, here one digit each. Guid and binary values add 5 for
  // a length and a subtype byte, so the total is 5 + 7 + 24 + 9 = 45.
  EXPECT_EQ(array.GetBytesCount(true),
            5 + (1 + 1 + 1 + 4) + (1 + 1 + 1 + 16 + 5) + (1 + 1 + 1 + 1 + 5));
}

TEST(BsonValueTest, CachedLengthIsReusedUntilRecalculated) {
  BsonDocument doc{{"a", 1}};
  // Nothing is cached yet, so even false computes the length: 4 + (1 + 1 + 1 + 4) + 1 = 12.
  EXPECT_EQ(doc.GetBytesCount(false), 12);
  doc.Set("b", 2);
  EXPECT_EQ(doc.GetBytesCount(false), 12);  // changing a container does not clear its cache
  EXPECT_EQ(doc.GetBytesCount(true), 19);
  BsonDocument outer{{"inner", doc}};
  // The outer document shares its elements with doc, so it sees this late change. The inner size
  // becomes 19 + 7 = 26 and the outer one 38. Had the stale 19 been used for the inner document,
  // the outer length would be too short.
  doc.Set("c", 3);
  // Element sizes always recompute nested containers.
  EXPECT_EQ(outer.GetBytesCount(false), 5 + 1 + 5 + 1 + 26);
}

TEST(BsonValueTest, DateTimesKeepWholeMilliseconds) {
  // A tick is 100 nanoseconds and a millisecond has 10000 of them, so the added 7891 stay below
  // one millisecond and are dropped.
  DateTime precise = DateTime(2024, 1, 2, 3, 4, 5, 6, DateTimeKind::Utc).AddTicks(7891);
  BsonValue value(precise);
  EXPECT_EQ(value.AsDateTime().Ticks(),
            DateTime(2024, 1, 2, 3, 4, 5, 6, DateTimeKind::Utc).Ticks());
  EXPECT_EQ(value.AsDateTime().Kind(), DateTimeKind::Utc);
  // The ends of the range must come back tick for tick, whatever the cut to milliseconds does to
  // other times.
  EXPECT_EQ(BsonValue(DateTime::MaxValue()).AsDateTime().Ticks(), DateTime::kMaxTicks);
  EXPECT_EQ(BsonValue(DateTime::MinValue()).AsDateTime().Ticks(), 0);
}

TEST(BsonValueTest, AccessorsRefuseOtherKinds) {
  EXPECT_THROW(BsonValue(1).AsString(), InvalidCastException);
  // Null is the exception among the kinds that are not text: it reads as an empty string instead
  // of throwing.
  EXPECT_EQ(BsonValue().AsString(), "");
  EXPECT_THROW(BsonValue("x").AsBoolean(), InvalidCastException);
  EXPECT_THROW(BsonValue("x").AsInt32(), InvalidCastException);
  EXPECT_EQ(BsonValue(2.5).AsInt32(), 2);  // half to even
  EXPECT_EQ(BsonValue(3.5).AsInt32(), 4);
  // 3e10 lies beyond the Int32 maximum of 2147483647. The conversion throws instead of wrapping,
  // unlike Int32 addition in the Arithmetic test.
  EXPECT_THROW(BsonValue(3e10).AsInt32(), OverflowException);
  EXPECT_THROW(BsonValue(std::nan("")).AsDecimal(), OverflowException);
  EXPECT_THROW(BsonValue(int64_t{1} << 40).AsInt32(), OverflowException);
  EXPECT_EQ(BsonValue(Decimal::Parse("2.5")).AsInt64(), 2);
}

TEST(BsonValueTest, IndexersOnOtherKindsFailWithTheRawText) {
  try {
    BsonValue(42)["a"];
    // Without this, an indexer that returned normally would let the test pass with no check made.
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "Cannot access non-document type value on 42");
  }
  try {
    BsonValue("abc")[0];
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "Cannot access non-array type value on abc");
  }
  BsonValue doc = BsonDocument{{"a", 1}};
  EXPECT_EQ(doc["A"].AsInt32(), 1);
  // A missing name reads as Null, while an index past the end of an array throws. Callers cannot
  // treat the two indexers alike.
  EXPECT_TRUE(doc["missing"].IsNull());
  BsonValue array = BsonArray{1, 2};
  EXPECT_THROW(array[2], IndexOutOfRangeException);
}

TEST(BsonValueTest, Arithmetic) {
  struct Case {
    BsonValue left, right;
    char op;
    BsonValue expected;
    BsonType type;
  };
  // Equal integer kinds keep their kind and wrap on overflow, so 2147483647 + 1 gives -2147483648.
  // Mixed numbers take the wider kind. Dividing two Int32 gives a Double, which is why 7 / 2 is
  // 3.5 and 1 / 0 is infinity and not an error. An operand that is not a number makes the result
  // Null.
  const Case cases[] = {
      {int32_t{2147483647}, 1, '+', int32_t{-2147483647 - 1}, BsonType::Int32},
      {1, 0.5, '+', 1.5, BsonType::Double},
      {1, int64_t{2}, '+', int64_t{3}, BsonType::Int64},
      {7, 2, '/', 3.5, BsonType::Double},
      {"a", 1, '+', BsonValue::Null, BsonType::Null},
      {int64_t{INT64_MAX}, int64_t{1}, '+', int64_t{INT64_MIN}, BsonType::Int64},
      {6, 7, '*', 42, BsonType::Int32},
      {5, 7, '-', -2, BsonType::Int32},
      {Decimal::Parse("1.1"), 2, '*', Decimal::Parse("2.2"), BsonType::Decimal},
      {Decimal::Parse("1"), 3, '/', Decimal::Parse("0.3333333333333333333333333333"),
       BsonType::Decimal},
      {1, 0, '/', std::numeric_limits<double>::infinity(), BsonType::Double},
      {int64_t{10}, 0.25, '*', 2.5, BsonType::Double},
  };
  for (const auto& c : cases) {
    BsonValue result = c.op == '+'   ? c.left + c.right
                       : c.op == '-' ? c.left - c.right
                       : c.op == '*' ? c.left * c.right
                                     : c.left / c.right;
    // The kind needs its own check, because Equals treats numbers of different kinds as equal: an
    // Int32 3 would pass for an Int64 3.
    EXPECT_EQ(result.Type(), c.type) << c.left.ToString() << c.op << c.right.ToString();
    EXPECT_TRUE(result.Equals(c.expected)) << result.ToString() << " vs " << c.expected.ToString();
  }
  // Decimal has no infinity, so a zero divisor throws here although 1 / 0 between Int32 values
  // does not.
  EXPECT_THROW(BsonValue(Decimal(1)) / BsonValue(0), DivideByZeroException);
  EXPECT_THROW(BsonValue(Decimal::MaxValue()) + BsonValue(Decimal(1)), OverflowException);
  // NaN does not carry through the sum; it raises the same exception as AsDecimal on NaN.
  EXPECT_THROW(BsonValue(1) + BsonValue(std::nan("")), OverflowException);
}

TEST(BsonDocumentTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  BsonDocument doc;
  doc.Set("Name", 1);
  // The second Set finds the first element and replaces its value only, so the key stays "Name".
  doc.Set("NAME", 2);
  EXPECT_EQ(doc.Count(), 1);
  EXPECT_EQ(doc.Keys()[0], "Name");
  EXPECT_EQ(doc["name"].AsInt32(), 2);
  doc.Set("\xC3\xA9t\xC3\xA9", 3);  // été
  // The bytes differ in both accented letters, so ignoring case has to work beyond ASCII.
  EXPECT_TRUE(doc.ContainsKey("\xC3\x89T\xC3\x89"));
  // Add refuses a name that exists in any case and leaves the old value in place, where Set would
  // replace it.
  EXPECT_THROW(doc.Add("nAmE", 4), ArgumentException);
  EXPECT_EQ(doc["name"].AsInt32(), 2);
}

// Short names are compared in overlapping words: every length around the word sizes, spelled as
// stored and with one letter's case changed at the start, middle or end, finds its own element.
TEST(BsonDocumentTest, NamesOfEveryShortLengthFindTheirOwnElement) {
  BsonDocument doc;
  std::vector<std::string> names;
  // The lengths run past 16, so names shorter than, equal to and longer than 4, 8 and 16 bytes all
  // occur. The first letter depends on the length, so no two names are alike.
  for (size_t length = 1; length <= 20; ++length) {
    std::string name;
    for (size_t i = 0; i < length; ++i)
      name += static_cast<char>('a' + (i * 7 + length) % 26);
    names.push_back(name);
    doc.Set(name, static_cast<int32_t>(length));
  }
  for (const std::string& name : names) {
    // For a one-letter name all three positions are 0, and for two letters the last two coincide;
    // the repeats do no harm.
    for (size_t at : {size_t{0}, name.size() / 2, name.size() - 1}) {
      std::string other_case = name;
      other_case[at] = static_cast<char>(other_case[at] - 'a' + 'A');
      for (const std::string& probe : {name, other_case}) {
        const BsonValue* found = doc.Find(probe);
        ASSERT_NE(found, nullptr) << probe;
        EXPECT_EQ(found->AsInt32(), static_cast<int32_t>(name.size())) << probe;
      }
    }
    // Only the last byte differs and '#' occurs in no stored name. A comparison that left out the
    // tail would wrongly find an element here.
    std::string last_differs = name;
    last_differs.back() = '#';
    EXPECT_EQ(doc.Find(last_differs), nullptr) << last_differs;
  }
}

TEST(BsonDocumentTest, RemovedPlacesAreReusedMostRecentFirst) {
  for (int extra : {0, 40}) {  // small documents scan, large ones keep an index
    BsonDocument doc{{"a", 1}, {"b", 2}, {"c", 3}};
    for (int i = 0; i < extra; ++i)
      doc.Set("x" + std::to_string(i), i);
    // Removing by "X" what was stored as "x" also shows that removal ignores case, in both the
    // scanned and the indexed form.
    for (int i = 0; i < extra; ++i)
      doc.Remove("X" + std::to_string(i));
    EXPECT_TRUE(doc.Remove("B"));
    EXPECT_FALSE(doc.Remove("b"));
    // The place of "b" was freed last, so "d" lands between "a" and "c". In the larger run the
    // places freed by the x names are older and stay empty.
    doc.Set("d", 4);
    std::vector<std::string> expected{"a", "d", "c"};
    EXPECT_EQ(doc.Keys(), expected) << extra;
    EXPECT_EQ(doc.Count(), 3);
    EXPECT_EQ(doc["D"].AsInt32(), 4);
  }
}

TEST(BsonDocumentTest, AFreedPlaceNeverAnswersForTheEmptyName) {
  BsonDocument doc{{"a", 1}, {"", 2}, {"b", 3}};
  EXPECT_TRUE(doc.Remove("a"));
  // The place of "a" is now free and comes before the element named "". The lookup has to pass
  // over it and return 2.
  EXPECT_EQ(doc.Find("")->AsInt32(), 2);
  EXPECT_TRUE(doc.Remove(""));
  EXPECT_EQ(doc.Find(""), nullptr);
  EXPECT_FALSE(doc.Remove(""));
  EXPECT_EQ(doc.Count(), 1);
  // Places are reused last freed first, so this takes the one "" had and leaves the place of "a"
  // free.
  doc.Set("", 4);  // takes the place freed last
  EXPECT_EQ(doc.Find("")->AsInt32(), 4);
  EXPECT_EQ(doc.Count(), 2);
}

// A freed place is told from an element named "" by its hash alone: iteration, sizes and the
// binary form must skip the one and keep the other.
TEST(BsonDocumentTest, FreedPlacesAreSkippedBesideAnEmptyName) {
  for (int extra : {0, 70}) {  // small documents scan, large ones keep an index
    BsonDocument doc{{"a", 1}, {"", 2}};
    for (int i = 0; i < extra; ++i)
      doc.Set("x" + std::to_string(i), i);
    // This is set before any removal, so it goes to the end. Set later, it would fill a freed
    // place and, with no extras, come before "", which breaks the match with the expected order.
    doc.Set("b", 3);
    EXPECT_TRUE(doc.Remove("a"));
    for (int i = 0; i < extra; ++i)
      EXPECT_TRUE(doc.Remove("x" + std::to_string(i)));
    BsonDocument expected{{"", 2}, {"b", 3}};
    EXPECT_EQ(doc.Keys(), expected.Keys()) << extra;
    EXPECT_EQ(doc.GetElements().size(), 2u);
    EXPECT_EQ(doc.GetBytesCount(true), expected.GetBytesCount(true));
    // The expected document never had a removal, so equal bytes show that freed places leave no
    // trace in the output.
    EXPECT_EQ(BsonSerializer::Serialize(doc), BsonSerializer::Serialize(expected));
    EXPECT_EQ(doc.ToString(), expected.ToString());
  }
}

TEST(BsonDocumentTest, IdElementComesFirstForWriting) {
  BsonDocument doc{{"a", 1}, {"_ID", 2}, {"b", 3}};
  auto elements = doc.GetElements();
  ASSERT_EQ(elements.size(), 3u);
  // The stored spelling "_ID" is written as "_id" and moved to the front. The other elements keep
  // their relative order.
  EXPECT_EQ(elements[0].first, "_id");
  EXPECT_EQ(elements[1].first, "a");
  EXPECT_EQ(elements[2].first, "b");
}

TEST(BsonDocumentTest, HandlesShareTheirElements) {
  BsonDocument doc;
  BsonValue alias = doc;
  // Setting Null stores an element and does not remove one, so the count seen through the alias is
  // 1.
  doc.Set("x", BsonValue());
  EXPECT_EQ(alias.AsDocument().Count(), 1);
  EXPECT_TRUE(alias["x"].IsNull());
  BsonDocument copy;
  // CopyTo fills a separate element list, unlike the alias, so adding "y" to the copy leaves doc
  // with one element.
  doc.CopyTo(copy);
  copy.Set("y", 1);
  EXPECT_EQ(doc.Count(), 1);
  EXPECT_TRUE(doc.StorageAddress().IsEmpty());
}

TEST(BsonArrayTest, ListOperationsUseTheBinaryOrder) {
  BsonArray array{1, "a", 2.0};
  EXPECT_EQ(array.IndexOf(BsonValue(2)), 2);  // Int32 2 equals Double 2.0
  EXPECT_FALSE(array.Contains(BsonValue("A")));
  array.Insert(0, BsonValue());
  EXPECT_TRUE(array[0].IsNull());
  // The Int64 1 matches the stored Int32 1, as equality goes by numeric value. The list goes from
  // null, 1, "a", 2.0 to null, "a", 2.0.
  EXPECT_TRUE(array.Remove(BsonValue(int64_t{1})));
  EXPECT_EQ(array.Count(), 3);
  array.RemoveAt(0);
  EXPECT_EQ(array[0].AsString(), "a");
  // Two elements are left by now, so position 5 lies beyond the end and is refused instead of
  // padded.
  EXPECT_THROW(array.Insert(5, 1), IndexOutOfRangeException);
}

TEST(BsonValueTest, HashFollowsEqualityNotKindOrContainerIdentity) {
  EXPECT_EQ(BsonValue(5).GetHashCode(), BsonValue(5).GetHashCode());
  // Values that compare equal must hash equally whatever their kind, or a hash lookup for 1 would
  // miss a stored 1.0.
  EXPECT_EQ(BsonValue(1).GetHashCode(), BsonValue(1.0).GetHashCode());
  EXPECT_EQ(BsonValue(Decimal::Parse("1.0")).GetHashCode(), BsonValue(Decimal(1)).GetHashCode());
  BsonDocument a{{"x", 1}}, b{{"x", 1}};
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
  EXPECT_EQ(BsonValue().GetHashCode(), 23273 + 37);
}

}  // namespace
}  // namespace docdb
