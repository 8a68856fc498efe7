#pragma once
// $page_list: walks free-page lists and yields one document per page met: from a given page
// ($page_list(5) or {pageID: 5}), or every list of the file (the free empty list, each
// collection's five free data lists, each index's free index list). Read-only; pages come
// through read snapshots of the query's transaction, with a safepoint between pages. The header
// page and the monitor must outlive the collection.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docdb/engine/header_page.h"
#include "docdb/engine/system_collection.h"
#include "docdb/engine/transaction_monitor.h"

namespace docdb {

class SysPageList : public SystemCollection {
 public:
  SysPageList(HeaderPage& header, TransactionMonitor& monitor);

  // ZoltException code 0 for a "pageID" beyond the last page of the file.
  Generator<BsonDocument> Input(const BsonValue& options) override;

 private:
  // The header's collections: by collection page id, and in the header's order.
  struct CollectionNames {
    std::map<uint32_t, std::string> ByPage;
    std::vector<std::pair<std::string, uint32_t>> InOrder;
  };

  Generator<BsonDocument> Read(std::optional<uint32_t> page);
  static Generator<BsonDocument> GetList(uint32_t head, std::optional<std::string> index,
                                         TransactionService& transaction, Snapshot& snapshot,
                                         const CollectionNames& names);
  static Generator<BsonDocument> GetAllList(TransactionService& transaction, Snapshot& snapshot,
                                            const CollectionNames& names);

  HeaderPage& header_;
  TransactionMonitor& monitor_;
};

}  // namespace docdb
