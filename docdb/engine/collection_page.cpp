/*
 * Converts a collection page between its stored bytes and the free-list heads and index
 * descriptors held in memory. The reading constructor parses them, lookups and edits work on the
 * parsed copies, and UpdateBuffer writes them back. Descriptors are owned through unique_ptr, so
 * pointers handed out survive growth of the table but not deletion of their index.
 */
#include "docdb/engine/collection_page.h"

#include <algorithm>

#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

CollectionPage::CollectionPage(PageBuffer* buffer, uint32_t page_id)
    : BasePage(buffer, page_id, PageType::Collection) {
  // kNoPage marks an empty list; a walk of the lists skips such a head.
  FreeDataPageList.fill(kNoPage);
}

CollectionPage::CollectionPage(PageBuffer* buffer) : BasePage(buffer) {
  Constants::ENSURE(Type == PageType::Collection, "page type must be collection page");
  for (int i = 0; i < kFreeLists; ++i) {
    FreeDataPageList[i] = buffer_->ReadUInt32(kFreeListsOffset + i * 4);
  }
  BufferReader reader(buffer_->Slice(kIndexesOffset, kPageSize - kIndexesOffset), false);
  int count = reader.ReadByte();
  // Descriptors vary in length, so each is found only by reading the one before it to its end.
  for (int i = 0; i < count; ++i) {
    indexes_.push_back(std::make_unique<CollectionIndex>(reader));
  }
}

PageBuffer& CollectionPage::UpdateBuffer() {
  // A page marked Empty has no lists or indexes to store, so only the base part is written.
  if (Type == PageType::Empty)
    return BasePage::UpdateBuffer();
  for (int i = 0; i < kFreeLists; ++i) {
    buffer_->WriteUInt32(FreeDataPageList[i], kFreeListsOffset + i * 4);
  }
  BufferWriter writer(buffer_->Slice(kIndexesOffset, kPageSize - kIndexesOffset));
  writer.Write(static_cast<uint8_t>(indexes_.size()));
  for (const auto& index : indexes_)
    index->UpdateBuffer(writer);
  return BasePage::UpdateBuffer();
}

CollectionIndex* CollectionPage::GetCollectionIndex(const std::string& name) {
  for (const auto& index : indexes_) {
    if (index->Name == name)
      return index.get();
  }
  return nullptr;
}

std::vector<CollectionIndex*> CollectionPage::GetCollectionIndexesSlots() {
  // Starting at -1 gives an empty vector when there are no indexes. Slots 0 and 2 give length 3
  // with nullptr at 1.
  int highest = -1;
  for (const auto& index : indexes_)
    highest = std::max<int>(highest, index->Slot);
  std::vector<CollectionIndex*> slots(highest + 1, nullptr);
  for (const auto& index : indexes_)
    slots[index->Slot] = index.get();
  return slots;
}

std::vector<CollectionIndex*> CollectionPage::GetCollectionIndexes() {
  std::vector<CollectionIndex*> result;
  result.reserve(indexes_.size());
  for (const auto& index : indexes_) {
    if (index->Name == "_id")
      result.insert(result.begin(), index.get());
    else
      result.push_back(index.get());
  }
  return result;
}

CollectionIndex* CollectionPage::FindCollectionIndexOn(const std::string& expression) {
  CollectionIndex* found = nullptr;
  for (const auto& index : indexes_) {
    if (index->Expression != expression)
      continue;
    if (index->Name == "_id")
      return index.get();
    // The first match is only a candidate: a later "_id" index on the same expression still wins,
    // as it leads the order of GetCollectionIndexes.
    if (found == nullptr)
      found = index.get();
  }
  return found;
}

CollectionIndex& CollectionPage::InsertCollectionIndex(const std::string& name,
                                                       const std::string& expression, bool unique) {
  // The extra 1 is the count byte. On an empty page "_id" with "$._id" needs 3 + 5 + 20 + 1 = 29
  // bytes.
  int total = CollectionIndex::GetLength(name, expression) + 1;
  for (const auto& index : indexes_)
    total += CollectionIndex::GetLength(*index);
  int slot = 0;
  // The new slot is one above the highest in use, so gaps stay unused: slots 0 and 2 give 3.
  for (const auto& index : indexes_)
    slot = std::max<int>(slot, index->Slot + 1);
  if (indexes_.size() >= 255 || total >= kIndexSpace || slot > 255) {
    throw ZoltException(0, "This collection has no more space for new indexes");
  }
  indexes_.push_back(
      std::make_unique<CollectionIndex>(static_cast<uint8_t>(slot), 0, name, expression, unique));
  IsDirty = true;
  return *indexes_.back();
}

// Destroys the descriptor, so pointers to it must be dropped first. An unknown name removes
// nothing but still marks the page dirty.
void CollectionPage::DeleteCollectionIndex(const std::string& name) {
  indexes_.erase(std::remove_if(indexes_.begin(), indexes_.end(),
                                [&](const auto& index) { return index->Name == name; }),
                 indexes_.end());
  IsDirty = true;
}

}  // namespace docdb
