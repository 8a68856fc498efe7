#pragma once
// Turns an index node (or a document address) into a document: read from its data blocks
// (DatafileLookup), built from the node's key alone (IndexLookup), or served by a system
// collection's executor. Every document carries the address it was loaded from.
#include <memory>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/engine/data_service.h"
#include "docdb/engine/index_node.h"
#include "docdb/engine/index_service.h"

namespace docdb {

class IDocumentLookup {
 public:
  virtual ~IDocumentLookup() = default;
  virtual BsonDocument Load(const IndexNode& node) = 0;
  virtual BsonDocument Load(PageAddress address) = 0;
};

class DatafileLookup : public IDocumentLookup {
 public:
  // `fields` empty: the whole document.
  DatafileLookup(std::unique_ptr<DataService> data, bool utc_date, std::vector<std::string> fields);
  BsonDocument Load(const IndexNode& node) override;
  BsonDocument Load(PageAddress address) override;
  // The values of the root fields `names` (spelled exactly, ASCII), read straight from the
  // document's bytes without building it; Null for a field it lacks. False, with `values`
  // unspecified, for what this reading leaves to Load: a document of several blocks, a wanted field
  // that is not a number, an ASCII text, a boolean or null, a name that matches a wanted one only
  // ignoring case or is not ASCII, or bytes it cannot take whole.
  bool ReadScalars(const IndexNode& node, const std::vector<std::string>& names,
                   std::vector<BsonValue>& values) {
    return ReadScalars(node.DataBlock(), names, values);
  }
  // ReadScalars of the document whose first block is `data_block`.
  bool ReadScalars(PageAddress data_block, const std::vector<std::string>& names,
                   std::vector<BsonValue>& values);

  // Whether ReadSortEntry can give what Load gives for a sort keyed by the root field `key`:
  // the whole document, or fields the bytes' reading takes, `key` spelled as one of them.
  bool CanCarry(const std::string& key) const;
  // For a sort that carries its documents (CanCarry(key_name.front())), of the document whose
  // first block is `data_block`: the key as ReadScalars reads it and, in `bytes`, the BSON of the
  // document Load gives (empty where Load must build it). False, as ReadScalars, when the key is
  // left to Load.
  bool ReadSortEntry(PageAddress data_block, const std::vector<std::string>& key_name,
                     BsonValue& key, std::vector<uint8_t>& bytes);
  // The document of ReadSortEntry's bytes, as Load(address) gives it.
  BsonDocument LoadCarried(std::vector<uint8_t>& bytes, PageAddress address) const;

 private:
  // The bytes of the single-block document at `address` (and, when asked, the block's count of
  // them); false for a document of several blocks or one whose length does not fit its block.
  bool ReadSingleBlock(PageAddress address, const uint8_t*& bytes, int32_t& length,
                       int32_t* block_count = nullptr);
  // ReadScalars of a document's bytes; `order`, when given, gets the places in `names` of the
  // fields found, in the order the document holds them, and `elements`, when given, the BSON of
  // the document of those fields.
  bool ScanFields(const uint8_t* bytes, int32_t length, const std::vector<std::string>& names,
                  std::vector<BsonValue>& values, std::vector<uint8_t>* order,
                  std::vector<uint8_t>* elements);

  std::unique_ptr<DataService> data_;
  bool utc_date_;
  std::vector<std::string> fields_;
  // A load of some fields first reads them straight from the bytes (as ReadScalars does) and
  // builds the document of those found; what that reading leaves goes through the full reader.
  bool scan_fields_ = false;
  // ReadSortEntry's scratch, kept from document to document.
  std::vector<BsonValue> scanned_values_;
  std::vector<uint8_t> scanned_order_;
};

class IndexLookup : public IDocumentLookup {
 public:
  IndexLookup(std::unique_ptr<IndexService> indexer, std::string field);
  BsonDocument Load(const IndexNode& node) override;
  BsonDocument Load(PageAddress address) override;

 private:
  std::unique_ptr<IndexService> indexer_;
  std::string field_;
};

}  // namespace docdb
