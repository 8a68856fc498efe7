/*
 * Streams a system collection's documents as index nodes whose key is the whole document, so a
 * node reloads from its own key, while an address reloads from the cache that Run fills as it
 * goes.
 */
#include "docdb/engine/index_virtual.h"

#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

Generator<IndexNode> IndexVirtual::Execute(IndexService&, const CollectionIndex&) {
  throw NotImplementedException();
}

Generator<IndexNode> IndexVirtual::Run(CollectionPage*, IndexService&) {
  uint32_t number = 0;
  for (BsonDocument& document : source_) {
    number++;
    document.SetStorageAddress(PageAddress(number, 0));
    if (cache_) {
      cache_->emplace(number, document);
      // The 2001st document drops the whole cache, and the test above then skips caching for the
      // rest.
      if (cache_->size() > kCacheLimit)
        cache_.reset();
    }
    co_yield IndexNode(document);
  }
}

BsonDocument IndexVirtual::Load(const IndexNode& node) {
  if (!node.Key().IsDocument())
    return BsonDocument();
  return node.Key().AsDocument();
}

BsonDocument IndexVirtual::Load(PageAddress address) {
  if (!cache_) {
    throw ZoltException(0,
                        "OrderBy/GroupBy operation are supported only in virtual collection "
                        "with less than " +
                            std::to_string(kCacheLimit) + " documents");
  }
  return cache_->at(address.PageID);
}

}  // namespace docdb
