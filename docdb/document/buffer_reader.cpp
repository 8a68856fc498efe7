/*
 * Decodes values, index keys and BSON documents from bytes that may be split across slices. Reads
 * consume from one position kept by SliceChain, so callers must ask for values in the order they
 * were stored. ReadDocument and ReadArray start a recursion through ReadDocumentInto,
 * ReadArrayInto and ReadValue that carries the nesting depth, and they turn an exception into a
 * Result holding what was read so far. In a full document read, ReadFlatElement tries each element
 * first within the current slice; what it declines goes through ReadName and ReadValue, which can
 * cross slices. With a field list, WantedNames picks the elements to decode and SkipValue passes
 * over the others.
 */
#include "docdb/document/buffer_reader.h"

#include <algorithm>

#include "docdb/document/buffer_extensions.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// ReadValue maps exactly these two values to DateTime::MinValue() and DateTime::MaxValue(), before
// the range check and without a conversion to local time.
constexpr int64_t kMinDateMilliseconds = -62135596800000;
constexpr int64_t kMaxDateMilliseconds = 253402300800000;
constexpr int64_t kMaxMillisecondsMagnitude = 315537897599999;
const char* const kMustFit = "current value must fit inside defined buffer";

// Being noreturn lets ReadValue end its default case on this call without a value to return.
[[noreturn]] void NotSupported() {
  throw NotSupportedException("BSON type not supported");
}

// The first zero byte in [p, limit) (limit when none), eight bytes at a time; *high collects the
// bits of the bytes before it, so (*high & 0x80...) tells whether any is outside ASCII.
const uint8_t* FindZero(const uint8_t* p, const uint8_t* limit, uint64_t* high) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  uint64_t bits = 0;
  for (; limit - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // Subtracting one from each byte sets the top bit of a zero byte; a borrow can leave false
    // marks only above the first zero. With low bytes 41 42 00 the lowest mark is bit 23, and 23 /
    // 8 gives index 2. This relies on the first byte in memory being the lowest of the word.
    uint64_t zero = (word - kOnes) & ~word & kHighBits;  // exact at the lowest zero byte
    if (zero != 0) {
      int bytes = __builtin_ctzll(zero) / 8;
      *high = bits | (word & ((uint64_t{1} << (8 * bytes)) - 1));
      return p + bytes;
    }
    bits |= word;
  }
  // Fewer than eight bytes remain, so they are taken singly. They gather in the low byte of bits,
  // where the callers' mask still sees a top bit.
  for (; p < limit && *p != 0; ++p)
    bits |= *p;
  *high = bits;
  return p;
}

// FoldedNameHash of the name of n bytes at p, which lie in a slice with `available` bytes from p;
// `ascii` tells that they are ASCII.
uint32_t NameHash(const uint8_t* p, int32_t n, int32_t available, bool ascii) {
  // The load takes eight bytes whatever the name's length, hence the demand on available. The
  // result has to equal FoldedNameHash, because WantedNames hashes its names with that and
  // compares the two.
  if (ascii && n > 0 && n <= 8 && available >= 8) {
    // A short ASCII name hashes straight from the word that holds it.
    uint64_t word;
    std::memcpy(&word, p, 8);
    // A full eight-byte name needs no mask, and a shift by 64 would be undefined.
    if (n < 8)
      word &= (uint64_t{1} << (8 * n)) - 1;
    return detail::NameHashFinish(detail::NameHashStep(
        detail::NameHashStart(static_cast<size_t>(n)), detail::UpperAsciiWord(word)));
  }
  return FoldedNameHash(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
}

// The bit of a name hash in ReadDocumentInto's set of hashes seen.
uint32_t SeenBit(uint32_t hash) {
  // The result, 0 to 255, addresses four 64-bit words: bit 200 is bit 8 of word 3.
  return (hash ^ (hash >> 16)) & 255;
}

}  // namespace

// The wanted names, compared ignoring case.
// A handful of names, matched on the folded-name hash the reader computes anyway: a document
// is read for a few fields on every row of a scan.
class BufferReader::WantedNames {
 public:
  // Names that differ only in case are kept once. A second copy could stay unfound and hold
  // remaining_ above zero, so reading would not stop early.
  explicit WantedNames(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      uint32_t hash = FoldedNameHash(name);
      if (Find(name, hash) < 0)
        names_.push_back({hash, name});
    }
    remaining_ = names_.size();
  }
  bool Empty() const { return remaining_ == 0; }
  size_t Size() const { return names_.size(); }
  // The place of a name still wanted; -1 when it is not.
  int Find(std::string_view name, uint32_t hash) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      const Name& wanted = names_[i];
      // The hash is compared first to spare most text comparisons. A name already found no longer
      // matches, so with a field list the first of several equal names counts, while a full read
      // lets a later one replace it.
      if (wanted.hash == hash && !wanted.found && NamesEqualIgnoreCase(wanted.name, name))
        return static_cast<int>(i);
    }
    return -1;
  }
  void Remove(int place) {
    // The entry is marked, not erased, so places handed out by Find and the value of Size() stay
    // the same.
    names_[static_cast<size_t>(place)].found = true;
    remaining_--;
  }

 private:
  struct Name {
    uint32_t hash;
    // Points into the caller's strings, which must outlive this object.
    std::string_view name;
    bool found = false;
  };
  std::vector<Name> names_;
  size_t remaining_ = 0;
};

void BufferReader::Read(uint8_t* bytes, int32_t offset, int32_t count) {
  if (bytes == nullptr) {
    Skip(count);
    return;
  }
  uint8_t* to = bytes + offset;
  // The callback runs once for each contiguous piece; to is captured by reference so that the next
  // piece lands behind the last.
  Walk(count, [&to](uint8_t* from, int32_t n) {
    std::memcpy(to, from, static_cast<size_t>(n));
    to += n;
  });
}

template <class Container>
void BufferReader::ReadInto(Container& out, int32_t count) {
  Walk(count, [&out](uint8_t* from, int32_t n) { out.insert(out.end(), from, from + n); });
}

void BufferReader::ReadFixed(void* bytes, int32_t count) {
  Read(static_cast<uint8_t*>(bytes), 0, count);
}

uint8_t BufferReader::ReadByte() {
  return ReadRaw<uint8_t>();
}

bool BufferReader::ReadBoolean() {
  return ReadByte() != 0;
}

int32_t BufferReader::ReadInt32() {
  return ReadRaw<int32_t>();
}

int64_t BufferReader::ReadInt64() {
  return ReadRaw<int64_t>();
}

uint32_t BufferReader::ReadUInt32() {
  return ReadRaw<uint32_t>();
}

double BufferReader::ReadDouble() {
  return ReadRaw<double>();
}

Decimal BufferReader::ReadDecimal() {
  std::array<int32_t, 4> bits;
  ReadFixed(bits.data(), 16);
  return Decimal::FromBits(bits);
}

Guid BufferReader::ReadGuid() {
  uint8_t bytes[16];
  ReadFixed(bytes, 16);
  return Guid::FromByteArray(bytes);
}

ObjectId BufferReader::ReadObjectId() {
  uint8_t bytes[12];
  ReadFixed(bytes, 12);
  return ObjectId(bytes, 12, 0);
}

PageAddress BufferReader::ReadPageAddress() {
  // Read in its own statement because the order in which constructor arguments are evaluated is
  // not fixed, and the page number comes before the byte.
  uint32_t page = ReadUInt32();
  return PageAddress(page, ReadByte());
}

std::string BufferReader::ReadString(int32_t count) {
  std::string raw;
  ReadInto(raw, count);
  if (Utf8::IsValid(raw))
    return raw;
  return Utf8::DecodeStrict(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

std::string BufferReader::ReadCString() {
  std::string raw;
  for (;;) {
    Constants::ENSURE(!IsEOF(), kMustFit);
    int32_t available = Available();
    const uint8_t* p = Here(available);
    const void* zero = std::memchr(p, 0, static_cast<size_t>(available));
    if (zero != nullptr) {
      int32_t n = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - p);
      raw.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      MoveForward(n + 1);
      break;
    }
    // No terminator in this slice: keep its bytes and go on with the next. UTF-8 is checked only
    // on the joined text, since a character may be split between slices.
    raw.append(reinterpret_cast<const char*>(p), static_cast<size_t>(available));
    MoveForward(available);
  }
  if (Utf8::IsValid(raw))
    return raw;
  return Utf8::DecodeStrict(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

DateTime BufferReader::ReadDateTime() {
  int64_t ticks = ReadInt64();
  DateTime value(ticks, DateTimeKind::Utc);  // out of range: ArgumentOutOfRangeException
  return utc_date_ ? value.ToLocalTime() : value;
}

BsonValue BufferReader::ReadIndexKey() {
  // The low six bits give the type. The top two matter only for String and Binary, the only types
  // followed by a second length byte.
  uint8_t byte0 = ReadByte();
  BsonType type = static_cast<BsonType>(byte0 & 0x3F);
  switch (type) {
    case BsonType::MinValue:
      return BsonValue::MinValue;
    case BsonType::Null:
      return BsonValue::Null;
    case BsonType::MaxValue:
      return BsonValue::MaxValue;
    case BsonType::Int32:
      return ReadInt32();
    case BsonType::Int64:
      return ReadInt64();
    case BsonType::Double:
      return ReadDouble();
    case BsonType::Decimal:
      return ReadDecimal();
    case BsonType::String:
    case BsonType::Binary: {
      uint8_t kind;
      int32_t length;
      ExtendedLengthHelper::ReadLength(byte0, ReadByte(), kind, length);
      if (type == BsonType::String)
        return ReadString(length);
      // Ten bits cap the length at 1023, so allocating before the bytes are known to be there
      // costs little.
      std::vector<uint8_t> bytes(static_cast<size_t>(length));
      Read(bytes.data(), 0, length);
      return bytes;
    }
    case BsonType::Document:
      return ReadDocument().GetValue();
    case BsonType::Array:
      return ReadArray().GetValue();
    case BsonType::ObjectId:
      return ReadObjectId();
    case BsonType::Guid:
      return ReadGuid();
    case BsonType::Boolean:
      return ReadBoolean();
    case BsonType::DateTime:
      return ReadDateTime();
  }
  throw NotImplementedException();
}

Result<BsonDocument> BufferReader::ReadDocument(const std::vector<std::string>* fields) {
  std::optional<BsonDocument> document;
  try {
    std::optional<WantedNames> wanted;
    if (fields != nullptr && !fields->empty())
      wanted.emplace(*fields);
    ReadDocumentInto(document, wanted ? &*wanted : nullptr, 0);
  } catch (...) {
    // If the failure came before the document was made, such as on a bad length, an empty one goes
    // back with the exception.
    return Result<BsonDocument>(document ? *document : BsonDocument(), std::current_exception());
  }
  return Result<BsonDocument>(*document);
}

Result<BsonArray> BufferReader::ReadArray() {
  BsonArray array;
  try {
    ReadArrayInto(array, 0);
  } catch (...) {
    return Result<BsonArray>(array, std::current_exception());
  }
  return Result<BsonArray>(array);
}

int64_t BufferReader::ReadLength() {
  int32_t length = ReadRaw<int32_t>();
  Constants::ENSURE(length >= 5 && length <= kMaxDocumentLength, "invalid document length");
  // The length counts its own four bytes and the closing zero. A document of length 20 at position
  // 100 has position 104 here and gives 119, where the closing zero lies; length 5 gives the
  // current position, so no element is read.
  return Position() + length - 5;  // where the elements end
}

// Walks the elements without moving the reader. The result only sizes a reservation, so stopping
// at the slice's end or at a malformed element is no error here; the real reading reports that.
int32_t BufferReader::CountElements(int64_t end) const {
  int64_t span = std::min<int64_t>(end - Position(), Available());
  if (span <= 0)
    return 0;
  const uint8_t* p = Here(static_cast<int32_t>(span));
  const uint8_t* limit = p + span;
  int32_t count = 0;
  while (p < limit) {
    uint8_t type = *p++;
    uint64_t high;
    p = FindZero(p, limit, &high);
    if (p == limit)
      break;
    ++p;
    int64_t size = BinaryValueSize(type, p, limit);
    if (size < 0 || size > limit - p)
      break;
    p += size;
    ++count;
  }
  return count;
}

std::string_view BufferReader::ReadName(std::string& spill, uint32_t* hash) {
  int32_t available = Available();
  if (available > 0) {
    const uint8_t* p = Here(available);
    uint64_t high;
    const uint8_t* zero = FindZero(p, p + available, &high);
    int32_t n = static_cast<int32_t>(zero - p);
    // A name "ab" needs three bytes with its zero, so it takes this path only with at least four
    // available. With no zero in the slice, n equals available and the test fails too.
    if (n + 1 < available) {  // the slice stays current, so the name stays readable
      std::string_view name(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      bool ascii = (high & 0x8080808080808080ull) == 0;
      if (!ascii && !Utf8::IsValid(name))
        Utf8::DecodeStrict(p, name.size());  // throws the strict decoding error
      if (hash != nullptr)
        *hash = NameHash(p, n, available, ascii);
      Advance(n + 1);
      return name;
    }
  }
  return ReadNameAcross(spill, hash);
}

std::string_view BufferReader::ReadNameAcross(std::string& spill, uint32_t* hash) {
  // The returned view refers to spill and holds only until the next name is read into it.
  spill = ReadCString();
  if (hash != nullptr)
    *hash = FoldedNameHash(spill);
  return spill;
}

bool BufferReader::ReadFlatElement(BsonDocument& document, int64_t end, uint64_t* seen) {
  // One byte of the slice stays unread, so that the slice stays current (see Advance), and
  // bytes beyond the slice's array are left to the full reading's failure.
  int64_t span = std::min<int64_t>({end - Position(), Available() - 1, Checked()});
  if (span < 2)
    return false;
  const uint8_t* element = Here(static_cast<int32_t>(span));
  const uint8_t* limit = element + span;
  const uint8_t* name = element + 1;
  uint64_t high;
  const uint8_t* zero = FindZero(name, limit, &high);
  // Nothing has been consumed yet, so here, as at the other early returns, the full reading can
  // start again at the type byte.
  if (zero == limit || (high & 0x8080808080808080ull) != 0)
    return false;
  const uint8_t* value = zero + 1;
  const int64_t room = limit - value;
  const uint8_t type = element[0];
  int64_t size;
  switch (type) {
    case 0x0A:
      size = 0;
      break;
    case 0x08:
      size = 1;
      break;
    case 0x10:
      size = 4;
      break;
    case 0x01:
    case 0x12:
      size = 8;
      break;
    case 0x02: {
      if (room < 4)
        return false;
      int32_t length;
      std::memcpy(&length, value, 4);
      if (length < 1 || length > room - 4)
        return false;
      // The declared length includes the terminator: "abc" has length 4, so size is 8 and the text
      // below is size - 5 = 3 bytes.
      size = int64_t{length} + 4;
      break;
    }
    default:
      return false;
  }
  if (size > room)
    return false;
  const int32_t name_length = static_cast<int32_t>(zero - name);
  // Passing the distance to limit keeps the eight-byte load of a short name inside the checked
  // span.
  const uint32_t hash = NameHash(name, name_length, static_cast<int32_t>(limit - name), true);
  const uint32_t bit = SeenBit(hash);
  const uint64_t mask = uint64_t{1} << (bit & 63);
  if ((seen[bit >> 6] & mask) != 0)
    return false;  // perhaps a name read before: the full reading replaces its value
  std::string_view text;
  if (type == 0x02) {
    text =
        std::string_view(reinterpret_cast<const char*>(value) + 4, static_cast<size_t>(size - 5));
    uint64_t text_high;
    const uint8_t* text_end = reinterpret_cast<const uint8_t*>(text.data() + text.size());
    // ASCII, or strict UTF-8 with no NUL before its end, as the full reading takes it.
    if (FindZero(reinterpret_cast<const uint8_t*>(text.data()), text_end, &text_high) != text_end)
      return false;
    if ((text_high & 0x8080808080808080ull) != 0 && !Utf8::IsValid(text))
      return false;
  }
  // Set only after the last check. Marked earlier, a declined element would look like a repeated
  // name to the full reading.
  seen[bit >> 6] |= mask;
  document.InsertRead(
      std::string_view(reinterpret_cast<const char*>(name), static_cast<size_t>(name_length)), hash,
      [&]() -> BsonValue {
        switch (type) {
          case 0x0A:
            return BsonValue::Null;
          case 0x08:
            return *value != 0;
          case 0x10: {
            int32_t number;
            std::memcpy(&number, value, 4);
            return number;
          }
          case 0x12: {
            int64_t number;
            std::memcpy(&number, value, 8);
            return number;
          }
          case 0x01: {
            double number;
            std::memcpy(&number, value, 8);
            return number;
          }
          default:
            return BsonValue(BsonValue::ValidText{}, std::string(text));
        }
      });
  // Moves once, after the name and value have been taken from the slice. An Int32 named "a" takes
  // 1 + 2 + 4 = 7 bytes.
  Advance(static_cast<int32_t>(value + size - element));
  return true;
}

void BufferReader::ReadDocumentInto(std::optional<BsonDocument>& out, WantedNames* wanted,
                                    int depth) {
  // The outermost document has depth 0 and each nested one adds 1, so this bounds the recursion
  // and the stack it uses.
  if (depth >= kMaxNesting)
    throw ZoltException::DocumentMaxDepth(kMaxNesting);
  int64_t end = ReadLength();
  // Capped so that a hostile run of tiny repeated elements cannot reserve hundreds of megabytes
  // for what ends up one element; larger documents grow from there.
  constexpr int64_t kMaxReserved = 4096;
  size_t capacity = wanted != nullptr
                        ? wanted->Size()
                        : static_cast<size_t>(std::min<int64_t>(CountElements(end), kMaxReserved));
  BsonDocument& document = out.emplace(BsonDocument::WithCapacity(capacity));
  // A bit per name hash seen: a name whose bit is clear cannot repeat an earlier one, so only
  // the rare others look for an earlier element to replace.
  uint64_t seen[4] = {0, 0, 0, 0};
  std::string spill;
  while (Position() < end) {
    if (wanted != nullptr) {
      if (wanted->Empty())
        break;
    } else if (ReadFlatElement(document, end, seen)) {
      continue;
    }
    uint8_t type = ReadRaw<uint8_t>();
    uint32_t hash;
    std::string_view name = ReadName(spill, &hash);
    int place = wanted != nullptr ? wanted->Find(name, hash) : -1;
    if (wanted != nullptr && place < 0) {
      // The value must still be passed over, or the next type byte would be read from its middle.
      SkipValue(type);
      continue;
    }
    // The name is copied before the value is read: reading may move on to the next slice.
    uint32_t bit = SeenBit(hash);
    uint64_t mask = uint64_t{1} << (bit & 63);
    // A set bit is only a hint, as different names can share one of the 256 bits.
    if (seen[bit >> 6] & mask) {
      std::string owned(name);
      BsonValue value = ReadValue(type, depth);
      document.SetOwned(std::move(owned), hash, std::move(value));
    } else {
      seen[bit >> 6] |= mask;
      document.InsertRead(name, hash, [&] { return ReadValue(type, depth); });
    }
    if (wanted != nullptr)
      wanted->Remove(place);
  }
  // After a full pass this is the closing zero. After an early stop it may be a byte of the next
  // element, so the position is then no start for another read.
  Read(nullptr, 0, 1);
}

void BufferReader::ReadArrayInto(BsonArray& array, int depth) {
  if (depth >= kMaxNesting)
    throw ZoltException::DocumentMaxDepth(kMaxNesting);
  int64_t end = ReadLength();
  auto& items = array.Data().items;
  items.reserve(static_cast<size_t>(CountElements(end)));
  std::string spill;
  while (Position() < end) {
    uint8_t type = ReadRaw<uint8_t>();
    // Element names are checked as text but otherwise dropped; items take the order in which they
    // are stored.
    ReadName(spill, nullptr);
    // Appended only once the value is complete, so after a failure ReadArray returns the whole
    // items before it.
    items.push_back(ReadValue(type, depth));
  }
  Read(nullptr, 0, 1);
}

// Goes by size alone without decoding, so invalid text or an out-of-range date under an unwanted
// name raises no error.
void BufferReader::SkipValue(uint8_t type) {
  int32_t count = 0;
  switch (type) {
    case 0x08:
      count = 1;
      break;
    case 0x10:
      count = 4;
      break;
    case 0x01:
    case 0x12:
    case 0x09:
      count = 8;
      break;
    case 0x07:
      count = 12;
      break;
    case 0x13:
      count = 16;
      break;
    case 0x02:
      count = ReadInt32();
      break;
    case 0x05: {
      int32_t length = ReadInt32();
      Constants::ENSURE(length >= 0, kMustFit);
      // One more byte for the subtype, which the length leaves out.
      count = length + 1;
      break;
    }
    case 0x03:
    case 0x04:
      // The length includes the four bytes just read: 20 leaves 16 to pass over.
      count = ReadInt32() - 4;
      break;
    default:
      break;
  }
  Read(nullptr, 0, count);
}

BsonValue BufferReader::ReadValue(uint8_t type, int depth) {
  switch (type) {
    case 0x01:
      return ReadRaw<double>();
    case 0x02: {
      int32_t length = ReadRaw<int32_t>();
      Constants::ENSURE(length >= 1, kMustFit);
      if (length <= Available()) {  // the text and its terminator in this slice
        const uint8_t* p = Here(length);
        std::string_view text(reinterpret_cast<const char*>(p), static_cast<size_t>(length - 1));
        if (!Utf8::IsValid(text))
          Utf8::DecodeStrict(p, text.size());  // throws the strict decoding error
        // Each return makes the value in place: a named one would be moved out.
        std::string owned(text);
        // The text is copied before this call, which may make the next slice current.
        MoveForward(length);
        return BsonValue(BsonValue::ValidText{}, std::move(owned));
      }
      std::string owned = ReadString(length - 1);
      // The terminator is passed over separately, as ReadString took only the text.
      Read(nullptr, 0, 1);
      return BsonValue(BsonValue::ValidText{}, std::move(owned));
    }
    case 0x03: {
      std::optional<BsonDocument> document;
      // No wanted names are passed down: a field list selects top-level elements, and a nested
      // document is read whole.
      ReadDocumentInto(document, nullptr, depth + 1);
      return *std::move(document);
    }
    case 0x04: {
      BsonArray array;
      ReadArrayInto(array, depth + 1);
      return array;
    }
    case 0x05: {
      int32_t length = ReadRaw<int32_t>();
      Constants::ENSURE(length >= 0, kMustFit);
      uint8_t subtype = ReadRaw<uint8_t>();
      if (subtype != 0x00 && subtype != 0x04)
        NotSupported();
      if (subtype == 0x04) {
        if (length == 16)
          return ReadGuid();
        Skip(length);  // bytes missing fail first, as for any value
        throw ArgumentException("Byte array for GUID must be exactly 16 bytes long.");
      }
      if (length <= Available()) {  // the bytes go straight into the value's block
        auto bytes = detail::BinaryRef::Make(Here(length), static_cast<uint32_t>(length));
        MoveForward(length);
        return BsonValue(std::move(bytes));
      }
      BsonValue::Bytes bytes;
      ReadInto(bytes, length);
      return BsonValue(std::move(bytes));
    }
    case 0x07:
      return ReadObjectId();
    case 0x08:
      return ReadRaw<uint8_t>() != 0;
    case 0x09: {
      int64_t ms = ReadRaw<int64_t>();
      if (ms == kMinDateMilliseconds)
        return DateTime::MinValue();
      if (ms == kMaxDateMilliseconds)
        return DateTime::MaxValue();
      // Refuses extreme values before they are multiplied into ticks. A value such as
      // -300000000000000 passes here but lies before the earliest date, and the DateTime
      // constructor refuses it.
      if (ms > kMaxMillisecondsMagnitude || ms < -kMaxMillisecondsMagnitude) {
        throw ArgumentOutOfRangeException("value",
                                          "Value to add was out of range. (Parameter 'value')");
      }
      DateTime date(DateTime::kUnixEpochTicks + ms * DateTime::kTicksPerMillisecond,
                    DateTimeKind::Utc);
      return utc_date_ ? date : date.ToLocalTime();
    }
    case 0x0A:
      return BsonValue::Null;
    case 0x10:
      return ReadRaw<int32_t>();
    case 0x12:
      return ReadRaw<int64_t>();
    case 0x13:
      return ReadDecimal();
    case 0x7F:
      return BsonValue::MaxValue;
    case 0xFF:
      return BsonValue::MinValue;
    default:
      NotSupported();
  }
}

}  // namespace docdb
