/*
 * Lists the pages that sit on free lists by following their next-page links. Input checks the
 * requested head page at once; the coroutine Read then finds the thread's transaction, opens a
 * snapshot and forwards the documents of an inner generator. That is GetList for one chain, or
 * GetAllList, which runs GetList over the header's free pages and then over the data and index
 * lists of each collection.
 */
#include "docdb/engine/sys_page_list.h"

#include "docdb/document/zolt_exception.h"
#include "docdb/engine/collection_page.h"
#include "docdb/engine/page_type.h"

namespace docdb {

SysPageList::SysPageList(HeaderPage& header, TransactionMonitor& monitor)
    : SystemCollection("$page_list"), header_(header), monitor_(monitor) {}

Generator<BsonDocument> SysPageList::Input(const BsonValue& options) {
  std::optional<BsonValue> option = options.IsNull() ? std::nullopt : GetOption(options, "pageID");
  if (!option)
    return Read(std::nullopt);
  // A negative number turns into a very large one, -5 into 4294967291, and so meets the range
  // check below. kNoPage passes the check and gives an empty list.
  auto page = static_cast<uint32_t>(ToInt32(*option));
  // Checked here rather than by the page read, whose check would fail the whole engine over a
  // mistyped parameter.
  if (page != kNoPage && page > header_.LastPageID.load())
    throw ZoltException(0, "request page must be less or equals lastest page in data file");
  return Read(page);
}

Generator<BsonDocument> SysPageList::Read(std::optional<uint32_t> page) {
  std::shared_ptr<TransactionService> transaction = monitor_.GetThreadTransaction();
  if (!transaction)
    co_return;
  std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(LockMode::Read, "$", false);
  // The inner generators keep references to these names, the snapshot and the transaction. All
  // three live in this coroutine's frame and are declared before documents, so they outlast it.
  CollectionNames names;
  names.InOrder = header_.GetCollections();
  for (const auto& [name, page_id] : names.InOrder)
    names.ByPage.emplace(page_id, name);
  Generator<BsonDocument> documents =
      page ? GetList(*page, std::nullopt, *transaction, *snapshot, names)
           : GetAllList(*transaction, *snapshot, names);
  while (BsonDocument* document = documents.Next())
    co_yield std::move(*document);
}

Generator<BsonDocument> SysPageList::GetList(uint32_t head, std::optional<std::string> index,
                                             TransactionService& transaction, Snapshot& snapshot,
                                             const CollectionNames& names) {
  // Bounds the walk, since damaged links such as 5, 7, 5 would never reach kNoPage. With a limit
  // of 100, the 101st step throws, after 100 documents have been yielded.
  uint32_t max_steps = snapshot.Disk().MAX_ITEMS_COUNT();
  uint32_t steps = 0;
  for (uint32_t current = head; current != kNoPage;) {
    if (++steps > max_steps) {
      throw ZoltException::InvalidDatafileState("Detected loop in free page list (" +
                                                std::to_string(head) + ")");
    }
    BasePage* page = snapshot.GetPage<BasePage>(current);
    auto collection = names.ByPage.find(page->ColID);
    // Copied before the yield, so the page is not touched again after the suspension and the
    // safepoint.
    uint32_t next = page->NextPageID;
    co_yield [&] {
      return BsonDocument{
          {"pageID", BsonValue(static_cast<int32_t>(page->PageID))},
          {"pageType", BsonValue(PageTypeName(page->Type))},
          {"slot", BsonValue(static_cast<int32_t>(page->FreeListSlot))},
          {"collection",
           collection == names.ByPage.end() ? BsonValue::Null : BsonValue(collection->second)},
          {"index", index ? BsonValue(*index) : BsonValue::Null},
          {"freeBytes", BsonValue(page->FreeBytes())},
          {"itemsCount", BsonValue(static_cast<int32_t>(page->ItemsCount))},
      };
    }();
    // Leaves before the safepoint, which is thus passed only between two pages of a chain.
    if (next == kNoPage)
      break;
    transaction.Safepoint();
    current = next;
  }
}

Generator<BsonDocument> SysPageList::GetAllList(TransactionService& transaction, Snapshot& snapshot,
                                                const CollectionNames& names) {
  // The pages on this list hang off the header and not off a collection, so they are read through
  // the "$" snapshot.
  Generator<BsonDocument> empty =
      GetList(snapshot.Header().FirstFreePageID, std::nullopt, transaction, snapshot, names);
  while (BsonDocument* document = empty.Next())
    co_yield std::move(*document);
  for (const auto& [name, page_id] : names.InOrder) {
    // Each collection's lists are read through its own snapshot, held here until its last chain
    // has been walked.
    std::shared_ptr<Snapshot> collection = transaction.CreateSnapshot(LockMode::Read, name, false);
    CollectionPage* page = collection->GetCollectionPage();
    if (page == nullptr)
      continue;
    for (int slot = 0; slot < CollectionPage::kFreeLists; ++slot) {
      Generator<BsonDocument> list =
          GetList(page->FreeDataPageList[slot], std::nullopt, transaction, *collection, names);
      while (BsonDocument* document = list.Next())
        co_yield std::move(*document);
    }
    for (CollectionIndex* index : page->GetCollectionIndexes()) {
      // Only these chains pass an index name; documents from the other lists report null as their
      // index.
      Generator<BsonDocument> list =
          GetList(index->FreeIndexPageList, index->Name, transaction, *collection, names);
      while (BsonDocument* document = list.Next())
        co_yield std::move(*document);
    }
  }
}

}  // namespace docdb
