#pragma once
// A one-pass sequence of documents that can be enumerated again: the first enumeration pulls
// from the source and remembers each document's address; later ones reload the documents by
// address (through the lookup) and then go on with the source. A group of a GROUP BY is one, so
// an aggregate may read its group more than once. Dispose drains the source.
#include <memory>
#include <vector>

#include "docdb/document/bson_sequence.h"
#include "docdb/engine/document_lookup.h"
#include "docdb/engine/generator.h"

namespace docdb {

class DocumentCacheEnumerable {
 public:
  DocumentCacheEnumerable(Generator<BsonDocument> source, IDocumentLookup& lookup);
  ~DocumentCacheEnumerable();

  // A view for expression evaluation; valid while this object lives.
  const BsonSequence& Sequence() const { return sequence_; }
  void Dispose();

 private:
  struct State {
    Generator<BsonDocument> source;
    bool source_done = false;
    std::vector<PageAddress> addresses;
    IDocumentLookup* lookup;
  };
  std::shared_ptr<State> state_;
  BsonSequence sequence_;
};

}  // namespace docdb
