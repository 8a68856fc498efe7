#pragma once
// The page bookkeeping of one transaction: pages held in memory, pages written to the log
// (latest position each), pages allocated, the chain of pages deleted, and the handlers that
// change the header page at commit. Owned by one transaction, used by one thread at a time.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "docdb/engine/engine_constants.h"
#include "docdb/engine/page_position.h"

namespace docdb {

class HeaderPage;

struct TransactionPages {
  int32_t TransactionSize = 0;
  std::unordered_map<uint32_t, PagePosition> DirtyPages;
  std::vector<uint32_t> NewPages;
  uint32_t DeletedChainHead = kNoPage;  // FirstDeletedPageID
  uint32_t DeletedChainTail = kNoPage;  // LastDeletedPageID
  int32_t DeletedPages = 0;
  // Run once, at commit, under the header lock.
  std::vector<std::function<void(HeaderPage&)>> Commit;

  bool HeaderChanged() const { return !NewPages.empty() || DeletedPages > 0 || !Commit.empty(); }
};

}  // namespace docdb
