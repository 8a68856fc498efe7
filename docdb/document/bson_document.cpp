/*
 * Implements a document as an array of name/value slots with a matching array of name hashes,
 * looked up without regard to case. A lookup hashes the folded name, and FindSlot then scans the
 * hashes or, once a document has grown large, asks a map from folded name to slot. Set, SetOwned
 * and Add reach Insert only after a lookup has missed, so names stay unique. Insert and Remove
 * keep slots, hashes, free list, map and count in step, and removal does not shift slots, so the
 * slot numbers in the map stay true.
 */
#include "docdb/document/bson_document.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "docdb/document/platform_errors.h"
#include "docdb/document/trailing_block.h"
#include "docdb/document/utf8.h"

namespace docdb {
namespace {

constexpr size_t kIndexThreshold = detail::DocumentData::kIndexThreshold;

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The top bit of each of the eight bytes; a word that has any of them set holds a non-ASCII byte.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Up to eight bytes as one little-endian word, zero-filled.
uint64_t LoadWord(const char* p, size_t n) {
  if (n == 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }
  // The first byte goes lowest, so "ab" gives 0x6261, as an eight-byte load would order it on a
  // little-endian machine.
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i)
    word |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return word;
}

// A word at a time; upper false hashes bytes already folded.
uint32_t HashName(std::string_view name, bool upper, bool* ascii) {
  // The length goes into the hash because zero-filling makes "a" and "a" followed by a zero byte
  // load as the same word.
  uint64_t h = detail::NameHashStart(name.size());
  for (size_t i = 0; i < name.size(); i += 8) {
    uint64_t word = LoadWord(name.data() + i, std::min<size_t>(8, name.size() - i));
    if (upper) {
      // Words cannot be folded in place once a byte is not ASCII. The 0 returned is no hash: the
      // caller must look at ascii and start again from the folded name.
      if (word & kHighBits) {
        *ascii = false;
        return 0;
      }
      word = detail::UpperAsciiWord(word);
    }
    h = detail::NameHashStep(h, word);
  }
  return detail::NameHashFinish(h);
}

}  // namespace

bool NamesEqualIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    // A lookup mostly spells the name as it was stored.
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0)
      return true;
    bool ascii = true;
    size_t i = 0;
    for (; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      // One byte outside ASCII on either side ends the quick comparison, and both names are then
      // folded in full below.
      if ((x | y) & 0x80) {
        ascii = false;
        break;
      }
      if (AsciiUpper(x) != AsciiUpper(y))
        return false;
    }
    if (ascii)
      return true;
  } else {
    // ASCII folding keeps the length, so two ASCII names of different lengths cannot be equal.
    // Other names must be folded first, as changing case can change the length in UTF-8.
    bool ascii = true;
    for (char c : a)
      ascii &= (c & 0x80) == 0;
    for (char c : b)
      ascii &= (c & 0x80) == 0;
    if (ascii)
      return false;
  }
  return FoldName(a) == FoldName(b);
}

std::string FoldName(std::string_view name) {
  bool ascii = true;
  for (char c : name)
    ascii &= (c & 0x80) == 0;
  if (!ascii)
    return Utf8::ToUpper(name);
  std::string out(name);
  for (char& c : out)
    c = AsciiUpper(c);
  return out;
}

uint32_t FoldedNameHash(std::string_view name) {
  // Of the folded bytes, which an ASCII name gives by upper-casing its words in place.
  bool ascii = true;
  // Names that are equal ignoring case must hash alike, since FindSlot compares names only where
  // the hashes agree. "_id" and "_ID" therefore both hash as "_ID", and a non-ASCII name hashes
  // the bytes FoldName gives, the same form the map uses as its key.
  uint32_t h = HashName(name, true, &ascii);
  return ascii ? h : HashName(FoldName(name), false, &ascii);
}

namespace {

// Apart from the scan, so that the scan of every lookup stays a small function.
[[gnu::noinline]] int FindIndexed(const std::unordered_map<std::string, uint32_t>& index,
                                  std::string_view name) {
  auto it = index.find(FoldName(name));
  return it == index.end() ? -1 : static_cast<int>(it->second);
}

// The scan from slot `from` on, for the rarer hits the scan below leaves: a name longer than a
// short one, or spelled otherwise than the stored one.
[[gnu::noinline]] int FindSlotFrom(const detail::DocumentData& data, std::string_view name,
                                   uint32_t hash, size_t from) {
  // A freed slot holds the empty name and kFreedHash, which the empty name does not hash to, so
  // it never matches.
  const uint32_t* hashes = data.slots.Hashes();
  for (size_t i = from, n = data.slots.size(); i < n; ++i) {
    // Different names can share a hash, so the names decide, and the scan goes on after a
    // mismatch.
    if (hashes[i] == hash && NamesEqualIgnoreCase(data.slots[i].element.first, name))
      return static_cast<int>(i);
  }
  return -1;
}

// Names of at most 16 bytes, by two loads of each that overlap in the middle: a lookup's names
// are short, and a call to memcmp would cost the scan its registers.
constexpr size_t kShortName = 16;
template <class Word>
Word LoadAt(const char* p) {
  Word word;
  // Copying through memcpy allows any alignment, which a cast pointer would not.
  std::memcpy(&word, p, sizeof(Word));
  return word;
}
bool ShortNamesEqual(const char* a, const char* b, size_t n) {
  // For 8 to 16 bytes the two loads cover the whole name: with n = 11 they read bytes 0 to 7 and 3
  // to 10. A longer name would leave a gap in the middle, hence kShortName.
  if (n >= 8) {
    return LoadAt<uint64_t>(a) == LoadAt<uint64_t>(b) &&
           LoadAt<uint64_t>(a + n - 8) == LoadAt<uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return LoadAt<uint32_t>(a) == LoadAt<uint32_t>(b) &&
           LoadAt<uint32_t>(a + n - 4) == LoadAt<uint32_t>(b + n - 4);
  }
  // For one to three bytes the first, middle and last positions cover them all: n = 3 reads 0, 1
  // and 2, and n = 2 reads 0, 1 and 1.
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

}  // namespace

int BsonDocument::FindSlot(const detail::DocumentData& data, std::string_view name, uint32_t hash) {
  // Once the map exists it answers alone, and the hash is not used.
  if (data.extras && data.extras->index)
    return FindIndexed(*data.extras->index, name);
  // Any call is a tail call, so the scan needs no saved registers.
  const uint32_t* hashes = data.slots.Hashes();
  for (size_t i = 0, n = data.slots.size(); i < n; ++i) {
    if (hashes[i] != hash)
      continue;
    const std::string& stored = data.slots[i].element.first;
    if (stored.size() == name.size() && name.size() <= kShortName &&
        ShortNamesEqual(stored.data(), name.data(), name.size()))
      return static_cast<int>(i);
    // The search resumes at slot i itself, not after it, because this slot may still match in
    // another case or be a longer name.
    return FindSlotFrom(data, name, hash, i);
  }
  return -1;
}

int BsonDocument::FindIdSlot(const detail::DocumentData& data) {
  static const uint32_t id_hash = FoldedNameHash("_id");
  return FindSlot(data, "_id", id_hash);
}

BsonDocument::BsonDocument() : BsonValue(std::make_shared<detail::DocumentData>()) {}

BsonDocument::BsonDocument(std::initializer_list<std::pair<std::string_view, BsonValue>> elements)
    : BsonValue(detail::MakeDocumentData(elements.size())) {
  // Going through Set means that a repeated name keeps its first place and takes the last value.
  for (const auto& [name, value] : elements)
    Set(name, value);
}

BsonDocument::BsonDocument(const std::vector<BsonElement>& elements)
    : BsonValue(detail::MakeDocumentData(elements.size())) {
  for (const auto& [name, value] : elements)
    Set(name, value);
}

BsonDocument::BsonDocument(std::shared_ptr<detail::DocumentData> data)
    : BsonValue(std::move(data)) {}

int BsonDocument::Count() const {
  return Data().count;
}

const BsonValue* BsonDocument::Find(std::string_view name) const {
  return Find(name, FoldedNameHash(name));
}

const BsonValue* BsonDocument::Find(std::string_view name, uint32_t folded_hash) const {
  int slot = FindSlot(Data(), name, folded_hash);
  // The pointer leads into the slot array, so it is good only until the document is changed, for
  // example by an insertion that makes the slots move.
  return slot < 0 ? nullptr : &Data().slots[slot].element.second;
}

const BsonValue* BsonValue::FindMember(std::string_view name) const {
  return FindMember(name, FoldedNameHash(name));
}

const BsonValue* BsonValue::FindMember(std::string_view name, uint32_t folded_hash) const {
  if (Type() != BsonType::Document)
    return nullptr;
  const auto& data = *DocData();
  int slot = BsonDocument::FindSlot(data, name, folded_hash);
  return slot < 0 ? nullptr : &data.slots[slot].element.second;
}

BsonValue BsonDocument::Get(std::string_view name) const {
  const BsonValue* value = Find(name);
  // A missing name and a stored null look the same here; TryGetValue and Find tell them apart.
  return value ? *value : BsonValue::Null;
}

bool BsonDocument::TryGetValue(std::string_view name, BsonValue& value) const {
  const BsonValue* found = Find(name);
  if (found == nullptr)
    return false;
  value = *found;
  return true;
}

void BsonDocument::Set(std::string_view name, BsonValue value) {
  auto& data = Data();
  uint32_t hash = FoldedNameHash(name);
  int slot = FindSlot(data, name, hash);
  // Only the value is replaced: the element keeps its place and its stored spelling, so setting
  // "ID" over "id" leaves the name "id".
  if (slot >= 0) {
    data.slots[slot].element.second = std::move(value);
    return;
  }
  Insert(std::string(name), hash, std::move(value));
}

// The hash must be FoldedNameHash of the name, or the lookup would miss an existing element and
// insert a duplicate. The name is moved from only when it is inserted.
void BsonDocument::SetOwned(std::string&& name, uint32_t hash, BsonValue&& value) {
  auto& data = Data();
  int slot = FindSlot(data, name, hash);
  if (slot >= 0) {
    data.slots[slot].element.second = std::move(value);
    return;
  }
  Insert(std::move(name), hash, std::move(value));
}

// Expects that the name is not in the document yet; the callers have just looked it up.
void BsonDocument::Insert(std::string&& name, uint32_t hash, BsonValue&& value) {
  auto& data = Data();
  uint32_t index;
  // The slot freed last is used first, so a new element can land in the middle of the order rather
  // than at the end.
  if (data.extras && !data.extras->free_slots.empty()) {
    index = data.extras->free_slots.back();
    data.extras->free_slots.pop_back();
    data.slots[index].element.first = std::move(name);
    data.slots[index].element.second = std::move(value);
    // Without this the slot would keep kFreedHash and a scan would pass over the new element.
    data.slots.Hash(index) = hash;
  } else {
    index = static_cast<uint32_t>(data.slots.size());
    data.slots.Append(std::move(name), std::move(value), hash);
  }
  ++data.count;
  if (data.extras && data.extras->index) {
    // The name is read back from the slot, as the argument has been moved from by now.
    data.extras->index->emplace(FoldName(data.slots[index].element.first), index);
  } else if (data.slots.size() > kIndexThreshold) {
    // The first insertion to pass the threshold indexes every slot in use, the new one included.
    // The map then stays until Clear, even if removals shrink the document.
    auto index_map = std::make_unique<std::unordered_map<std::string, uint32_t>>();
    for (size_t i = 0; i < data.slots.size(); ++i) {
      if (data.slots.Used(i))
        index_map->emplace(FoldName(data.slots[i].element.first), i);
    }
    if (!data.extras)
      data.extras = std::make_unique<detail::DocumentData::Extras>();
    data.extras->index = std::move(index_map);
  }
}

void BsonDocument::Reserve(size_t count) {
  Data().slots.Reserve(count);
}

BsonDocument BsonDocument::WithCapacity(size_t capacity) {
  return BsonDocument(detail::MakeDocumentData(capacity));
}

namespace detail {

namespace {

// The slot count fits the array's 31 bits.
constexpr size_t kMaxSlots = 0x7FFFFFFF;

// Where the slots start in a block of capacity hashes and slots.
size_t SlotsOffset(size_t capacity) {
  size_t align = alignof(DocumentData::Slot);
  // Rounds the end of the hashes up to the slots' alignment. With an alignment of 8, nine hashes
  // take 36 bytes and the slots start at 40.
  return (capacity * sizeof(uint32_t) + align - 1) / align * align;
}

}  // namespace

std::shared_ptr<DocumentData> MakeDocumentData(size_t capacity) {
  if (capacity == 0)
    return std::make_shared<DocumentData>();
  if (capacity > kMaxSlots)
    throw std::length_error("too many document elements");
  // The document's data and its first slots share one allocation, with the slots in the trailing
  // storage.
  return MakeWithTrailing<DocumentData>(DocumentData::SlotArray::StorageBytes(capacity), capacity);
}

size_t DocumentData::SlotArray::StorageBytes(size_t capacity) {
  // Must agree with the offset the constructor uses. Up to kInlineHashes the hashes need no room
  // here.
  return (capacity <= kInlineHashes ? 0 : SlotsOffset(capacity)) + capacity * sizeof(Slot);
}

DocumentData::SlotArray::SlotArray(void* storage, size_t capacity)
    : capacity_(static_cast<uint32_t>(capacity)) {
  size_t offset = capacity <= kInlineHashes ? 0 : SlotsOffset(capacity);
  if (offset != 0)
    hashes_ = static_cast<uint32_t*>(storage);
  slots_ = reinterpret_cast<Slot*>(static_cast<char*>(storage) + offset);
}

DocumentData::SlotArray::~SlotArray() {
  // The elements are destroyed in either case, but the storage is freed only if Reserve allocated
  // it; the first storage goes with the block it is part of.
  Clear();
  if (owned_)
    ::operator delete(OwnedBlock());
}

void DocumentData::SlotArray::Reserve(size_t capacity) {
  if (capacity <= capacity_)
    return;
  if (capacity > kMaxSlots)
    throw std::length_error("too many document elements");
  bool inline_hashes = capacity <= kInlineHashes;
  size_t offset = inline_hashes ? 0 : SlotsOffset(capacity);
  void* block = ::operator new(offset + capacity * sizeof(Slot));
  auto* hashes = inline_hashes ? inline_hashes_ : static_cast<uint32_t*>(block);
  auto* slots = reinterpret_cast<Slot*>(static_cast<char*>(block) + offset);
  for (uint32_t i = 0; i < size_; ++i) {
    // Each slot is moved and its source destroyed at once, so the old block can then be released
    // as raw memory.
    new (slots + i) Slot(std::move(slots_[i]));
    slots_[i].~Slot();
    hashes[i] = hashes_[i];  // the same place while the hashes stay inline
  }
  // Must come before the fields are overwritten, as they are what still refers to the old block.
  if (owned_)
    ::operator delete(OwnedBlock());
  hashes_ = hashes;
  slots_ = slots;
  capacity_ = static_cast<uint32_t>(capacity);
  owned_ = 1;
}

void DocumentData::SlotArray::Clear() {
  for (uint32_t i = 0; i < size_; ++i)
    slots_[i].~Slot();
  // The storage and its capacity are kept, so the array can be filled again without allocating.
  size_ = 0;
}

}  // namespace detail

void BsonDocument::Add(std::string_view name, BsonValue value) {
  // The check ignores case, so adding "ID" to a document that has "id" throws.
  if (Find(name) != nullptr) {
    throw ArgumentException("An item with the same key has already been added. Key: " +
                            std::string(name));
  }
  Set(name, std::move(value));
}

bool BsonDocument::Remove(std::string_view name) {
  auto& data = Data();
  int slot = FindSlot(data, name, FoldedNameHash(name));
  if (slot < 0)
    return false;
  // The free list lives in the extras, so the first removal creates them even in a small document
  // that has no map.
  if (!data.extras)
    data.extras = std::make_unique<detail::DocumentData::Extras>();
  // The map entry goes first, because its key is folded from the name that the next step wipes.
  if (data.extras->index)
    data.extras->index->erase(FoldName(data.slots[slot].element.first));
  // The slot is emptied, which releases its value now, and marked free rather than erased, so that
  // the other slots keep their numbers.
  data.slots[slot].element = BsonElement();
  data.slots.Hash(slot) = detail::kFreedHash;
  data.extras->free_slots.push_back(static_cast<uint32_t>(slot));
  --data.count;
  return true;
}

void BsonDocument::Clear() {
  auto& data = Data();
  data.slots.Clear();
  // The free list and the map hold slot numbers, which mean nothing once the slots are gone.
  data.extras.reset();
  data.count = 0;
}

std::vector<std::string> BsonDocument::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(Count());
  for (const auto& element : *this)
    keys.push_back(element.first);
  return keys;
}

std::vector<BsonValue> BsonDocument::Values() const {
  std::vector<BsonValue> values;
  values.reserve(Count());
  for (const auto& element : *this)
    values.push_back(element.second);
  return values;
}

std::vector<BsonElement> BsonDocument::Elements() const {
  return {begin(), end()};
}

std::vector<std::pair<std::string_view, const BsonValue*>> BsonDocument::GetElements() const {
  std::vector<std::pair<std::string_view, const BsonValue*>> out;
  out.reserve(Count());
  // The _id element comes first wherever it is stored, and under the name "_id" whatever its
  // stored case; the loop then skips its slot. The names and pointers returned refer into the
  // document and last only while it is unchanged.
  int id = FindIdSlot(Data());
  if (id >= 0)
    out.emplace_back("_id", &Data().slots[id].element.second);
  const auto& slots = Data().slots;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots.Used(i) && static_cast<int>(i) != id) {
      out.emplace_back(slots[i].element.first, &slots[i].element.second);
    }
  }
  return out;
}

void BsonDocument::CopyTo(BsonDocument& other) const {
  // Elements the other document already has are overwritten in place, and its remaining ones are
  // left alone.
  for (const auto& [name, value] : *this)
    other.Set(name, value);
}

PageAddress BsonDocument::StorageAddress() const {
  return Data().storage_address;
}

void BsonDocument::SetStorageAddress(PageAddress address) {
  Data().storage_address = address;
}

}  // namespace docdb
