#pragma once
// The lazy sequence of documents that inserts and upserts of records hand to the engine: each
// record is mapped when the engine asks for it, its empty auto-id is cleared, and when the engine
// asks for the next document (or the sequence ends) the id it assigned is written back into the
// record. The records must outlive the enumeration; every call starts from the first record.
#include "docdb/client/bson_mapper.h"
#include "docdb/engine/generator.h"

namespace docdb {

template <class T, class Records>
Generator<BsonDocument> MapRecordsForInsert(const BsonMapper& mapper, BsonAutoId kind,
                                            Records& records) {
  const EntityMapper& entity = mapper.GetEntityMapper<T>();
  for (T& record : records) {
    BsonDocument document = mapper.ToDocument(record);
    bool cleared = entity.RemoveEmptyId(document, kind);
    co_yield document;  // the engine writes the new id into this very document
    if (cleared)
      entity.WriteBackId(record, document, mapper);
  }
}

}  // namespace docdb
