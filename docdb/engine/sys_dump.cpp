/*
 * Walks the data file page by page and turns each page into a document on demand. Input only
 * decodes the optional page number; DumpPages is a coroutine, so its body, including the lookup of
 * the thread's transaction, first runs when the sequence is read. Each round then fetches one page
 * through the snapshot, copies its fields into a document, yields it and passes a safepoint before
 * moving on.
 */
#include "docdb/engine/sys_dump.h"

#include <map>

#include "docdb/document/bson_array.h"

#include "docdb/engine/collection_page.h"
#include "docdb/engine/page_type.h"

namespace docdb {

BsonValue PageAddressValue(const PageAddress& address) {
  if (address.IsEmpty())
    return BsonValue::Null;
  return BsonDocument{{"pageID", BsonValue(static_cast<int32_t>(address.PageID))},
                      {"index", BsonValue(static_cast<int32_t>(address.Index))}};
}

SysDump::SysDump(HeaderPage& header, TransactionMonitor& monitor)
    : SystemCollection("$dump"), header_(header), monitor_(monitor) {}

Generator<BsonDocument> SysDump::Input(const BsonValue& options) {
  std::optional<BsonValue> page = options.IsNull() ? std::nullopt : GetOption(options, "pageID");
  if (!page)
    return DumpPages(std::nullopt);
  // A negative number is a page beyond every file: it lists nothing.
  return DumpPages(static_cast<uint32_t>(ToInt32(*page)));
}

Generator<BsonDocument> SysDump::DumpPages(std::optional<uint32_t> page) {
  // Keyed by the number of the collection's page, which is what a page stores in ColID; a page
  // whose ColID is not in the map is reported with "-". The names are taken once, before the first
  // page.
  std::map<uint32_t, std::string> collections;
  for (const auto& [name, page_id] : header_.GetCollections())
    collections.emplace(page_id, name);
  // Without a transaction on the reading thread the sequence is empty; no error is raised.
  std::shared_ptr<TransactionService> transaction = monitor_.GetThreadTransaction();
  if (!transaction)
    co_return;
  std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(LockMode::Read, "$", false);
  uint32_t first = page.value_or(0);
  // The end of a full dump is fixed here, while the loop also rereads the header's last page. If
  // it starts at 10, growth to 12 still ends the dump at 10, and a drop to 7 ends it after 7. For
  // a single page first and last are equal, so pageID -1, which is 4294967295 here, fails the
  // first test.
  uint32_t last = page.value_or(header_.LastPageID.load());
  for (uint32_t current = first; current <= std::min(last, header_.LastPageID.load());) {
    PageOrigin origin;
    BasePage* p = snapshot->GetPage<BasePage>(current, &origin);
    auto collection = collections.find(p->ColID);
    BsonDocument document = [&] {
      return BsonDocument{
          {"pageID", BsonValue(static_cast<int32_t>(p->PageID))},
          {"pageType", BsonValue(PageTypeName(p->Type))},
          {"_position", BsonValue(origin.Position)},
          {"_origin", BsonValue(FileOriginName(origin.Origin))},
          {"_version", BsonValue(origin.Version)},
          {"prevPageID", BsonValue(static_cast<int32_t>(p->PrevPageID))},
          {"nextPageID", BsonValue(static_cast<int32_t>(p->NextPageID))},
          {"slot", BsonValue(static_cast<int32_t>(p->FreeListSlot))},
          {"collection", BsonValue(collection == collections.end() ? "-" : collection->second)},
          {"itemsCount", BsonValue(static_cast<int32_t>(p->ItemsCount))},
          {"freeBytes", BsonValue(p->FreeBytes())},
          {"usedBytes", BsonValue(static_cast<int32_t>(p->UsedBytes))},
          {"fragmentedBytes", BsonValue(static_cast<int32_t>(p->FragmentedBytes))},
          {"nextFreePosition", BsonValue(static_cast<int32_t>(p->NextFreePosition))},
          {"highestIndex", BsonValue(static_cast<int32_t>(p->HighestIndex))},
      };
    }();
    if (p->Type == PageType::Collection) {
      // Laid over the buffer of the page already read, so the page is not fetched a second time.
      CollectionPage collection_page(&p->Buffer());
      BsonArray lists;
      for (uint32_t head : collection_page.FreeDataPageList)
        lists.Add(BsonValue(static_cast<int32_t>(head)));
      document.Set("dataPageList", lists);
      BsonArray indexes;
      for (CollectionIndex* index : collection_page.GetCollectionIndexes()) {
        indexes.Add([&] {
          return BsonDocument{
              {"slot", BsonValue(static_cast<int32_t>(index->Slot))},
              {"empty", BsonValue(index->Name.empty())},
              {"indexType", BsonValue(static_cast<int32_t>(index->IndexType))},
              {"name", BsonValue(index->Name)},
              {"expression", BsonValue(index->Expression)},
              {"unique", BsonValue(index->Unique)},
              {"head", PageAddressValue(index->Head)},
              {"tail", PageAddressValue(index->Tail)},
              {"freeIndexPageList", BsonValue(static_cast<int32_t>(index->FreeIndexPageList))},
          };
        }());
      }
      document.Set("indexes", indexes);
    }
    if (page)
      document.Set("buffer", BsonValue(p->Buffer().ToArray()));
    co_yield document;
    // Adding 1 to UINT32_MAX would wrap to 0 and start the walk over.
    if (current == UINT32_MAX)
      break;
    // Reached only when the next document is asked for. Nothing read through p is used past this
    // point; the next round fetches its own page.
    transaction->Safepoint();
    ++current;
  }
}

}  // namespace docdb
