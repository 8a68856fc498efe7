// A stored array of texts compared in place must order as the decoded array does, and must leave
// anything else to the decoded compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/bson_array.h"
#include "docdb/document/buffer_slice.h"
#include "docdb/engine/stored_text_array.h"

namespace docdb {
namespace {

using namespace std::string_literals;

BsonValue Array(std::vector<BsonValue> items) {
  return BsonValue(BsonArray(std::move(items)));
}

// The key as an index node stores it: its type byte, then the array's bytes.
std::vector<uint8_t> Stored(const BsonValue& key) {
  std::vector<uint8_t> bytes(static_cast<size_t>(key.GetBytesCount(true)) + 64);
  BufferSlice(bytes).WriteIndexKey(key, 0);
  return bytes;
}

int Sign(int order) {
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

TEST(StoredTextArrayTest, OrdersAsTheDecodedArraysDo) {
  const std::vector<BsonValue> texts = {
      Array({}),
      Array({BsonValue("a")}),
      Array({BsonValue("A")}),
      Array({BsonValue("a"), BsonValue("b")}),
      Array({BsonValue("a"), BsonValue("a")}),
      Array({BsonValue("b")}),
      Array({BsonValue("")}),
      Array({BsonValue(""), BsonValue("")}),
      Array({BsonValue("Label_10")}),
      Array({BsonValue("Label_2")}),
      Array({BsonValue("Label_2"), BsonValue("Label_10")}),
      Array({BsonValue("a\0b"s)}),
      Array({BsonValue("a\0a"s)}),
      Array({BsonValue("\xC3\xA9")}),  // é, above every ASCII byte
      Array({BsonValue("z"), BsonValue("\xC3\xA9")}),
      // U+E000 and U+10000: their bytes and their UTF-16 units order them apart.
      Array({BsonValue("\xEE\x80\x80")}),
      Array({BsonValue("\xF0\x90\x80\x80")}),
  };
  const std::vector<BsonValue> others = {
      Array({BsonValue(1)}),
      Array({BsonValue("a"), BsonValue(1)}),
      Array({BsonValue::Null}),
      Array({Array({BsonValue("a")})}),
  };
  std::vector<BsonValue> all = texts;
  all.insert(all.end(), others.begin(), others.end());
  for (const BsonValue& stored : texts) {
    std::vector<uint8_t> bytes = Stored(stored);
    for (size_t w = 0; w < all.size(); ++w) {
      SCOPED_TRACE(stored.ToString() + " to " + all[w].ToString());
      std::optional<int> order = CompareStoredTextArray(
          bytes.data() + 1, bytes.data() + bytes.size(), all[w].AsArray().Items());
      if (order)
        EXPECT_EQ(*order, Sign(stored.CompareTo(all[w])));
      else  // only an element the order depends on that is not a text leaves it undecided
        EXPECT_GE(w, texts.size());
    }
  }
}

TEST(StoredTextArrayTest, LeavesAnythingButWellFormedTextsToTheDecodedCompare) {
  const BsonValue key = Array({BsonValue("ab"), BsonValue("cd")});
  const std::vector<BsonValue> wanted = {BsonValue("ab"), BsonValue("cd")};
  const std::vector<uint8_t> good = Stored(key);
  // The bytes after the type byte: length (4), then "\x02" "0\0" length (4) "ab\0", and so on.
  struct Case {
    const char* name;
    size_t at;  // in the array's bytes
    uint8_t value;
  };
  const Case cases[] = {
      {"an element that is a number", 4, 0x10},
      {"a second element that is a number", 14, 0x10},
      {"a length past the end", 0, 0xFF},
      {"a length below the smallest", 0, 3},
      {"a text's length past the array", 7, 0x7F},
      {"a text without its zero", 13, 'x'},
      {"a text that is not UTF-8", 11, 0xFF},
      {"a name beyond ASCII", 5, 0xC3},
      {"no closing zero", 24, 1},
  };
  // Equal to the key, and decided by the first element already: damage after it counts too.
  const std::vector<BsonValue> decided_early = {BsonValue("b")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    ASSERT_LT(c.at + 1, bytes.size());
    bytes[c.at + 1] = c.value;
    for (const std::vector<BsonValue>& items : {wanted, decided_early})
      EXPECT_FALSE(CompareStoredTextArray(bytes.data() + 1, bytes.data() + bytes.size(), items));
  }
  EXPECT_EQ(CompareStoredTextArray(good.data() + 1, good.data() + good.size(), wanted), 0);
  EXPECT_FALSE(CompareStoredTextArray(good.data() + 1, good.data() + 20, wanted)) << "cut short";
}

}  // namespace
}  // namespace docdb
