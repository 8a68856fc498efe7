#include "docdb/engine/document_lookup.h"

#include "docdb/document/buffer_reader.h"
#include "docdb/document/constants.h"

namespace docdb {

DatafileLookup::DatafileLookup(std::unique_ptr<DataService> data, bool utc_date,
                               std::vector<std::string> fields)
    : data_(std::move(data)), utc_date_(utc_date), fields_(std::move(fields)) {}

BsonDocument DatafileLookup::Load(const IndexNode& node) {
  Constants::ENSURE(!node.DataBlock().IsEmpty(), "data block must be a valid block address");
  return Load(node.DataBlock());
}

BsonDocument DatafileLookup::Load(PageAddress address) {
  std::vector<BufferSlice> blocks = data_->Read(address);
  // Most documents lie in one block: a reader of that slice alone needs no slice source.
  BufferReader reader = blocks.size() == 1 ? BufferReader(blocks.front(), utc_date_)
                                           : BufferReader(std::move(blocks), utc_date_);
  BsonDocument document = reader.ReadDocument(fields_.empty() ? nullptr : &fields_).GetValue();
  document.SetStorageAddress(address);
  return document;
}

IndexLookup::IndexLookup(std::unique_ptr<IndexService> indexer, std::string field)
    : indexer_(std::move(indexer)), field_(std::move(field)) {}

BsonDocument IndexLookup::Load(const IndexNode& node) {
  Constants::ENSURE(!node.Position().IsEmpty(), "index node must have a valid address");
  BsonDocument document;
  document.Set(field_, node.Key());
  document.SetStorageAddress(node.Position());
  return document;
}

BsonDocument IndexLookup::Load(PageAddress address) {
  return Load(*indexer_->GetNode(address));
}

}  // namespace docdb
