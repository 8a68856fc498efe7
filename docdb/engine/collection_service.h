#pragma once
// Finds and creates collections: checks names, allocates the collection page, registers the
// name in the header page at commit and creates the primary-key index "_id". Works on one
// snapshot; made fresh for each use.
#include <string>

#include "docdb/engine/collection_page.h"
#include "docdb/engine/disk_service.h"
#include "docdb/engine/header_page.h"
#include "docdb/engine/transaction_pages.h"

namespace docdb {

class Snapshot;

class CollectionService {
 public:
  CollectionService(HeaderPage& header, DiskService& disk, Snapshot& snapshot,
                    TransactionPages& transaction_pages);

  // ZoltException 130 when the name cannot be a collection name.
  static void CheckName(const std::string& name, HeaderPage& header);
  // True when this call created the collection; `page` is the collection page or nullptr.
  bool Get(const std::string& name, bool add_if_not_exists, CollectionPage*& page);
  void Add(const std::string& name, CollectionPage*& page);

 private:
  HeaderPage& header_;
  DiskService& disk_;
  Snapshot& snapshot_;
  TransactionPages& transaction_pages_;
};

}  // namespace docdb
