#pragma once
// An ordered map of names to values whose names compare ignoring case (simple upper-case mapping),
// so "Name" and "NAME" are one key. Elements keep the order in which their names were added;
// setting an existing name replaces its value in place (the first spelling stays); removing frees
// the element's place and the next new name takes the most recently freed place.
//
// BsonDocument is a handle: copies share the same elements (see bson_value.h). Not synchronised: a
// document may be read by several threads only while nobody changes it.
#include <atomic>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "docdb/document/bson_value.h"
#include "docdb/document/page_address.h"

namespace docdb {

using BsonElement = std::pair<std::string, BsonValue>;

namespace detail {
// FoldedNameHash works eight folded bytes at a time (the last word zero-filled): from
// NameHashStart(length), a NameHashStep per word, then NameHashFinish. An ASCII word folds by
// UpperAsciiWord.
constexpr uint64_t NameHashStart(size_t length) {
  return 0x9E3779B97F4A7C15ull ^ length;
}
constexpr uint64_t NameHashStep(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 31);
}
constexpr uint32_t NameHashFinish(uint64_t hash) {
  hash *= 0x94D049BB133111EBull;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}
constexpr uint64_t UpperAsciiWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t at_least_a = word + (0x80 - 'a') * kOnes;
  uint64_t above_z = word + (0x80 - 'z' - 1) * kOnes;
  return word ^ (((at_least_a ^ above_z) & (0x80 * kOnes)) >> 2);
}
// The hash a freed slot keeps: not FoldedNameHash of the empty name (an empty loop of steps),
// the only name equal to a freed slot's, so a freed slot is told by its hash and empty name.
constexpr uint32_t kFreedHash = NameHashFinish(NameHashStart(0)) ^ 1u;
}  // namespace detail

namespace detail {

struct DocumentData {
  struct Slot {
    Slot() = default;
    Slot(std::string&& name, BsonValue&& value) : element(std::move(name), std::move(value)) {}
    explicit Slot(std::string_view name)
        : element(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple()) {}
    BsonElement element;
  };
  // The slots and the hash of each slot's folded name: a lookup scans the compact hashes and
  // compares names only on a hash hit. Up to kInlineHashes hashes lie in the array itself, so a
  // lookup in a small document reads them beside the document's own fields; more share the
  // slots' block, ahead of the slots.
  class SlotArray {
   public:
    SlotArray() = default;
    // In storage of StorageBytes(capacity) bytes that outlives the array: a document read from
    // the binary form keeps its slots in the block that holds the document itself.
    SlotArray(void* storage, size_t capacity);
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;
    ~SlotArray();

    size_t size() const { return size_; }
    Slot& operator[](size_t i) { return slots_[i]; }
    const Slot& operator[](size_t i) const { return slots_[i]; }
    const Slot* begin() const { return slots_; }
    const Slot* end() const { return slots_ + size_; }
    const uint32_t* Hashes() const { return hashes_; }
    uint32_t& Hash(size_t i) { return hashes_[i]; }
    // Whether the slot holds an element rather than a freed place.
    bool Used(size_t i) const {
      return hashes_[i] != kFreedHash || !slots_[i].element.first.empty();
    }

    void Reserve(size_t capacity);
    void Append(std::string&& name, BsonValue&& value, uint32_t hash) {
      if (size_ == capacity_)
        Reserve(capacity_ == 0 ? 4 : size_t{capacity_} * 2);
      new (slots_ + size_) Slot(std::move(name), std::move(value));
      hashes_[size_++] = hash;
    }
    // A slot of that name and a Null value, for the caller to fill in.
    Slot& AppendName(std::string_view name, uint32_t hash) {
      if (size_ == capacity_)
        Reserve(capacity_ == 0 ? 4 : size_t{capacity_} * 2);
      new (slots_ + size_) Slot(name);
      hashes_[size_] = hash;
      return slots_[size_++];
    }
    void PopBack() { slots_[--size_].~Slot(); }
    void Clear();

    static constexpr size_t kInlineHashes = 8;
    static size_t StorageBytes(size_t capacity);

   private:
    // The block this array allocated itself: the hashes' when they lie in it, else the slots'.
    void* OwnedBlock() const {
      return capacity_ > kInlineHashes ? static_cast<void*>(hashes_) : static_cast<void*>(slots_);
    }

    uint32_t* hashes_ = inline_hashes_;
    Slot* slots_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ : 31 = 0;
    uint32_t owned_ : 1 = 0;  // clear while the slots lie in the given storage (or there are none)
    uint32_t inline_hashes_[kInlineHashes];
  };
  DocumentData() = default;
  // *storage is read once the block is allocated (see MakeDocumentData).
  DocumentData(void* const* storage, size_t capacity) : slots(*storage, capacity) {}

  // What only a document that grew large or lost elements needs, kept out of the common block.
  struct Extras {
    // folded name -> slot; made once the slots grow past a scan's worth
    std::unique_ptr<std::unordered_map<std::string, uint32_t>> index;
    std::vector<uint32_t> free_slots;  // most recently freed last
  };
  // Below this many slots a scan of the hashes is faster than the name index.
  static constexpr size_t kIndexThreshold = 64;

  std::unique_ptr<Extras> extras;
  SlotArray slots;
  int32_t count = 0;
  std::atomic<int32_t> cached_length{0};
  PageAddress storage_address;
};

// A document with room for capacity slots in the same allocation (one block for the handle's
// shared state and the slots).
std::shared_ptr<DocumentData> MakeDocumentData(size_t capacity);

}  // namespace detail

class BsonDocument : public BsonValue {
 public:
  BsonDocument();
  BsonDocument(std::initializer_list<std::pair<std::string_view, BsonValue>> elements);
  // From name-value pairs (a later pair with an equal name replaces the earlier value).
  explicit BsonDocument(const std::vector<BsonElement>& elements);
  // Empty, with room for capacity elements in its own allocation before it grows.
  static BsonDocument WithCapacity(size_t capacity);

  int Count() const;
  bool IsReadOnly() const { return false; }

  // Null when absent.
  BsonValue Get(std::string_view name) const;
  BsonValue operator[](std::string_view name) const { return Get(name); }
  BsonValue operator[](const char* name) const { return Get(name); }
  // The stored value, or nullptr when absent; valid until the document changes.
  const BsonValue* Find(std::string_view name) const;
  // The same with the name's FoldedNameHash computed once by the caller (a compiled path).
  const BsonValue* Find(std::string_view name, uint32_t folded_hash) const;
  // Adds at the end (or in the most recently freed place) when new, replaces in place otherwise.
  void Set(std::string_view name, BsonValue value);

  bool ContainsKey(std::string_view name) const { return Find(name) != nullptr; }
  bool TryGetValue(std::string_view name, BsonValue& value) const;
  // ArgumentException when the name exists; the document is then unchanged.
  void Add(std::string_view name, BsonValue value);
  bool Remove(std::string_view name);
  void Clear();

  std::vector<std::string> Keys() const;
  std::vector<BsonValue> Values() const;
  // Element order; pairs of name and value.
  std::vector<BsonElement> Elements() const;
  // The order of the binary and JSON writers: the element named "_id" (any case) first, named
  // "_id", then the others in element order. Pointers valid until the document changes.
  std::vector<std::pair<std::string_view, const BsonValue*>> GetElements() const;
  // Sets each element on the other document by name.
  void CopyTo(BsonDocument& other) const;

  // Where the storage layer read the document from; empty for one built in memory.
  PageAddress StorageAddress() const;
  void SetStorageAddress(PageAddress address);

  class const_iterator {
   public:
    using value_type = BsonElement;
    using reference = const BsonElement&;
    using pointer = const BsonElement*;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    reference operator*() const { return (*slots_)[pos_].element; }
    pointer operator->() const { return &(*slots_)[pos_].element; }
    const_iterator& operator++() {
      ++pos_;
      Skip();
      return *this;
    }
    const_iterator operator++(int) {
      auto copy = *this;
      ++*this;
      return copy;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.pos_ == b.pos_;
    }

   private:
    friend class BsonDocument;
    const_iterator(const detail::DocumentData::SlotArray* slots, size_t pos)
        : slots_(slots), pos_(pos) {
      Skip();
    }
    void Skip() {
      while (pos_ < slots_->size() && !slots_->Used(pos_))
        ++pos_;
    }
    const detail::DocumentData::SlotArray* slots_ = nullptr;
    size_t pos_ = 0;
  };
  const_iterator begin() const { return const_iterator(&Data().slots, 0); }
  const_iterator end() const { return const_iterator(&Data().slots, Data().slots.size()); }

 private:
  friend class BsonValue;
  friend class BufferReader;
  friend class BufferWriter;
  explicit BsonDocument(std::shared_ptr<detail::DocumentData> data);
  // The slot holding the name, or -1.
  static int FindSlot(const detail::DocumentData& data, std::string_view name, uint32_t hash);
  // The slot of the writers' first element, the one named "_id" in any case, or -1.
  static int FindIdSlot(const detail::DocumentData& data);
  detail::DocumentData& Data() const { return *DocData(); }
  // Sets a name the caller already owns as a string, hash its FoldedNameHash (the binary
  // reader's names).
  void SetOwned(std::string&& name, uint32_t hash, BsonValue&& value);
  // Adds a name the caller knows is absent.
  void Insert(std::string&& name, uint32_t hash, BsonValue&& value);
  // The same with the value made by read() (the binary reader's): the name goes straight into
  // its slot; when read throws, the document is left as it was.
  template <class Read>
  void InsertRead(std::string_view name, uint32_t hash, Read read);
  void Reserve(size_t count);
};

template <class Read>
void BsonDocument::InsertRead(std::string_view name, uint32_t hash, Read read) {
  auto& data = Data();
  if (data.extras || data.slots.size() + 1 > detail::DocumentData::kIndexThreshold) {
    std::string owned(name);
    BsonValue value = read();
    Insert(std::move(owned), hash, std::move(value));
    return;
  }
  auto& slot = data.slots.AppendName(name, hash);
  // The value is made in its place (its Null has nothing to free): no move, no temporary.
  BsonValue* value = &slot.element.second;
  std::destroy_at(value);
  try {
    new (value) BsonValue(read());
  } catch (...) {
    new (value) BsonValue();
    data.slots.PopBack();
    throw;
  }
  ++data.count;
}

// Ordinal equality of two names after the simple upper-case mapping of each character.
bool NamesEqualIgnoreCase(std::string_view a, std::string_view b);
// The folded (upper-cased) form of a name, the key of that comparison.
std::string FoldName(std::string_view name);
// A hash of the folded name: equal for names equal ignoring case.
uint32_t FoldedNameHash(std::string_view name);

}  // namespace docdb
