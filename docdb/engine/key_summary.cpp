#include "docdb/engine/key_summary.h"

#include <bit>
#include <cmath>
#include <string>

namespace docdb {
namespace {

// The kind's place in the order of kinds: numbers of every kind compare by value, as one kind.
uint64_t Rank(BsonType type) {
  switch (type) {
    case BsonType::Int64:
    case BsonType::Double:
      return static_cast<uint64_t>(BsonType::Int32) << 56;
    default:
      return static_cast<uint64_t>(type) << 56;
  }
}

// The top 56 bits of the double's bits, turned so that they order as the numbers do (-0 as 0).
// Rounding an integer to a double keeps its order, and so does dropping low bits: both only make
// more keys equal.
uint64_t NumberBits(double number) {
  uint64_t bits = std::bit_cast<uint64_t>(number == 0 ? 0.0 : number);
  bits = (bits & (uint64_t{1} << 63)) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  return bits >> 8;
}

// Seven bytes from `skip` on, with zeros past the end: a shorter text is below a longer one that
// begins with it. Compare decides by these bytes alone while they and those before are ASCII
// (the caller vouches for those before).
std::optional<uint64_t> TextBits(const std::string& text, size_t skip, const Collation& collation) {
  uint64_t bits = 0;
  for (size_t i = skip; i < skip + 7; ++i) {
    unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (c >= 0x80)
      return std::nullopt;
    bits = (bits << 8) | collation.FoldAscii(c);
  }
  return bits;
}

}  // namespace

std::optional<uint64_t> KeySummary(const BsonValue& key, const Collation& collation, size_t skip) {
  switch (key.Type()) {
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue:
      return Rank(key.Type());
    case BsonType::Boolean:
      return Rank(key.Type()) | (key.AsBoolean() ? 1 : 0);
    case BsonType::Int32:
    case BsonType::Int64:
    case BsonType::Double: {
      double number = key.IsDouble() ? key.AsDouble() : static_cast<double>(key.AsInt64());
      if (std::isnan(number))
        return std::nullopt;
      return Rank(key.Type()) | NumberBits(number);
    }
    case BsonType::String: {
      if (!collation.HasValidOptions())
        return std::nullopt;
      std::optional<uint64_t> bits = TextBits(key.AsString(), skip, collation);
      if (!bits)
        return std::nullopt;
      return Rank(key.Type()) | *bits;
    }
    default:
      return std::nullopt;
  }
}

std::string FoldedAsciiStart(std::string_view text, const Collation& collation, size_t limit) {
  std::string start;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80)
      break;
    start += static_cast<char>(collation.FoldAscii(c));
  }
  return start;
}

size_t FoldedAsciiMatch(std::string_view text, std::string_view start, const Collation& collation) {
  size_t shared = 0;
  while (shared < start.size() && shared < text.size()) {
    auto c = static_cast<unsigned char>(text[shared]);
    if (c >= 0x80 || collation.FoldAscii(c) != static_cast<unsigned char>(start[shared]))
      break;
    ++shared;
  }
  return shared;
}

std::optional<int> CompareToStart(std::string_view text, std::string_view start,
                                  const Collation& collation) {
  if (!collation.HasValidOptions())
    return std::nullopt;
  size_t shared = FoldedAsciiMatch(text, start, collation);
  if (shared == start.size())
    return 0;
  if (shared == text.size())
    return -1;
  auto c = static_cast<unsigned char>(text[shared]);
  if (c >= 0x80)
    return std::nullopt;
  return collation.FoldAscii(c) < static_cast<unsigned char>(start[shared]) ? -1 : 1;
}

}  // namespace docdb
