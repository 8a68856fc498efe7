#include "docdb/engine/index_node.h"

#include "docdb/document/constants.h"
#include "docdb/engine/index_page.h"

namespace docdb {

IndexNode::IndexNode(IndexPage* page, uint8_t index, BufferSlice segment)
    : page_(page), segment_(segment), position_(page->PageID, index) {
  slot_ = segment_.ReadByte(kSlot);
  levels_ = segment_.ReadByte(kLevels);
  data_block_ = segment_.ReadPageAddress(kDataBlock);
  next_node_ = segment_.ReadPageAddress(kNextNode);
  for (int level = 0; level < levels_; ++level) {
    prev_[level] = segment_.ReadPageAddress(kPrevNext + level * 10);
    next_[level] = segment_.ReadPageAddress(kPrevNext + level * 10 + PageAddress::kSize);
  }
  key_ = segment_.ReadIndexKey(kPrevNext + levels_ * 10);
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
  prev_[level] = address;
  segment_.Write(address, kPrevNext + level * 10);
  page_->IsDirty = true;
}

void IndexNode::SetNext(int level, PageAddress address) {
  Constants::ENSURE(level < levels_, "out of index in level");
  next_[level] = address;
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

std::string IndexNode::ToString() const {
  return "Pos: [" + position_.ToString() + "] - Key: " + key_.ToString();
}

}  // namespace docdb
