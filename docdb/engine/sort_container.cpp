/*
 * Builds one sorted run in a caller's buffer and reads it back item by item. Insert turns each key
 * into a compact prefix, orders small entries that point into the chunk, by grouping when keys are
 * few and by stable sort otherwise, and writes the items out in that order. InitializeReader then
 * decodes from the same buffer or from a stream, and MoveNext loads one item at a time into
 * Current. Insert has to come first, because the count it leaves in remaining_ is what ends the
 * reading.
 */
#include "docdb/engine/sort_container.h"

#include <algorithm>
#include <cstring>

#include "docdb/document/buffer_slice.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/engine_constants.h"

namespace docdb {

// The collation is held by reference, so it must outlive this object.
SortKeyOrder::SortKeyOrder(const Collation& collation) : collation_(collation) {
  // Every valid collation compares ASCII texts by their bytes, folded to upper case where it
  // ignores case; an invalid one fails on every comparison of texts, so those keep it.
  try {
    fold_case_ = collation.Compare("a", "A") == 0;
    texts_ = true;
  } catch (...) {
    texts_ = false;
  }
}

SortKeyOrder::Prefix SortKeyOrder::Make(const BsonValue& key) const {
  Prefix prefix;
  if (key.IsInt32()) {
    prefix.kind = kInt32;
    // Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7FFFFFFF, 0
    // becomes 0x80000000 and 1 becomes 0x80000001.
    prefix.high = static_cast<uint32_t>(key.AsInt32()) ^ 0x80000000u;
    return prefix;
  }
  if (!texts_ || !key.IsString())
    return prefix;
  const std::string& text = key.AsString();
  size_t count = std::min<size_t>(text.size(), kTextPrefix);
  // Texts shorter than 16 bytes are padded with zeros, so "ab" sorts before "abc" on the words
  // alone.
  uint64_t words[2] = {0, 0};
  std::memcpy(words, text.data(), count);
  constexpr uint64_t kHigh = 0x8080808080808080u;
  // A non-ASCII byte among the first 16 leaves kind at 0, which sends Compare to the full values.
  // Later bytes are not looked at here, as Compare walks the values of long texts whose words are
  // equal.
  if (((words[0] | words[1]) & kHigh) != 0)
    return prefix;
  uint64_t folded[2];
  for (int i = 0; i < 2; ++i) {
    uint64_t word = words[i];
    if (fold_case_) {
      // Bytes below 0x80 add without carries: the high bit marks 'a' <= byte <= 'z'.
      uint64_t lower = (word + 0x1F1F1F1F1F1F1F1Fu) & ~(word + 0x0505050505050505u) & kHigh;
      // For 'a' (0x61), adding 0x1F gives 0x80 and adding 0x05 gives 0x66, so the byte is marked
      // 0x80. Shifted right by 2 that is 0x20, and 0x61 - 0x20 is 'A'. For '{' (0x7B) the second
      // sum reaches 0x80 and clears the mark.
      word -= lower >> 2;
    }
    folded[i] = __builtin_bswap64(word);  // the first byte weighs most
  }
  prefix.high = folded[0];
  prefix.low = folded[1];
  // This is the full length of the text, not the copied count: a value above 16 tells Compare that
  // equal words do not settle the order.
  prefix.length = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
  prefix.kind = kText;
  return prefix;
}

SortContainer::SortContainer(const Collation& collation, int container_size, bool payloads)
    : order_(collation), container_size_(container_size), payloads_(payloads) {}

bool SortContainer::SamePrefix(const SortKeyOrder::Prefix& a, const SortKeyOrder::Prefix& b) {
  return a.kind == b.kind && a.high == b.high && a.low == b.low && a.length == b.length;
}

// Compares exact values without the collation, since a repeated key is not written again and is
// read back as the earlier one. Kinds not handled here give false, which only costs writing the
// key in full.
bool SortContainer::SameKey(const BsonValue& a, const BsonValue& b) {
  if (a.IsString() && b.IsString())
    return a.AsString() == b.AsString();
  if (a.IsInt32() && b.IsInt32())
    return a.AsInt32() == b.AsInt32();
  return a.IsNull() && b.IsNull();
}

// Counts the marker byte, the key and the address, plus a 4-byte length and the payload bytes if
// carried. It is an upper bound because a repeated key is left out of the run.
int SortContainer::EntryLength(const SortItem& item, bool payloads) {
  int length = 1 + BufferSlice::GetIndexKeyLength(item.Key) + PageAddress::kSize;
  return payloads ? length + 4 + static_cast<int>(item.Payload.size()) : length;
}

bool SortContainer::GatherByKey(const std::vector<SortItem>& chunk, std::vector<Entry>& entries,
                                int order) const {
  constexpr size_t kMaxKeys = 256;
  constexpr size_t kSlots = 1024;  // a power of two, well above kMaxKeys
  constexpr uint16_t kEmpty = UINT16_MAX;
  std::vector<uint16_t> slots(kSlots, kEmpty);
  std::vector<uint32_t> first;  // the first entry of each key, in the order the keys appear
  std::vector<uint32_t> counts;
  std::vector<uint16_t> key_of(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const SortKeyOrder::Prefix& prefix = entries[i].prefix;
    // A null has the default prefix with kind 0. As other kind 0 keys are turned away here, that
    // prefix stands for null alone in the table.
    if (!SortKeyOrder::Decides(prefix) && !chunk[i].Key.IsNull())
      return false;
    uint64_t hash = (prefix.high * 0x9E3779B97F4A7C15u) ^ (prefix.low * 0xC2B2AE3D27D4EB4Fu) ^
                    (uint64_t{prefix.length} << 8 | prefix.kind);
    size_t slot = (hash ^ hash >> 29) & (kSlots - 1);
    // Linear probing ends because at most 256 of the 1024 slots are ever filled.
    while (slots[slot] != kEmpty && !SamePrefix(entries[first[slots[slot]]].prefix, prefix))
      slot = (slot + 1) & (kSlots - 1);
    if (slots[slot] == kEmpty) {
      if (first.size() == kMaxKeys)
        return false;
      slots[slot] = static_cast<uint16_t>(first.size());
      first.push_back(static_cast<uint32_t>(i));
      counts.push_back(0);
    }
    key_of[i] = slots[slot];
    counts[key_of[i]]++;
  }
  std::vector<uint16_t> keys(first.size());
  for (size_t k = 0; k < keys.size(); ++k)
    keys[k] = static_cast<uint16_t>(k);
  // An unstable sort is enough here: each key appears once, and different deciding prefixes do not
  // compare equal.
  std::sort(keys.begin(), keys.end(), [&](uint16_t a, uint16_t b) {
    const Entry& x = entries[first[a]];
    const Entry& y = entries[first[b]];
    int diff = order_.Compare(chunk[x.index].Key, x.prefix, chunk[y.index].Key, y.prefix);
    return order == 1 ? diff < 0 : diff > 0;
  });
  // Each key's entries from where its place in the key order starts, in input order.
  std::vector<uint32_t> start(first.size());
  // With counts of 2 for key 0 and 3 for key 1, and key 1 first in order, key 1 starts at 0 and
  // key 0 at 3. Each start then moves on as its entries are placed.
  uint32_t offset = 0;
  for (uint16_t key : keys) {
    start[key] = offset;
    offset += counts[key];
  }
  std::vector<Entry> gathered(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    gathered[start[key_of[i]]++] = entries[i];
  entries.swap(gathered);
  return true;
}

void SortContainer::Insert(const SortChunk& sort_chunk, int order, std::vector<uint8_t>& buffer) {
  const std::vector<SortItem>& chunk = sort_chunk.items;
  std::vector<Entry> entries(chunk.size());
  for (size_t i = 0; i < chunk.size(); ++i)
    entries[i] = Entry{order_.Make(chunk[i].Key), static_cast<uint32_t>(i)};
  if (!GatherByKey(chunk, entries, order)) {
    // Stability matters: items with equal keys must keep their input order within the run.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      int diff = order_.Compare(chunk[a.index].Key, a.prefix, chunk[b.index].Key, b.prefix);
      return order == 1 ? diff < 0 : diff > 0;
    });
  }
  BufferSlice slice(buffer);
  int offset = 0;
  const BsonValue* last = nullptr;
  const SortKeyOrder::Prefix* last_prefix = nullptr;
  for (const Entry& entry : entries) {
    const SortItem& item = chunk[entry.index];
    int length = BufferSlice::GetIndexKeyLength(item.Key);
    // Checked before any byte of this item is written, so an overlong key cannot run past the
    // buffer.
    if (length > kSortKeyLimit) {
      throw ZoltException(
          ZoltException::INVALID_INDEX_KEY,
          "Sort key must be less than " + std::to_string(kSortKeyLimit) + " bytes.");
    }
    // The prefix test is a cheap filter and SameKey decides. If the collation ignores case, "a"
    // and "A" share a prefix but both are written, so each keeps its own bytes.
    bool repeated =
        last != nullptr && SamePrefix(*last_prefix, entry.prefix) && SameKey(*last, item.Key);
    slice.Write(static_cast<uint8_t>(repeated ? kRepeatedKey : kNewKey), offset);
    offset += 1;
    if (!repeated) {
      slice.WriteIndexKey(item.Key, offset);
      offset += length;
    }
    last = &item.Key;
    last_prefix = &entry.prefix;
    slice.Write(item.Address, offset);
    offset += PageAddress::kSize;
    if (payloads_) {
      // With ends of 3, 3 and 8, item 1 has an empty payload and item 2 takes the 5 bytes from 3.
      // The entry's index is the input position, not the sorted one.
      uint32_t start = entry.index == 0 ? 0 : sort_chunk.ends[entry.index - 1];
      int32_t size = static_cast<int32_t>(sort_chunk.ends[entry.index] - start);
      slice.WriteInt32(size, offset);
      offset += 4;
      if (size > 0)
        std::memcpy(slice.Data(offset, size), sort_chunk.payloads.data() + start, size);
      offset += size;
    }
    remaining_++;
  }
}

void SortContainer::InitializeReader(Stream* stream, std::vector<uint8_t>* buffer, bool utc_date) {
  if (buffer != nullptr) {
    reader_ = std::make_unique<BufferReader>(BufferSlice(*buffer), utc_date);
  } else {
    page_.resize(kPageSize);
    reader_ = std::make_unique<BufferReader>(
        [this, stream]() -> std::optional<BufferSlice> {
          if (read_position_ >= container_size_)
            return std::nullopt;
          // The position is set before every page because several runs may read through the same
          // stream in turn.
          stream->SetPosition(Position + read_position_);
          stream->ReadExactly(page_.data(), kPageSize);
          read_position_ += kPageSize;
          return BufferSlice(page_);
        },
        utc_date);
  }
  // Loads the first item, so Current is ready at once, or IsEOF is set if the run is empty.
  MoveNext();
}

bool SortContainer::MoveNext() {
  if (remaining_ == 0) {
    IsEOF = true;
    return false;
  }
  repeated_ = reader_->ReadByte() == kRepeatedKey;
  if (!repeated_) {
    // The old key must be saved before the new one replaces it. On a repeat both stay as they are,
    // and Current.Key still holds the right value.
    last_key_ = std::move(Current.Key);
    last_prefix_ = CurrentPrefix;
    Current.Key = reader_->ReadIndexKey();
    CurrentPrefix = order_.Make(Current.Key);
  }
  Current.Address = reader_->ReadPageAddress();
  // The payload's buffer is kept from item to item.
  Current.Payload.resize(payloads_ ? reader_->ReadInt32() : 0);
  if (!Current.Payload.empty())
    reader_->Read(Current.Payload.data(), 0, static_cast<int32_t>(Current.Payload.size()));
  remaining_--;
  return true;
}

// Uses the collation, so keys with different bytes can still be equal here, unlike in KeyRepeated.
bool SortContainer::KeyEqualsLast() const {
  return repeated_ || order_.Compare(Current.Key, CurrentPrefix, last_key_, last_prefix_) == 0;
}

}  // namespace docdb
