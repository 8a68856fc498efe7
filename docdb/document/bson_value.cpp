/*
 * Implements the value type on one variant whose index is the kind: construction normalizes text,
 * accessors check the kind and convert numbers, and the other operations switch on the kind to
 * compare, hash, size and print. CompareTo defines equality and the hash must follow it, so a
 * change to how a kind compares needs a matching change in HashAt. Comparing, hashing and sizing
 * recurse through nested containers; hashing and sizing carry a depth so they can stop at the
 * nesting limit. Sizing also stores its result in the shared container for later calls to reuse.
 */
#include "docdb/document/bson_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/buffer_extensions.h"
#include "docdb/document/collation.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// Uses only < and no subtraction, so extreme operands cannot overflow: Sign(INT32_MIN, 1) is -1.
template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN needs its own rule because < is false both ways for it: Sign alone would call NaN equal to
// every number, and sorting would lose its consistent order.
int CompareDoubles(double a, double b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb)
    return na == nb ? 0 : (na ? -1 : 1);
  return Sign(a, b);
}

// Exact order of two numbers of different kinds; NaN is below every other number.
int CompareMixedNumbers(const BsonValue& a, const BsonValue& b) {
  auto is_integer = [](const BsonValue& v) { return v.IsInt32() || v.IsInt64(); };
  // Both sides widen to int64_t without loss, so this pair needs no decimal.
  if (is_integer(a) && is_integer(b))
    return Sign(a.AsInt64(), b.AsInt64());
  if (a.IsDouble() || b.IsDouble()) {
    bool a_double = a.IsDouble();
    double d = a_double ? a.AsDouble() : b.AsDouble();
    const BsonValue& other = a_double ? b : a;
    int c;  // sign of (other - d)
    // NaN and the infinities are settled before the decimal branch, so CompareExact gets only a
    // finite double. NaN ranks lowest, which makes the other side greater.
    if (std::isnan(d)) {
      c = 1;
    } else if (std::isinf(d)) {
      c = d > 0 ? -1 : 1;
    } else {
      // The integer goes to decimal, not to double: as a double, 9007199254740993 would round to
      // 9007199254740992 and compare equal to it.
      Decimal m = other.IsDecimal() ? other.AsDecimal() : Decimal(other.AsInt64());
      c = Decimal::CompareExact(m, d);
    }
    // c describes the other side against the double, so it flips when the double is a: for a = 2.5
    // and b = 3, c is 1 and the result is -1.
    return a_double ? -c : c;
  }
  Decimal x = a.IsDecimal() ? a.AsDecimal() : Decimal(a.AsInt64());
  Decimal y = b.IsDecimal() ? b.AsDecimal() : Decimal(b.AsInt64());
  return Decimal::Compare(x, y);
}

// CompareTo and HashAt both go through here, so two date-times for the same instant compare equal
// and hash alike even when one is local and the other UTC.
int64_t UtcTicks(const DateTime& value) {
  return value.Kind() == DateTimeKind::Utc ? value.Ticks() : value.ToUniversalTime().Ticks();
}

// Documents compare as maps over all names, in the order of their folded names, with Null for a
// name a document lacks; equal maps then compare by element count. Walking one side's element
// order instead would make {a:1,b:2} and {a:1,c:5} each greater than the other, which breaks
// sorting and indexes.
int CompareDocuments(const BsonDocument& a, const BsonDocument& b) {
  struct Entry {
    std::string folded;
    const BsonValue* left;
    const BsonValue* right;
  };
  std::vector<Entry> names;
  names.reserve(a.Count() + b.Count());
  // Builds the union of names: first each name of a with its match in b or nullptr, then the names
  // that only b has, so a shared name is entered once.
  for (const auto& [name, value] : a)
    names.push_back({FoldName(name), &value, b.Find(name)});
  for (const auto& [name, value] : b) {
    if (a.Find(name) == nullptr)
      names.push_back({FoldName(name), nullptr, &value});
  }
  std::sort(names.begin(), names.end(),
            [](const Entry& x, const Entry& y) { return CompareOrdinal(x.folded, y.folded) < 0; });
  // For {a:1,b:2} against {a:1,c:5}, a ties, then b compares 2 with Null and gives 1; with the
  // sides swapped it compares Null with 2 and gives -1.
  for (const Entry& entry : names) {
    const BsonValue& left = entry.left ? *entry.left : BsonValue::Null;
    int c = left.CompareTo(entry.right ? *entry.right : BsonValue::Null);
    if (c != 0)
      return c;
  }
  // {a:null} and {} tie on every name, and the counts 1 and 0 make the first greater. {a:null} and
  // {b:null} tie here too, so they are equal.
  return Sign(a.Count(), b.Count());
}

// The first unequal pair decides; if one array is a prefix of the other, the shorter is smaller,
// so [1,2] < [1,2,0] < [1,3].
int CompareArrays(const BsonArray& a, const BsonArray& b) {
  const auto& x = a.Items();
  const auto& y = b.Items();
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    int c = x[i].CompareTo(y[i]);
    if (c != 0)
      return c;
  }
  return Sign(x.size(), y.size());
}

// This is 32-bit FNV-1a. Bytes are read as unsigned char so that UTF-8 bytes from 0x80 up are not
// sign-extended into the upper bits of the hash.
uint32_t HashBytes(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes)
    h = (h ^ c) * 16777619u;
  return h;
}

// Folds the upper half into the lower so both affect the result. Different values may collide: 1
// and 2^32 both give 1.
uint32_t HashInt64(int64_t value) {
  uint64_t v = static_cast<uint64_t>(value);
  return static_cast<uint32_t>(v ^ (v >> 32));
}

uint32_t HashDouble(double value) {
  // Comparison treats all NaNs as equal, yet their sign and payload bits can differ, so one
  // pattern replaces them before the bits are read.
  if (std::isnan(value))
    value = std::numeric_limits<double>::quiet_NaN();
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return static_cast<uint32_t>(bits ^ (bits >> 32));
}

// Numbers compare by exact value across kinds, so their hash depends on the value alone: an
// integer within 64 bits hashes as that integer, any other value as its nearest double (one
// exact value has one nearest double, and a decimal equal to a double converts to it exactly).
uint32_t HashNumber(const BsonValue& value) {
  constexpr double kTwoPow63 = 9223372036854775808.0;
  switch (value.Type()) {
    case BsonType::Int32:
    case BsonType::Int64:
      return HashInt64(value.AsInt64());
    case BsonType::Double: {
      double d = value.AsDouble();
      // The upper bound is exclusive because 2^63 is the first double beyond int64_t, and the
      // range test keeps the cast defined. Negative zero passes and casts to 0, so it hashes like
      // the 0.0 it equals. NaN fails the first test and an infinity fails a bound.
      if (std::trunc(d) == d && d >= -kTwoPow63 && d < kTwoPow63)
        return HashInt64(static_cast<int64_t>(d));
      return HashDouble(d);
    }
    default: {
      const Decimal x = value.AsDecimal();
      static const Decimal kMin(std::numeric_limits<int64_t>::min());
      static const Decimal kMax(std::numeric_limits<int64_t>::max());
      // The range test comes first so that only a value that fits int64_t is truncated. The
      // comparison after it filters out fractions: 2.5 truncates to 2, differs, and goes on to
      // hash as the double 2.5.
      if (Decimal::Compare(x, kMin) >= 0 && Decimal::Compare(x, kMax) <= 0) {
        int64_t whole = x.ToInt64Truncated();
        if (Decimal::Compare(Decimal(whole), x) == 0)
          return HashInt64(whole);
      }
      return HashDouble(x.ToDouble());
    }
  }
}

// Declared ahead because HashAt and the two container hashes call each other.
uint32_t HashAt(const BsonValue& value, int depth);

// Documents equal as maps over their names (any case), a missing name counting as Null, and
// in count: so elements hash in any order, Null ones not at all.
uint32_t HashDocument(const BsonDocument& document, int depth) {
  // The count belongs in the hash because it is the last tie-breaker of CompareDocuments: {a:null}
  // and {b:null} are equal, and both give 1 here.
  uint32_t h = static_cast<uint32_t>(document.Count());
  // Ends the recursion at the nesting limit. Equal documents have equal counts, so returning the
  // count alone still gives equal values equal hashes.
  if (depth >= BsonValue::kMaxNesting)
    return h;
  for (const auto& [name, element] : document) {
    // Adding makes element order irrelevant. A Null element must stay out of the sum, since an
    // equal document may lack that name altogether.
    if (!element.IsNull())
      h += FoldedNameHash(name) * 31u + HashAt(element, depth + 1) * 0x9E3779B1u;
  }
  return h;
}

// Multiplying by 31 before each item makes position count, as it does in CompareArrays: Int32
// items [1,2] give 751427 and [2,1] give 751457.
uint32_t HashArray(const BsonArray& array, int depth) {
  uint32_t h = static_cast<uint32_t>(array.Count());
  if (depth >= BsonValue::kMaxNesting)
    return h;
  for (const BsonValue& item : array.Items())
    h = h * 31u + HashAt(item, depth + 1);
  return h;
}

// Equal values hash equal: each kind hashes what CompareTo compares.
uint32_t HashAt(const BsonValue& value, int depth) {
  BsonType type = value.Type();
  uint32_t raw = 0;
  switch (type) {
    case BsonType::MinValue:
      raw = HashBytes("-oo");
      break;
    case BsonType::MaxValue:
      raw = HashBytes("+oo");
      break;
    // raw stays 0, so Null hashes to 23273 + 37 * 1 = 23310.
    case BsonType::Null:
      break;
    case BsonType::Int32:
    case BsonType::Int64:
    case BsonType::Double:
    case BsonType::Decimal:
      // Int32 1 and Decimal 1 both end at 23273 + 37 * 4 + 1 = 23422; keeping their own codes
      // would split values that compare equal.
      type = BsonType::Double;  // one kind code for all numbers
      raw = HashNumber(value);
      break;
    case BsonType::String:
      raw = HashBytes(value.AsString());
      break;
    case BsonType::Document:
      raw = HashDocument(value.AsDocument(), depth);
      break;
    case BsonType::Array:
      raw = HashArray(value.AsArray(), depth);
      break;
    case BsonType::Binary: {
      auto bytes = value.AsBinaryView();
      raw = HashBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      break;
    }
    case BsonType::ObjectId:
      raw = static_cast<uint32_t>(value.AsObjectId().GetHashCode());
      break;
    case BsonType::Guid:
      raw = static_cast<uint32_t>(value.AsGuid().GetHashCode());
      break;
    case BsonType::Boolean:
      raw = value.AsBoolean() ? 1 : 0;
      break;
    case BsonType::DateTime:
      raw = HashInt64(UtcTicks(value.AsDateTime()));
      break;
  }
  return 23273u + 37u * static_cast<uint32_t>(type) + raw;
}

std::string DoubleText(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "Infinity" : "-Infinity";
  // to_chars without a format writes the shortest text that reads back as the same double,
  // whatever the locale, and 64 characters leave ample room for it. NaN and the infinities are
  // handled above because to_chars spells them differently.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, res.ptr);
}

// Converts to decimal for mixed arithmetic: integers exactly, doubles to 15 significant digits.
Decimal ToArithmeticDecimal(const BsonValue& v) {
  switch (v.Type()) {
    case BsonType::Int32:
    case BsonType::Int64:
      return Decimal(v.AsInt64());
    case BsonType::Double:
      return Decimal::FromDouble(v.AsDouble());
    default:
      return v.AsDecimal();
  }
}

// Runs one operation in the kind that fits both operands. The caller passes it in three forms: on
// uint64_t for integers, on double, and on Decimal, which also serves mixed kinds.
template <class IntOp, class DoubleOp, class DecimalOp>
BsonValue Arithmetic(const BsonValue& a, const BsonValue& b, IntOp int_op, DoubleOp double_op,
                     DecimalOp decimal_op) {
  if (!a.IsNumber() || !b.IsNumber())
    return BsonValue::Null;
  if (a.Type() == b.Type()) {
    switch (a.Type()) {
      case BsonType::Int32:
        // The operands sign-extend to uint64_t and only the low 32 bits of the result are kept, so
        // overflow wraps instead of being undefined: 2147483647 + 1 gives -2147483648.
        return static_cast<int32_t>(static_cast<uint32_t>(
            int_op(static_cast<uint64_t>(a.AsInt32()), static_cast<uint64_t>(b.AsInt32()))));
      case BsonType::Int64:
        return static_cast<int64_t>(
            int_op(static_cast<uint64_t>(a.AsInt64()), static_cast<uint64_t>(b.AsInt64())));
      case BsonType::Double:
        return double_op(a.AsDouble(), b.AsDouble());
      default:
        return decimal_op(a.AsDecimal(), b.AsDecimal());
    }
  }
  Decimal result = decimal_op(ToArithmeticDecimal(a), ToArithmeticDecimal(b));
  // The codes rise from Int32 through Int64 and Double to Decimal, so the larger code names the
  // result's kind: Int32 1 plus Double 0.5 is computed as decimal 1.5 and returned as a Double.
  switch (std::max(a.Type(), b.Type())) {
    case BsonType::Int64:
      // Only Int32 with Int64 arrives here, and whole operands give a whole sum, difference or
      // product, so truncation drops no fraction.
      return result.ToInt64Truncated();
    case BsonType::Double:
      return result.ToDouble();
    default:
      return result;
  }
}

int64_t RoundToInt64(double value) {
  if (std::isnan(value))
    throw OverflowException("Value was either too large or too small for an Int64.");
  // In the default rounding mode a tie goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes
  // 4.
  double r = std::nearbyint(value);
  // The range is tested after rounding and before the cast, which would be undefined outside it.
  // The upper bound uses >= because the largest int64_t has no exact double; the nearest one is
  // 2^63, already too large.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) {
    throw OverflowException("Value was either too large or too small for an Int64.");
  }
  return static_cast<int64_t>(r);
}

// Marked noreturn so that accessors can end a switch branch with this call and need no dummy
// return value.
[[noreturn]] void ThrowCast(BsonType from, const char* to) {
  throw InvalidCastException("Unable to cast BSON value of type " + BsonTypeName(from) + " to " +
                             to + ".");
}

}  // namespace

BsonValue::BsonValue(const DateTime& value) : raw_(value.TruncateToMilliseconds()) {}

// Tests the pointer before building a std::string, which must not be given null; on null, raw_
// keeps its default monostate, which is Null.
BsonValue::BsonValue(const char* value) {
  if (value != nullptr) {
    std::string text(value);
    Utf8::Normalize(text);
    raw_ = std::move(text);
  }
}

// Normalizes before storing, so text entering through the public string constructors is held in
// one form. Ascii skips this step and relies on its caller instead.
BsonValue::BsonValue(std::string value) {
  Utf8::Normalize(value);
  raw_ = std::move(value);
}

BsonValue::BsonValue(std::string_view value) : BsonValue(std::string(value)) {}

// Puts the vector behind a shared_ptr, so copies of this value refer to the same bytes.
BsonValue::BsonValue(Bytes value)
    : raw_(detail::BinaryRef::Share(std::make_shared<Bytes>(std::move(value)))) {}

BsonValue::BsonValue(std::shared_ptr<Bytes> value) {
  if (value != nullptr)
    raw_ = detail::BinaryRef::Share(std::move(value));
}

BsonValue::BsonValue(detail::BinaryRef data) : raw_(std::move(data)) {}

BsonValue::BsonValue(std::shared_ptr<detail::DocumentData> data) : raw_(std::move(data)) {}

BsonValue::BsonValue(std::shared_ptr<detail::ArrayData> data) : raw_(std::move(data)) {}

const std::string& BsonValue::AsString() const {
  // The accessor returns a reference, so Null needs a string that outlives the call; this static
  // one serves all callers.
  static const std::string empty;
  if (Type() == BsonType::Null)
    return empty;
  if (Type() != BsonType::String)
    ThrowCast(Type(), "String");
  return std::get<std::string>(raw_);
}

bool BsonValue::AsBoolean() const {
  if (Type() != BsonType::Boolean)
    ThrowCast(Type(), "Boolean");
  return std::get<bool>(raw_);
}

int32_t BsonValue::AsInt32() const {
  switch (Type()) {
    case BsonType::Int32:
      return std::get<int32_t>(raw_);
    case BsonType::Int64: {
      int64_t v = std::get<int64_t>(raw_);
      // Checked before the narrowing cast, which would otherwise keep only the low 32 bits:
      // 4294967297 would turn into 1.
      if (v < INT32_MIN || v > INT32_MAX)
        throw OverflowException("Value was either too large or too small for an Int32.");
      return static_cast<int32_t>(v);
    }
    case BsonType::Double: {
      double v = std::get<double>(raw_);
      double r = std::nearbyint(v);
      // Written as a negated range so that NaN, which fails both comparisons, throws as well.
      // Rounding comes first: 2147483647.4 becomes 2147483647 and is accepted, while 2147483647.5
      // rounds up and throws.
      if (!(r >= -2147483648.0 && r <= 2147483647.0))
        throw OverflowException("Value was either too large or too small for an Int32.");
      return static_cast<int32_t>(r);
    }
    case BsonType::Decimal:
      return std::get<Decimal>(raw_).ToInt32Rounded();
    default:
      ThrowCast(Type(), "Int32");
  }
}

int64_t BsonValue::AsInt64() const {
  switch (Type()) {
    case BsonType::Int32:
      return std::get<int32_t>(raw_);
    case BsonType::Int64:
      return std::get<int64_t>(raw_);
    case BsonType::Double:
      return RoundToInt64(std::get<double>(raw_));
    case BsonType::Decimal:
      return std::get<Decimal>(raw_).ToInt64Rounded();
    default:
      ThrowCast(Type(), "Int64");
  }
}

double BsonValue::AsDouble() const {
  switch (Type()) {
    case BsonType::Int32:
      return std::get<int32_t>(raw_);
    case BsonType::Int64:
      return static_cast<double>(std::get<int64_t>(raw_));
    case BsonType::Double:
      return std::get<double>(raw_);
    case BsonType::Decimal:
      return std::get<Decimal>(raw_).ToDouble();
    default:
      ThrowCast(Type(), "Double");
  }
}

Decimal BsonValue::AsDecimal() const {
  switch (Type()) {
    case BsonType::Int32:
      return Decimal(std::get<int32_t>(raw_));
    case BsonType::Int64:
      return Decimal(std::get<int64_t>(raw_));
    case BsonType::Double:
      return Decimal::FromDouble(std::get<double>(raw_));
    case BsonType::Decimal:
      return std::get<Decimal>(raw_);
    default:
      ThrowCast(Type(), "Decimal");
  }
}

const BsonValue::Bytes& BsonValue::AsBinary() const {
  return *AsBinaryPtr();
}

const std::shared_ptr<BsonValue::Bytes>& BsonValue::AsBinaryPtr() const {
  if (Type() != BsonType::Binary)
    ThrowCast(Type(), "Binary");
  return std::get<detail::BinaryRef>(raw_)->Shared();
}

std::span<const uint8_t> BsonValue::AsBinaryView() const {
  if (Type() != BsonType::Binary)
    ThrowCast(Type(), "Binary");
  return std::get<detail::BinaryRef>(raw_)->View();
}

ObjectId BsonValue::AsObjectId() const {
  if (Type() != BsonType::ObjectId)
    ThrowCast(Type(), "ObjectId");
  return std::get<ObjectId>(raw_);
}

Guid BsonValue::AsGuid() const {
  if (Type() != BsonType::Guid)
    ThrowCast(Type(), "Guid");
  return std::get<Guid>(raw_);
}

DateTime BsonValue::AsDateTime() const {
  if (Type() != BsonType::DateTime)
    ThrowCast(Type(), "DateTime");
  return std::get<DateTime>(raw_);
}

// Returns a handle on the same container, not a copy, so changes made through the result show in
// this value.
BsonDocument BsonValue::AsDocument() const {
  if (Type() != BsonType::Document)
    ThrowCast(Type(), "Document");
  return BsonDocument(DocData());
}

BsonArray BsonValue::AsArray() const {
  if (Type() != BsonType::Array)
    ThrowCast(Type(), "Array");
  return BsonArray(ArrData());
}

BsonValue BsonValue::operator[](std::string_view name) const {
  if (Type() != BsonType::Document) {
    throw InvalidOperationException("Cannot access non-document type value on " + RawText());
  }
  // A temporary handle does the lookup, and the element comes back as a new BsonValue; assigning
  // to it would not change the document, which is what Set is for.
  return BsonDocument(DocData()).Get(name);
}

BsonValue BsonValue::operator[](int index) const {
  if (Type() != BsonType::Array) {
    throw InvalidOperationException("Cannot access non-array type value on " + RawText());
  }
  return BsonArray(ArrData())[index];
}

// The temporary handle shares the container, so the write outlasts it and is seen by every value
// that holds the same document.
void BsonValue::Set(std::string_view name, BsonValue value) {
  if (Type() != BsonType::Document) {
    throw InvalidOperationException("Cannot access non-document type value on " + RawText());
  }
  BsonDocument(DocData()).Set(name, std::move(value));
}

void BsonValue::Set(int index, BsonValue value) {
  if (Type() != BsonType::Array) {
    throw InvalidOperationException("Cannot access non-array type value on " + RawText());
  }
  BsonArray(ArrData()).Set(index, std::move(value));
}

int BsonValue::CompareTo(const BsonValue& other) const {
  return CompareTo(other, Collation::Binary());
}

// Settles equal kinds by their own rule, then numbers of different kinds by value, and other pairs
// by kind code alone.
int BsonValue::CompareTo(const BsonValue& other, const Collation& collation) const {
  if (Type() == other.Type()) {
    switch (Type()) {
      case BsonType::MinValue:
      case BsonType::Null:
      case BsonType::MaxValue:
        return 0;
      case BsonType::Int32:
        return Sign(std::get<int32_t>(raw_), std::get<int32_t>(other.raw_));
      case BsonType::Int64:
        return Sign(std::get<int64_t>(raw_), std::get<int64_t>(other.raw_));
      case BsonType::Double:
        return CompareDoubles(std::get<double>(raw_), std::get<double>(other.raw_));
      case BsonType::Decimal:
        return Decimal::Compare(std::get<Decimal>(raw_), std::get<Decimal>(other.raw_));
      case BsonType::String:
        // The collation applies to this string only: the container cases do not pass it on, so
        // strings inside documents and arrays compare with the binary one.
        return collation.Compare(std::get<std::string>(raw_), std::get<std::string>(other.raw_));
      case BsonType::Document:
        return CompareDocuments(BsonDocument(DocData()), BsonDocument(other.DocData()));
      case BsonType::Array:
        return CompareArrays(BsonArray(ArrData()), BsonArray(other.ArrData()));
      case BsonType::Binary:
        return BufferExtensions::BinaryCompareTo(AsBinaryView(), other.AsBinaryView());
      case BsonType::ObjectId:
        return std::get<ObjectId>(raw_).CompareTo(std::get<ObjectId>(other.raw_));
      case BsonType::Guid:
        return std::get<Guid>(raw_).CompareTo(std::get<Guid>(other.raw_));
      case BsonType::Boolean:
        return Sign(std::get<bool>(raw_), std::get<bool>(other.raw_));
      case BsonType::DateTime:
        return Sign(UtcTicks(std::get<DateTime>(raw_)), UtcTicks(std::get<DateTime>(other.raw_)));
    }
    // Each enumerator returns above, so only a kind code outside the enum gets here.
    throw NotImplementedException();
  }
  // Must precede the comparison by code, which would put Int32 5 (code 2) below Double 1.5 (code
  // 4).
  if (IsNumber() && other.IsNumber())
    return CompareMixedNumbers(*this, other);
  // The code alone orders different kinds, so MinValue (0) is below everything else, MaxValue (14)
  // above, and any String (6) below any Boolean (12).
  return Sign(static_cast<uint8_t>(Type()), static_cast<uint8_t>(other.Type()));
}

int32_t BsonValue::GetHashCode() const {
  return static_cast<int32_t>(HashAt(*this, 0));
}

int32_t BsonValue::GetBytesCount(bool recalculate) const {
  return GetBytesCountAt(recalculate, 0);
}

// Counts the value's own bytes, without type byte or name. The outermost container has depth 0 and
// each nested one adds 1, so 256 levels are accepted and the next one throws.
int32_t BsonValue::GetBytesCountAt(bool recalculate, int depth) const {
  switch (Type()) {
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue:
      return 0;
    case BsonType::Int32:
      return 4;
    case BsonType::Int64:
    case BsonType::Double:
    case BsonType::DateTime:
      return 8;
    case BsonType::Decimal:
    case BsonType::Guid:
      return 16;
    case BsonType::String:
      return static_cast<int32_t>(std::get<std::string>(raw_).size());
    case BsonType::Binary:
      return static_cast<int32_t>(AsBinaryView().size());
    case BsonType::ObjectId:
      return 12;
    case BsonType::Boolean:
      return 1;
    case BsonType::Document: {
      auto& data = *DocData();
      int32_t cached = data.cached_length.load(std::memory_order_relaxed);
      // A container takes at least 5 bytes, so 0 can mean that no length is stored. A hit returns
      // before the depth check and without visiting the elements.
      if (!recalculate && cached > 0)
        return cached;
      if (depth >= kMaxNesting)
        throw ZoltException::DocumentMaxDepth(kMaxNesting);
      // An empty document takes 5 bytes: a 4-byte length and a closing zero. The sum is 64-bit so
      // that it can pass INT32_MAX and be caught below. {a:1} with an Int32 gives 5 + 7 = 12.
      int64_t length = 5;
      for (size_t i = 0; i < data.slots.size(); ++i) {
        // A slot can be unused, and its element must not be counted.
        if (data.slots.Used(i)) {
          const auto& element = data.slots[i].element;
          length += GetBytesCountElementAt(element.first, element.second, depth + 1);
        }
      }
      if (length > INT32_MAX)
        throw OverflowException("Document is larger than the binary form can hold.");
      // Stored even when the caller asked for a recount, so a later call with false can use it.
      // Relaxed order is enough because the number publishes no other data.
      data.cached_length.store(static_cast<int32_t>(length), std::memory_order_relaxed);
      return static_cast<int32_t>(length);
    }
    case BsonType::Array: {
      auto& data = *ArrData();
      int32_t cached = data.cached_length.load(std::memory_order_relaxed);
      if (!recalculate && cached > 0)
        return cached;
      if (depth >= kMaxNesting)
        throw ZoltException::DocumentMaxDepth(kMaxNesting);
      int64_t length = 5;
      char name[16];
      for (size_t i = 0; i < data.items.size(); ++i) {
        // The binary form names array items by their decimal index, so the name's length grows
        // with the position: item 9 has one character and item 10 has two. Int32 [1,2] gives 5 + 7
        // + 7 = 19.
        auto res = std::to_chars(name, name + sizeof(name), i);
        length += GetBytesCountElementAt(std::string_view(name, res.ptr - name), data.items[i],
                                         depth + 1);
      }
      if (length > INT32_MAX)
        throw OverflowException("Array is larger than the binary form can hold.");
      data.cached_length.store(static_cast<int32_t>(length), std::memory_order_relaxed);
      return static_cast<int32_t>(length);
    }
  }
  throw ArgumentException("Invalid BSON type code " + std::to_string(static_cast<int>(Type())));
}

int32_t BsonValue::GetBytesCountElement(std::string_view name, const BsonValue& value) {
  return GetBytesCountElementAt(name, value, 0);
}

int32_t BsonValue::GetBytesCountElementAt(std::string_view name, const BsonValue& value,
                                          int depth) {
  // String and binary carry a 4-byte length plus one more byte, a closing zero or a subtype; a
  // Guid is written as binary, so its 16 bytes need the same 5.
  int64_t extra = (value.IsString() || value.IsBinary() || value.IsGuid()) ? 5 : 0;
  // Recounts with true, so a container's total never rests on a nested container's cached length.
  // For s:"hi" the size is 1 + 1 + 1 + 2 + 5 = 10.
  int64_t size =
      1 + static_cast<int64_t>(name.size()) + 1 + value.GetBytesCountAt(true, depth) + extra;
  if (size > INT32_MAX)
    throw OverflowException("Element is larger than the binary form can hold.");
  return static_cast<int32_t>(size);
}

std::string BsonValue::ToString() const {
  return JsonSerializer::Serialize(*this);
}

std::string BsonValue::RawText() const {
  switch (Type()) {
    case BsonType::MinValue:
      return "-oo";
    case BsonType::MaxValue:
      return "+oo";
    case BsonType::Null:
      return "";
    case BsonType::Int32:
      return std::to_string(std::get<int32_t>(raw_));
    case BsonType::Int64:
      return std::to_string(std::get<int64_t>(raw_));
    case BsonType::Double:
      return DoubleText(std::get<double>(raw_));
    case BsonType::Decimal:
      return std::get<Decimal>(raw_).ToString();
    case BsonType::String:
      return std::get<std::string>(raw_);
    case BsonType::ObjectId:
      return std::get<ObjectId>(raw_).ToString();
    case BsonType::Guid:
      return std::get<Guid>(raw_).ToString();
    case BsonType::Boolean:
      return std::get<bool>(raw_) ? "True" : "False";
    case BsonType::DateTime:
      return std::get<DateTime>(raw_).ToRoundTripString();
    // Documents, arrays and binaries have no short raw form, so they use the JSON text.
    default:
      return ToString();
  }
}

BsonValue operator+(const BsonValue& a, const BsonValue& b) {
  return Arithmetic(
      a, b, [](uint64_t x, uint64_t y) { return x + y; }, [](double x, double y) { return x + y; },
      [](const Decimal& x, const Decimal& y) { return x + y; });
}

BsonValue operator-(const BsonValue& a, const BsonValue& b) {
  return Arithmetic(
      a, b, [](uint64_t x, uint64_t y) { return x - y; }, [](double x, double y) { return x - y; },
      [](const Decimal& x, const Decimal& y) { return x - y; });
}

// The low 64 bits of a product are the same for signed and unsigned operands, so the uint64_t form
// is right for negative integers too: -2 * 3 gives -6.
BsonValue operator*(const BsonValue& a, const BsonValue& b) {
  return Arithmetic(
      a, b, [](uint64_t x, uint64_t y) { return x * y; }, [](double x, double y) { return x * y; },
      [](const Decimal& x, const Decimal& y) { return x * y; });
}

// Bypasses Arithmetic because two integers must divide as doubles: 7 / 2 gives 3.5, not 3.
BsonValue operator/(const BsonValue& a, const BsonValue& b) {
  if (!a.IsNumber() || !b.IsNumber())
    return BsonValue::Null;
  // Tested before the double path so that a Decimal operand is not first rounded to a double.
  if (a.IsDecimal() || b.IsDecimal())
    return ToArithmeticDecimal(a) / ToArithmeticDecimal(b);
  // Integer operands become doubles, so a zero divisor follows the IEEE rules and throws nothing:
  // 1 / 0 gives infinity and 0 / 0 gives NaN.
  return a.AsDouble() / b.AsDouble();
}

}  // namespace docdb
