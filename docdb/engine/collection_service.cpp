/*
 * Resolves a collection name to its page through the header, and builds the collection when asked
 * to. Creation goes through Add, which validates the name, allocates the page in the snapshot,
 * queues the header entry for commit and then creates the primary-key index.
 */
#include "docdb/engine/collection_service.h"

#include "docdb/document/string_extensions.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/index_service.h"
#include "docdb/engine/snapshot.h"

namespace docdb {
CollectionService::CollectionService(HeaderPage& header, DiskService& disk, Snapshot& snapshot,
                                     TransactionPages& transaction_pages)
    : header_(header), disk_(disk), snapshot_(snapshot), transaction_pages_(transaction_pages) {}

void CollectionService::CheckName(const std::string& name, HeaderPage& header) {
  if (static_cast<int>(name.size()) > header.GetAvailableCollectionSpace()) {
    throw ZoltException::InvalidCollectionName(name,
                                               "There is no space in header this collection name");
  }
  if (!StringExtensions::IsWord(name))
    throw ZoltException::InvalidCollectionName(name, "Use only [a-Z$_]");
  if (name[0] == '$') {
    throw ZoltException::InvalidCollectionName(
        name, "Collection can't starts with `$` (reserved for system collections)");
  }
}

// False covers both a collection that was already there and one that is absent and not wanted;
// only page tells them apart.
bool CollectionService::Get(const std::string& name, bool add_if_not_exists,
                            CollectionPage*& page) {
  uint32_t page_id = header_.GetCollectionPageID(name);
  if (page_id != kNoPage) {
    page = snapshot_.GetPage<CollectionPage>(page_id);
    return false;
  }
  if (add_if_not_exists) {
    Add(name, page);
    return true;
  }
  page = nullptr;
  return false;
}

void CollectionService::Add(const std::string& name, CollectionPage*& page) {
  CheckName(name, header_);
  page = snapshot_.NewCollectionPage();
  uint32_t page_id = page->PageID;
  // The action runs after this call has returned, so it captures copies of the name and page
  // number instead of the reference or the page pointer.
  transaction_pages_.Commit.push_back(
      [name, page_id](HeaderPage& header) { header.InsertCollection(name, page_id); });
  // CreateIndex is given no page, only the snapshot through the service, so the collection page
  // must already exist there.
  IndexService indexer(snapshot_, header_.Pragmas.Collation(), disk_.MAX_ITEMS_COUNT());
  indexer.CreateIndex("_id", "$._id", true);
}

}  // namespace docdb
