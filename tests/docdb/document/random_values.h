/*
 * Builds pseudo-random BSON values from a seed, so the same seed, options and sequence of calls
 * repeat the same values in one build. Value draws a kind and passes numbers, texts, documents and
 * arrays on to their own generators; Document and Array call Value again with a growing depth, and
 * that depth ends the recursion. All draws come from one engine through Pick, so adding, removing
 * or reordering a draw changes everything generated after it. The pools are small, which makes
 * equal and nearly equal values frequent.
 */
#pragma once
// Random BSON values for the property tests: every kind, close numbers of different kinds, names
// that differ only in case, nested documents and arrays.
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_value.h"

namespace docdb::test {

class RandomValues {
 public:
  struct Options {
    bool lone_surrogates = true;  // texts the strict encoding refuses
    bool inexact_doubles = true;  // doubles the JSON text does not carry exactly
    // Depth at which Value stops choosing containers; with 0, Value() gives scalars only.
    int max_depth = 3;
  };

  explicit RandomValues(uint32_t seed) : random_(seed) {}
  RandomValues(uint32_t seed, Options options) : random_(seed), options_(options) {}

  BsonValue Value(int depth = 0) {
    // Kinds 15 and 16 are the containers, so a limit of 15 leaves only scalars. With max_depth 3,
    // Value() can nest three containers, and the innermost one receives scalars. Numbers and texts
    // own three kinds each, which makes them more frequent than the rest.
    int kind = Pick(depth < options_.max_depth ? 17 : 15);
    switch (kind) {
      case 0:
        return BsonValue::MinValue;
      case 1:
        return BsonValue::MaxValue;
      case 2:
        return BsonValue::Null;
      case 3:
        return Number();
      case 4:
        return Number();
      case 5:
        return Text();
      case 6:
        return Text();
      case 7: {
        BsonValue::Bytes bytes(Pick(6));
        for (auto& b : bytes)
          b = static_cast<uint8_t>(Pick(3));
        return bytes;
      }
      case 8:
        return ObjectId(Pick(3) - 1, Pick(2), static_cast<int16_t>(Pick(2)), Pick(3));
      case 9: {
        std::array<uint8_t, 16> bytes{};
        bytes[Pick(16)] = static_cast<uint8_t>(Pick(256));
        return Guid(bytes);
      }
      case 10:
        return Pick(2) == 0;
      case 11:
      case 12: {
        // Days stop at 28 so that the date exists in every month. The kind is drawn apart from the
        // ticks, so the same ticks can turn up both as UTC and as local time.
        int64_t ticks = DateTime(2000 + Pick(3), 1 + Pick(12), 1 + Pick(28), Pick(24), 0, 0,
                                 Pick(3), DateTimeKind::Utc)
                            .Ticks();
        DateTimeKind kind = Pick(2) == 0 ? DateTimeKind::Utc : DateTimeKind::Local;
        if (Pick(10) == 0)
          return DateTime::MinValue();
        if (Pick(10) == 0)
          return DateTime::MaxValue();
        return DateTime(ticks, kind);
      }
      case 13:
        return Number();
      case 14:
        return Text();
      case 15:
        return Document(depth + 1);
      default:
        return Array(depth + 1);
    }
  }

  BsonDocument Document(int depth = 1) {
    static const char* kNames[] = {"a", "A", "b", "B", "c", "_id", "\xC3\xA9", "\xC3\x89", "z"};
    BsonDocument doc;
    int count = Pick(5);
    // The count is the number of Set calls, not of distinct names: the same name, or one differing
    // only in case, can be drawn again.
    for (int i = 0; i < count; ++i)
      doc.Set(kNames[Pick(9)], Value(depth));
    return doc;
  }

  BsonArray Array(int depth = 1) {
    BsonArray array;
    int count = Pick(4);
    for (int i = 0; i < count; ++i)
      array.Add(Value(depth));
    return array;
  }

  BsonValue Number() {
    static const double kDoubles[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e20, -1e20, 1e30, 123.25};
    static const double kInexact[] = {0.1, 1.0000000000000002, 0.9999999999999999, 1.0 / 3};
    // Without inexact doubles the range ends at 5, which drops NaN and the infinities along with
    // the kInexact values.
    switch (Pick(options_.inexact_doubles ? 8 : 6)) {
      case 0:
        return static_cast<int32_t>(Pick(5) - 2);
      case 1:
        return static_cast<int64_t>(Pick(5) - 2);
      case 2:
        return kDoubles[Pick(10)];
      case 3: {
        static const char* kDecimals[] = {"0",
                                          "1",
                                          "1.0",
                                          "-1.00",
                                          "0.5",
                                          "2",
                                          "0.1",
                                          "79228162514264337593543950335",
                                          "-0.0000000000000000000000000001"};
        return Decimal::Parse(kDecimals[Pick(9)]);
      }
      case 4:
        // Both possible values round to 2^63 as a double, so a comparison that went through double
        // would wrongly find them equal.
        return static_cast<int64_t>(INT64_MAX - Pick(2));
      case 5:
        return static_cast<int32_t>(INT32_MIN + Pick(2));
      case 6:
        return kInexact[Pick(4)];
      default: {
        static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity()};
        return kSpecial[Pick(3)];
      }
    }
  }

  std::string Text() {
    static const char* kParts[] = {
        "a",  "A",  "b",  "B",    "\xC3\xA9", "\xC3\x89", "\xF0\x9F\x98\x80", "\xEE\x80\x80",
        "\"", "\\", "\t", "\x01", " ",        "z",        "\xE2\x80\xA8"};
    std::string text;
    int count = Pick(4);
    for (int i = 0; i < count; ++i) {
      // With the option off, the short circuit also skips the draw, so the same seed gives another
      // sequence.
      if (options_.lone_surrogates && Pick(20) == 0) {
        text += "\xED\xA0\x80";  // a lone high surrogate
      } else {
        text += kParts[Pick(15)];
      }
    }
    return text;
  }

  // Gives 0 to n - 1; n must be positive, since 0 would divide by zero.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

 private:
  std::mt19937 random_;
  Options options_;
};

}  // namespace docdb::test
