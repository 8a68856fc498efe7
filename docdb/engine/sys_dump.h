#pragma once
// $dump: one document per page of the data file as the query's transaction sees it (header
// fields, a collection page's free lists and index descriptors), and the page's bytes when one
// page is asked for ($dump(5) or $dump({pageID: 5})). Read-only; pages are read through a read
// snapshot of the query's transaction, with a safepoint between pages. The header page and the
// monitor must outlive the collection.
#include <optional>

#include "docdb/engine/header_page.h"
#include "docdb/engine/system_collection.h"
#include "docdb/engine/transaction_monitor.h"

namespace docdb {

class SysDump : public SystemCollection {
 public:
  SysDump(HeaderPage& header, TransactionMonitor& monitor);

  Generator<BsonDocument> Input(const BsonValue& options) override;

 private:
  Generator<BsonDocument> DumpPages(std::optional<uint32_t> page);

  HeaderPage& header_;
  TransactionMonitor& monitor_;
};

// The page-address form of the page listings: null for the empty address, else
// {pageID, index}.
BsonValue PageAddressValue(const PageAddress& address);

}  // namespace docdb
