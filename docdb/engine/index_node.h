#pragma once
// One skip-list node: byte 0 the index slot, byte 1 the levels (1-32), bytes 2-6 the document's
// first data block, bytes 7-11 the document's next node in another index, then per level i the
// previous (12 + 10i) and next (17 + 10i) node, then the key in the index-key encoding. A view
// of its page's buffer; setters write straight into it and mark the page dirty.
#include <cstring>
#include <string>

#include "docdb/document/bson_value.h"
#include "docdb/document/buffer_slice.h"
#include "docdb/document/collation.h"
#include "docdb/document/page_address.h"

namespace docdb {

class IndexPage;

class IndexNode {
 public:
  static constexpr int kSlot = 0;
  static constexpr int kLevels = 1;
  static constexpr int kDataBlock = 2;
  static constexpr int kNextNode = 7;
  static constexpr int kPrevNext = 12;
  static constexpr int kMaxLevels = 32;
  static constexpr int kMaxKeyLength = 1023;
  static constexpr int kMaxNodeLength = 12 + 10 * kMaxLevels + kMaxKeyLength;  // 1355

  // Reads a node.
  IndexNode(IndexPage* page, uint8_t index, BufferSlice segment);
  // Writes a new node with empty links.
  IndexNode(IndexPage* page, uint8_t index, BufferSlice segment, uint8_t slot, uint8_t levels,
            const BsonValue& key, PageAddress data_block);
  // A node of no page carrying only a key (system collections serve documents this way).
  explicit IndexNode(BsonValue key);

  void SetPrev(int level, PageAddress address);
  void SetNext(int level, PageAddress address);
  void SetNextNode(PageAddress address);
  // Next[level] for order +1, Prev[level] otherwise.
  PageAddress GetNextPrev(int level, int order) const {
    return order == 1 ? Next(level) : Prev(level);
  }

  IndexPage* Page() const { return page_; }
  PageAddress Position() const { return position_; }
  uint8_t Slot() const { return slot_; }
  uint8_t Levels() const { return levels_; }
  const BsonValue& Key() const { return key_; }
  PageAddress DataBlock() const { return data_block_; }
  PageAddress NextNode() const { return next_node_; }
  // Level 0 is copied when the node is read, so a walk may follow it after the page left the
  // snapshot's cache; higher levels are read from the page and are valid only while it is there.
  PageAddress Prev(int level) const { return level == 0 ? prev0_ : LinkAt(level, 0); }
  PageAddress Next(int level) const {
    return level == 0 ? next0_ : LinkAt(level, PageAddress::kSize);
  }

  static int GetNodeLength(int levels, const BsonValue& key, int& key_length);
  static int GetKeyLength(const BsonValue& key);

  std::string ToString() const;

 private:
  IndexPage* page_ = nullptr;
  BufferSlice segment_;
  PageAddress position_;
  uint8_t slot_ = 0;
  uint8_t levels_ = 0;
  BsonValue key_;
  PageAddress data_block_;
  PageAddress next_node_;
  PageAddress LinkAt(int level, int offset) const;

  PageAddress prev0_;
  PageAddress next0_;
};

// A node as a walk step sees it: its links, and its key's order against a value read from the
// page's bytes, without building the key (a text key is compared in place). Valid only while its
// page is in the snapshot's cache.
class IndexNodeStep {
 public:
  IndexNodeStep(IndexPage* page, uint8_t index, BufferSlice segment);

  PageAddress Position() const { return position_; }
  IndexPage* Page() const { return page_; }
  uint8_t Levels() const { return levels_; }
  uint8_t Slot() const { return segment_.Array()[segment_.Offset() + IndexNode::kSlot]; }
  PageAddress Next(int level) const { return Link(level, PageAddress::kSize); }
  PageAddress GetNextPrev(int level, int order) const {
    return Link(level, order == 1 ? PageAddress::kSize : 0);
  }
  // The document's first data block.
  PageAddress DataBlock() const {
    const uint8_t* bytes = segment_.Array() + segment_.Offset() + IndexNode::kDataBlock;
    uint32_t page_id;
    std::memcpy(&page_id, bytes, sizeof(page_id));
    return PageAddress(page_id, bytes[4]);
  }
  // The key's CompareTo(value, collation).
  int CompareKeyTo(const BsonValue& value, const Collation& collation) const;
  // The key, read without building the node.
  BsonValue Key() const;
  bool KeyIsMinOrMax() const;
  // KeyIsMinOrMax, throwing what building the key as IndexNode does throws: a key that its type
  // and length alone do not vouch for is read whole. Inline: a full walk tests every node.
  bool KeyIsSentinel() const {
    const int32_t position = IndexNode::kPrevNext + levels_ * 10;
    const uint8_t type = segment_.Array()[segment_.Offset() + position] & 0x3F;
    // Bytes of these kinds read as a value whatever they hold, once they lie in the segment.
    int32_t size = -1;
    switch (static_cast<BsonType>(type)) {
      case BsonType::MinValue:
      case BsonType::Null:
      case BsonType::MaxValue:
        size = 0;
        break;
      case BsonType::Boolean:
        size = 1;
        break;
      case BsonType::Int32:
        size = 4;
        break;
      case BsonType::Int64:
      case BsonType::Double:
        size = 8;
        break;
      case BsonType::ObjectId:
        size = 12;
        break;
      case BsonType::Guid:
        size = 16;
        break;
      default:
        return ReadKeyIsSentinel();
    }
    if (position + 1 + size > segment_.Count())
      return ReadKeyIsSentinel();
    return type == static_cast<uint8_t>(BsonType::MinValue) ||
           type == static_cast<uint8_t>(BsonType::MaxValue);
  }

 private:
  // Inline: a walk reads a link of every node it passes.
  PageAddress Link(int level, int offset) const {
    if (level >= levels_)
      return PageAddress::Empty();
    const uint8_t* bytes =
        segment_.Array() + segment_.Offset() + IndexNode::kPrevNext + level * 10 + offset;
    uint32_t page_id;
    std::memcpy(&page_id, bytes, sizeof(page_id));
    return PageAddress(page_id, bytes[4]);
  }

  // KeyIsSentinel of the key built as IndexNode builds it.
  bool ReadKeyIsSentinel() const;

  IndexPage* page_;
  BufferSlice segment_;
  PageAddress position_;
  uint8_t levels_;
};

}  // namespace docdb
