// Binary values however they were made: bytes read into the value's own block, bytes read across
// slices, a caller's vector. Copies, moves and the vector handed out must all see one set of
// bytes and keep it alive past the document and the buffer it was read from.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_serializer.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

using BinaryBytes = BsonValue::Bytes;

// The value named "data" of a document read from bytes the reader sees in slices of at most
// slice_size, both gone once this returns.
BsonValue ReadBack(const BinaryBytes& data, int32_t slice_size) {
  auto bytes =
      std::make_unique<BinaryBytes>(BsonSerializer::Serialize(BsonDocument{{"data", data}}));
  std::vector<BufferSlice> slices;
  for (int32_t at = 0; at < static_cast<int32_t>(bytes->size()); at += slice_size) {
    int32_t n = std::min<int32_t>(slice_size, static_cast<int32_t>(bytes->size()) - at);
    slices.emplace_back(bytes->data(), static_cast<int32_t>(bytes->size()), at, n);
  }
  BufferReader reader(slices, false);
  auto doc = reader.ReadDocument();
  EXPECT_TRUE(doc.Ok());
  BsonValue value = doc.Value["data"];
  std::fill(bytes->begin(), bytes->end(), 0xEE);  // a value still reading the buffer would see it
  return value;
}

struct Maker {
  const char* name;
  std::function<BsonValue(const BinaryBytes&)> make;
};

const Maker kMakers[] = {
    {"read in one slice", [](const BinaryBytes& b) { return ReadBack(b, 1 << 20); }},
    {"read across slices", [](const BinaryBytes& b) { return ReadBack(b, 7); }},
    {"from a vector", [](const BinaryBytes& b) { return BsonValue(b); }},
    {"from a shared vector",
     [](const BinaryBytes& b) { return BsonValue(std::make_shared<BinaryBytes>(b)); }},
};

const BinaryBytes kContents[] = {{}, {1}, BinaryBytes(64, 0x5A), {0, 1, 2, 3, 250, 0, 9}};

void ExpectHolds(const BsonValue& value, const BinaryBytes& expected, const std::string& where) {
  ASSERT_TRUE(value.IsBinary()) << where;
  auto view = value.AsBinaryView();
  EXPECT_EQ(BinaryBytes(view.begin(), view.end()), expected) << where;
  EXPECT_EQ(value.GetBytesCount(true), static_cast<int32_t>(expected.size())) << where;
  BsonValue reference{BinaryBytes(expected)};
  EXPECT_EQ(value.CompareTo(reference), 0) << where;
  EXPECT_EQ(value.GetHashCode(), reference.GetHashCode()) << where;
  EXPECT_EQ(BsonSerializer::Serialize(BsonDocument{{"data", value}}),
            BsonSerializer::Serialize(BsonDocument{{"data", reference}}))
      << where;
  EXPECT_EQ(value.ToString(), reference.ToString()) << where;
}

TEST(BinaryDataTest, CopiesMovesAndAssignmentsKeepTheBytesPastTheirSource) {
  for (const auto& maker : kMakers) {
    for (const auto& contents : kContents) {
      std::string where = std::string(maker.name) + ", " + std::to_string(contents.size());
      BsonValue original = maker.make(contents);
      BsonValue copy = original;
      BsonValue moved = std::move(copy);
      BsonValue over_document = BsonDocument{{"a", 1}};
      over_document = original;
      BsonValue over_binary = maker.make(BinaryBytes{7, 7});
      over_binary = moved;
      ExpectHolds(original, contents, where + ": original");
      ExpectHolds(moved, contents, where + ": moved");
      ExpectHolds(over_document, contents, where + ": assigned over a document");
      ExpectHolds(over_binary, contents, where + ": assigned over a binary");
      original = BsonValue(3);  // the others keep the shared bytes
      ExpectHolds(over_binary, contents, where + ": after the original changed kind");
      EXPECT_EQ(*over_document.AsBinaryPtr(), contents) << where;
      const BsonValue& same = over_binary;
      over_binary = same;
      ExpectHolds(over_binary, contents, where + ": assigned to itself");
      copy = maker.make(contents);  // a moved-from value takes a new binary
      ExpectHolds(copy, contents, where + ": moved from, then assigned");
      std::vector<BsonValue> grown;
      for (int i = 0; i < 9; ++i)
        grown.push_back(moved);  // moved between buffers as the vector grows
      ExpectHolds(grown.front(), contents, where + ": moved by a growing vector");
    }
  }
}

TEST(BinaryDataTest, AChangeThroughTheVectorIsSeenByEveryCopyAndEveryReader) {
  for (const auto& maker : kMakers) {
    BsonValue value = maker.make(BinaryBytes{1, 2, 3});
    BsonValue copy = value;
    const std::shared_ptr<BinaryBytes>& shared = copy.AsBinaryPtr();
    EXPECT_EQ(value.AsBinaryPtr().get(), shared.get()) << maker.name;
    EXPECT_EQ(&value.AsBinary(), shared.get()) << maker.name;
    shared->push_back(4);
    ExpectHolds(value, BinaryBytes{1, 2, 3, 4}, maker.name);
    shared->assign(100, 0x11);  // a reallocation: readers follow the vector, not its old bytes
    ExpectHolds(value, BinaryBytes(100, 0x11), maker.name);
  }
}

TEST(BinaryDataTest, ACallersVectorIsTheValuesOwn) {
  auto bytes = std::make_shared<BinaryBytes>(BinaryBytes{5, 6});
  BsonValue value(bytes);
  EXPECT_EQ(value.AsBinaryPtr(), bytes);
  bytes->push_back(7);
  ExpectHolds(value, BinaryBytes{5, 6, 7}, "shared");
  EXPECT_TRUE(BsonValue(std::shared_ptr<BinaryBytes>()).IsNull());
}

TEST(BinaryDataTest, TheVectorOutlivesTheDocumentItWasReadFrom) {
  std::shared_ptr<BinaryBytes> kept;
  BsonValue never_made;
  {
    auto bytes = BsonSerializer::Serialize(
        BsonDocument{{"a", BinaryBytes(40, 0x42)}, {"b", BinaryBytes{1, 2}}});
    BsonDocument doc = BsonSerializer::Deserialize(bytes);
    kept = doc["a"].AsBinaryPtr();
    never_made = doc["b"];
  }
  EXPECT_EQ(*kept, BinaryBytes(40, 0x42));
  ExpectHolds(never_made, BinaryBytes{1, 2}, "read, document gone");
}

TEST(BinaryDataTest, ReadersMakingTheVectorAtOnceAllGetTheSameOne) {
  for (int round = 0; round < 20; ++round) {
    const BsonValue value = ReadBack(BinaryBytes(32, static_cast<uint8_t>(round)), 1 << 20);
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const BinaryBytes*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        seen[t] = value.AsBinaryPtr().get();
      });
    }
    for (auto& thread : threads)
      thread.join();
    for (const BinaryBytes* bytes : seen)
      EXPECT_EQ(bytes, seen[0]);
    EXPECT_EQ(*seen[0], BinaryBytes(32, static_cast<uint8_t>(round)));
  }
}

// A binary of the GUID subtype must hold 16 bytes; bytes missing fail as for any value first.
TEST(BinaryDataTest, AGuidOfAnotherLengthIsRefused) {
  BinaryBytes guid_of_three{0x10, 0, 0, 0, 0x05, 'a', 0, 3, 0, 0, 0, 0x04, 1, 2, 3, 0};
  EXPECT_THROW(BsonSerializer::Deserialize(guid_of_three), ArgumentException);
  BinaryBytes guid_cut_short{0x10, 0, 0, 0, 0x05, 'a', 0, 0x40, 0, 0, 0, 0x04, 1, 2, 3, 0};
  try {
    BsonSerializer::Deserialize(guid_cut_short);
    ADD_FAILURE() << "read";
  } catch (const ArgumentException&) {
    ADD_FAILURE() << "refused for its length before its bytes were found missing";
  } catch (const std::exception&) {
  }
  Guid guid = Guid::NewGuid();
  auto bytes = BsonSerializer::Serialize(BsonDocument{{"g", guid}});
  EXPECT_EQ(BsonSerializer::Deserialize(bytes)["g"].AsGuid(), guid);
}

}  // namespace
}  // namespace docdb
