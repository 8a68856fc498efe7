#pragma once
// The page of one collection: the heads of its five free lists of data pages (bytes 32-51) and
// the descriptors of its indexes (count at byte 96, descriptors from 97), keyed by name.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "docdb/engine/base_page.h"
#include "docdb/engine/collection_index.h"

namespace docdb {

class CollectionPage : public BasePage {
 public:
  static constexpr int kFreeLists = 5;
  static constexpr int kFreeListsOffset = 32;
  static constexpr int kIndexesOffset = 96;
  static constexpr int kIndexSpace = 8096;  // count byte + descriptors must stay below this

  explicit CollectionPage(PageBuffer* buffer);  // requires type Collection
  CollectionPage(PageBuffer* buffer, uint32_t page_id);

  PageBuffer& UpdateBuffer() override;

  // nullptr when absent (names compare exactly).
  CollectionIndex* GetCollectionIndex(const std::string& name);
  // Indexed by Slot (length highest slot + 1); nullptr at unused slots.
  std::vector<CollectionIndex*> GetCollectionIndexesSlots();
  // Every descriptor in table order, the "_id" index first.
  std::vector<CollectionIndex*> GetCollectionIndexes();
  // The first of those whose expression is `expression`, without building the list; nullptr
  // when none.
  CollectionIndex* FindCollectionIndexOn(const std::string& expression);
  // ZoltException code 0 "This collection has no more space for new indexes" when full.
  CollectionIndex& InsertCollectionIndex(const std::string& name, const std::string& expression,
                                         bool unique);
  void DeleteCollectionIndex(const std::string& name);

  std::array<uint32_t, kFreeLists> FreeDataPageList;  // DataFreeLists

 private:
  // Table order: the order descriptors were read or created in.
  std::vector<std::unique_ptr<CollectionIndex>> indexes_;
};

}  // namespace docdb
