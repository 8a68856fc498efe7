#include "docdb/engine/index_node.h"

#include <cstring>

#include "docdb/document/bson_array.h"
#include "docdb/document/buffer_extensions.h"
#include "docdb/document/constants.h"
#include "docdb/document/utf8.h"
#include "docdb/engine/index_page.h"
#include "docdb/engine/stored_text_array.h"

namespace docdb {

namespace {

// Walks read every node they pass, so the links are decoded straight from the segment bytes
// (the page code already checked the segment lies inside its page).
PageAddress DecodeAddress(const uint8_t* bytes) {
  uint32_t page_id;
  std::memcpy(&page_id, bytes, sizeof(page_id));
  return PageAddress(page_id, bytes[4]);
}

// The levels byte, checked before the key behind the links is read.
uint8_t ReadLevels(const BufferSlice& segment) {
  uint8_t levels = segment.Array()[segment.Offset() + IndexNode::kLevels];
  Constants::ENSURE(levels >= 1 && levels <= IndexNode::kMaxLevels &&
                        IndexNode::kPrevNext + levels * 10 < segment.Count(),
                    "invalid index node levels");
  return levels;
}

// The key behind the links; a type code no key can have is a damaged page, not a missing feature.
BsonValue ReadKey(const BufferSlice& segment, int32_t position) {
  uint8_t type = segment[position] & 0x3F;
  // Every node read passes here: the message is built only for a damaged page.
  if (type > static_cast<uint8_t>(BsonType::MaxValue))
    Constants::ENSURE(false, "invalid index key type " + std::to_string(type));
  return segment.ReadIndexKey(position);
}

}  // namespace

// Every walk step reads a node: the key is built in place rather than assigned over an empty one.
IndexNode::IndexNode(IndexPage* page, uint8_t index, BufferSlice segment)
    : page_(page),
      segment_(segment),
      position_(page->PageID, index),
      slot_(segment_.Array()[segment_.Offset() + kSlot]),
      levels_(ReadLevels(segment_)),
      key_(ReadKey(segment_, kPrevNext + levels_ * 10)) {
  const uint8_t* bytes = segment_.Array() + segment_.Offset();
  data_block_ = DecodeAddress(bytes + kDataBlock);
  next_node_ = DecodeAddress(bytes + kNextNode);
  prev0_ = DecodeAddress(bytes + kPrevNext);
  next0_ = DecodeAddress(bytes + kPrevNext + PageAddress::kSize);
}

PageAddress IndexNode::LinkAt(int level, int offset) const {
  if (level >= levels_)
    return PageAddress::Empty();
  return DecodeAddress(segment_.Array() + segment_.Offset() + kPrevNext + level * 10 + offset);
}

IndexNode::IndexNode(IndexPage* page, uint8_t index, BufferSlice segment, uint8_t slot,
                     uint8_t levels, const BsonValue& key, PageAddress data_block)
    : page_(page),
      segment_(segment),
      position_(page->PageID, index),
      slot_(slot),
      levels_(levels),
      key_(key),
      data_block_(data_block) {
  segment_.Write(slot, kSlot);
  segment_.Write(levels, kLevels);
  segment_.Write(data_block, kDataBlock);
  segment_.Write(next_node_, kNextNode);
  for (int level = 0; level < levels; ++level) {
    segment_.Write(PageAddress::Empty(), kPrevNext + level * 10);
    segment_.Write(PageAddress::Empty(), kPrevNext + level * 10 + PageAddress::kSize);
  }
  segment_.WriteIndexKey(key, kPrevNext + levels * 10);
  page_->IsDirty = true;
}

IndexNode::IndexNode(BsonValue key) : position_(0, 0), key_(std::move(key)) {}

void IndexNode::SetPrev(int level, PageAddress address) {
  Constants::ENSURE(level < levels_, "out of index in level");
  if (level == 0)
    prev0_ = address;
  segment_.Write(address, kPrevNext + level * 10);
  page_->IsDirty = true;
}

void IndexNode::SetNext(int level, PageAddress address) {
  Constants::ENSURE(level < levels_, "out of index in level");
  if (level == 0)
    next0_ = address;
  segment_.Write(address, kPrevNext + level * 10 + PageAddress::kSize);
  page_->IsDirty = true;
}

void IndexNode::SetNextNode(PageAddress address) {
  next_node_ = address;
  segment_.Write(address, kNextNode);
  page_->IsDirty = true;
}

int IndexNode::GetKeyLength(const BsonValue& key) {
  return BufferSlice::GetIndexKeyLength(key);
}

int IndexNode::GetNodeLength(int levels, const BsonValue& key, int& key_length) {
  key_length = GetKeyLength(key);
  return kPrevNext + levels * 10 + key_length;
}

IndexNodeStep::IndexNodeStep(IndexPage* page, uint8_t index, BufferSlice segment)
    : page_(page),
      segment_(segment),
      position_(page->PageID, index),
      levels_(ReadLevels(segment_)) {}

int IndexNodeStep::CompareKeyTo(const BsonValue& value, const Collation& collation) const {
  const int32_t position = IndexNode::kPrevNext + levels_ * 10;
  const uint8_t* bytes = segment_.Array() + segment_.Offset();
  if (value.Type() == BsonType::Int32 && position + 5 <= segment_.Count() &&
      bytes[position] == static_cast<uint8_t>(BsonType::Int32)) {
    int32_t stored;
    std::memcpy(&stored, bytes + position + 1, sizeof(stored));
    int32_t wanted = value.AsInt32();
    return stored < wanted ? -1 : stored > wanted ? 1 : 0;
  }
  // Valid UTF-8 decodes to itself, so such a stored text compares as it lies in the page; so
  // does any text while ASCII decides the order, which spares most compares the validity check.
  if (value.IsString() && position + 2 <= segment_.Count()) {
    uint8_t type;
    int32_t length;
    ExtendedLengthHelper::ReadLength(bytes[position], bytes[position + 1], type, length);
    if (type == static_cast<uint8_t>(BsonType::String) &&
        position + 2 + length <= segment_.Count()) {
      std::string_view stored(reinterpret_cast<const char*>(bytes + position + 2),
                              static_cast<size_t>(length));
      int order;
      if (collation.CompareAscii(stored, value.AsString(), order))
        return order;
      if (Utf8::IsValid(stored))
        return collation.Compare(stored, value.AsString());
    }
  }
  if (value.IsArray() && position + 1 <= segment_.Count() &&
      bytes[position] == static_cast<uint8_t>(BsonType::Array)) {
    const BsonArray array = value.AsArray();
    std::optional<int> order =
        CompareStoredTextArray(bytes + position + 1, bytes + segment_.Count(), array.Items());
    if (order)
      return *order;
  }
  return ReadKey(segment_, position).CompareTo(value, collation);
}

BsonValue IndexNodeStep::Key() const {
  return ReadKey(segment_, IndexNode::kPrevNext + levels_ * 10);
}

bool IndexNodeStep::KeyIsMinOrMax() const {
  uint8_t type = segment_[IndexNode::kPrevNext + levels_ * 10] & 0x3F;
  return type == static_cast<uint8_t>(BsonType::MinValue) ||
         type == static_cast<uint8_t>(BsonType::MaxValue);
}

bool IndexNodeStep::ReadKeyIsSentinel() const {
  BsonValue key = Key();
  return key.IsMinValue() || key.IsMaxValue();
}

std::string IndexNode::ToString() const {
  return "Pos: [" + position_.ToString() + "] - Key: " + key_.ToString();
}

}  // namespace docdb
