#pragma once
// A BSON value: its kind and its raw value. Values of the scalar kinds are plain values; documents,
// arrays and binaries are shared by reference: copying a BsonValue (or a BsonDocument/BsonArray
// handle) shares the same container, so a change through one handle is seen by all. Nothing here
// locks; see bson_document.h.
//
// Text is UTF-8. A text that came from outside may also hold a lone UTF-16 surrogate encoded as
// three bytes (as the JSON \uD800 escape makes); the strict encoding (binary form, byte counts)
// refuses it, the lenient one (index keys, slice strings) writes U+FFFD in its place.
//
// All values share one total order (CompareTo): a strict weak order, so it can sort and key
// indexes. Numbers of the four kinds compare by their exact value (NaN below every other number).
#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "docdb/document/binary_data.h"
#include "docdb/document/bson_type.h"
#include "docdb/document/date_time.h"
#include "docdb/document/decimal.h"
#include "docdb/document/guid.h"
#include "docdb/document/object_id.h"

namespace docdb {

class BsonArray;
class BsonDocument;
class Collation;

namespace detail {
struct DocumentData;
struct ArrayData;
}  // namespace detail

class BsonValue {
 public:
  using Bytes = std::vector<uint8_t>;
  // Deepest nesting of documents and arrays that sizes, the binary form and the JSON reader
  // accept (ZoltException 201 or 203 beyond it), so no input can exhaust the stack.
  static constexpr int kMaxNesting = 256;

  BsonValue() noexcept : raw_(std::monostate{}) {}
  BsonValue(std::nullptr_t) noexcept : raw_(std::monostate{}) {}  // NOLINT
  BsonValue(int32_t value) : raw_(value) {}                       // NOLINT
  BsonValue(int64_t value) : raw_(value) {}                       // NOLINT
  template <class T>
  requires(std::is_same_v<T, long long> && !std::is_same_v<long long, int64_t>) BsonValue(T value)
      : BsonValue(static_cast<int64_t>(value)) {}   // NOLINT
  BsonValue(double value) : raw_(value) {}          // NOLINT
  BsonValue(const Decimal& value) : raw_(value) {}  // NOLINT
  BsonValue(bool value) : raw_(value) {}            // NOLINT
  // Truncated to whole milliseconds, except the smallest and largest date-times.
  BsonValue(const DateTime& value);                  // NOLINT
  BsonValue(const Guid& value) : raw_(value) {}      // NOLINT
  BsonValue(const ObjectId& value) : raw_(value) {}  // NOLINT
  // Invalid UTF-8 bytes become U+FFFD (see Utf8::Normalize).
  BsonValue(std::string value);             // NOLINT
  BsonValue(std::string_view value);        // NOLINT
  BsonValue(const char* value);             // NOLINT: a null pointer gives Null
  BsonValue(Bytes value);                   // NOLINT
  BsonValue(std::shared_ptr<Bytes> value);  // NOLINT: a null pointer gives Null
  // A text the caller has found to be ASCII: what BsonValue(std::string) gives, without its check.
  static BsonValue Ascii(std::string_view text) {
    return BsonValue(ValidText{}, std::string(text));
  }

  static const BsonValue Null;
  static const BsonValue MinValue;
  static const BsonValue MaxValue;

  // Assigning to a temporary (doc["a"] = 1) would silently do nothing: use Set.
  BsonValue(const BsonValue&) = default;
  BsonValue(BsonValue&&) noexcept = default;
  BsonValue& operator=(const BsonValue&) & = default;
  BsonValue& operator=(BsonValue&&) & noexcept = default;
  ~BsonValue() = default;

  // The alternatives of the raw value lie in the order of the kinds' codes.
  BsonType Type() const { return static_cast<BsonType>(raw_.index()); }

  bool IsNull() const { return Type() == BsonType::Null; }
  bool IsMinValue() const { return Type() == BsonType::MinValue; }
  bool IsMaxValue() const { return Type() == BsonType::MaxValue; }
  bool IsInt32() const { return Type() == BsonType::Int32; }
  bool IsInt64() const { return Type() == BsonType::Int64; }
  bool IsDouble() const { return Type() == BsonType::Double; }
  bool IsDecimal() const { return Type() == BsonType::Decimal; }
  bool IsNumber() const {
    return Type() == BsonType::Int32 || Type() == BsonType::Int64 || Type() == BsonType::Double ||
           Type() == BsonType::Decimal;
  }
  bool IsString() const { return Type() == BsonType::String; }
  bool IsDocument() const { return Type() == BsonType::Document; }
  bool IsArray() const { return Type() == BsonType::Array; }
  bool IsBinary() const { return Type() == BsonType::Binary; }
  bool IsObjectId() const { return Type() == BsonType::ObjectId; }
  bool IsGuid() const { return Type() == BsonType::Guid; }
  bool IsBoolean() const { return Type() == BsonType::Boolean; }
  bool IsDateTime() const { return Type() == BsonType::DateTime; }

  // Accessors throw InvalidCastException for a value of another kind. AsString gives an empty text
  // for Null. The numeric ones convert any number kind: to an integer rounding half to even with
  // OverflowException outside the range; to decimal by Decimal::FromDouble for a Double.
  const std::string& AsString() const;
  bool AsBoolean() const;
  int32_t AsInt32() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  Decimal AsDecimal() const;
  const Bytes& AsBinary() const;
  const std::shared_ptr<Bytes>& AsBinaryPtr() const;
  // The bytes without making the vector the two above hand out (see binary_data.h); valid until
  // the value changes or is destroyed.
  std::span<const uint8_t> AsBinaryView() const;
  ObjectId AsObjectId() const;
  Guid AsGuid() const;
  DateTime AsDateTime() const;
  BsonDocument AsDocument() const;
  BsonArray AsArray() const;

  // By name on a document (Null when absent), by position on an array (IndexOutOfRangeException
  // outside it). On any other kind: InvalidOperationException "Cannot access non-document type
  // value on ..." / "Cannot access non-array type value on ..." with the raw value's text.
  BsonValue operator[](std::string_view name) const;
  BsonValue operator[](int index) const;
  BsonValue operator[](const char* name) const { return (*this)[std::string_view(name)]; }
  void Set(std::string_view name, BsonValue value);
  void Set(int index, BsonValue value);
  // The stored member of a document without copying it: nullptr when absent or when this is not
  // a document. Valid until the document changes. folded_hash is FoldedNameHash(name).
  const BsonValue* FindMember(std::string_view name) const;
  const BsonValue* FindMember(std::string_view name, uint32_t folded_hash) const;

  // The total order with the binary collation (ordinal, case-sensitive) or the given one; -1, 0, 1.
  int CompareTo(const BsonValue& other) const;
  int CompareTo(const BsonValue& other, const Collation& collation) const;
  bool Equals(const BsonValue& other) const { return CompareTo(other) == 0; }

  // Equal under Equals means equal hash, across kinds too (Int32 1, Int64 1, Double 1.0 and
  // Decimal 1 hash alike; a local date hashes as its UTC instant; containers by their content).
  int32_t GetHashCode() const;

  // Byte length in the binary form. Documents and arrays cache it: with recalculate false a
  // cached length is reused, with true every nested container is recomputed.
  int32_t GetBytesCount(bool recalculate) const;
  // Type byte + UTF-8 name + zero + value bytes (+5 for String, Binary and Guid).
  static int32_t GetBytesCountElement(std::string_view name, const BsonValue& value);

  // The compact extended JSON text.
  std::string ToString() const;
  // The raw value's own text, as messages show it ("-oo", "+oo", "" for Null, digits, ...).
  std::string RawText() const;

  friend bool operator==(const BsonValue& a, const BsonValue& b) { return a.CompareTo(b) == 0; }
  friend std::strong_ordering operator<=>(const BsonValue& a, const BsonValue& b) {
    return a.CompareTo(b) <=> 0;
  }

  // Arithmetic between numbers (Null when either side is not a number). Same kinds stay in that
  // kind (integers wrap); mixed kinds compute in decimal and take the larger kind. Division gives a
  // Double unless a side is a Decimal.
  friend BsonValue operator+(const BsonValue& a, const BsonValue& b);
  friend BsonValue operator-(const BsonValue& a, const BsonValue& b);
  friend BsonValue operator*(const BsonValue& a, const BsonValue& b);
  friend BsonValue operator/(const BsonValue& a, const BsonValue& b);

 protected:
  explicit BsonValue(std::shared_ptr<detail::DocumentData> data);
  explicit BsonValue(std::shared_ptr<detail::ArrayData> data);
  explicit BsonValue(detail::BinaryRef data);
  // Only on a value of that kind.
  const std::shared_ptr<detail::DocumentData>& DocData() const {
    return *std::get_if<std::shared_ptr<detail::DocumentData>>(&raw_);
  }
  const std::shared_ptr<detail::ArrayData>& ArrData() const {
    return *std::get_if<std::shared_ptr<detail::ArrayData>>(&raw_);
  }

 private:
  struct MinTag {};
  struct MaxTag {};
  // Indexed by BsonType (Null is the monostate), so the kind costs no field of its own.
  using Raw =
      std::variant<MinTag, std::monostate, int32_t, int64_t, double, Decimal, std::string,
                   std::shared_ptr<detail::DocumentData>, std::shared_ptr<detail::ArrayData>,
                   detail::BinaryRef, ObjectId, Guid, bool, DateTime, MaxTag>;
  explicit BsonValue(MinTag tag) : raw_(tag) {}
  explicit BsonValue(MaxTag tag) : raw_(tag) {}
  // A text already known to be strict UTF-8 (so already in the form held in memory).
  struct ValidText {};
  BsonValue(ValidText, std::string&& value) : raw_(std::move(value)) {}
  int32_t GetBytesCountAt(bool recalculate, int depth) const;
  static int32_t GetBytesCountElementAt(std::string_view name, const BsonValue& value, int depth);

  Raw raw_ = std::monostate{};

  friend class BsonDocument;
  friend class BsonArray;
  friend class BufferReader;
  friend class BufferWriter;
  friend class BsonExpression;
};

// Hash and equality for unordered containers, as the set functions of the expressions use them:
// Int32 1 and Double 1.0 are equal but hash differently; containers hash by identity.
struct BsonValueHash {
  size_t operator()(const BsonValue& value) const {
    return static_cast<size_t>(static_cast<uint32_t>(value.GetHashCode()));
  }
};
struct BsonValueEqual {
  bool operator()(const BsonValue& a, const BsonValue& b) const { return a.Equals(b); }
};

inline const BsonValue BsonValue::Null{};
inline const BsonValue BsonValue::MinValue{MinTag{}};
inline const BsonValue BsonValue::MaxValue{MaxTag{}};

}  // namespace docdb
