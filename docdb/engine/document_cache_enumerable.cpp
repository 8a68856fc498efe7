/*
 * Hands out cursors over a shared State: each keeps its own position, while the address list and
 * the source are common to all. A cursor first replays the cached addresses through the lookup,
 * then pulls new documents from the source and appends their addresses for the other cursors.
 * Dispose runs the source to its end and releases it.
 */
#include "docdb/engine/document_cache_enumerable.h"

#include "docdb/document/constants.h"

namespace docdb {

DocumentCacheEnumerable::DocumentCacheEnumerable(Generator<BsonDocument> source,
                                                 IDocumentLookup& lookup)
    : state_(std::make_shared<State>()) {
  state_->source = std::move(source);
  state_->lookup = &lookup;
  // Held weakly, so a cursor that outlives this object gets nullptr from Next instead of keeping
  // the state alive.
  std::weak_ptr<State> weak = state_;
  sequence_ = BsonSequence([weak]() -> std::unique_ptr<BsonSequence::Cursor> {
    struct Cursor final : BsonSequence::Cursor {
      std::weak_ptr<State> state;
      size_t position = 0;
      BsonValue value;
      const BsonValue* Next() override {
        std::shared_ptr<State> s = state.lock();
        if (!s)
          return nullptr;
        if (position < s->addresses.size()) {
          value = s->lookup->Load(s->addresses[position++]);
          return &value;
        }
        if (!s->source_done) {
          BsonDocument* document = s->source.Next();
          if (document != nullptr) {
            PageAddress address = document->StorageAddress();
            Constants::ENSURE(!address.IsEmpty(), "rawId must have a valid value");
            s->addresses.push_back(address);
            // Here position equalled the list's size before the push, so it must move past the new
            // address, or this cursor would return the document twice.
            position++;
            value = std::move(*document);
            return &value;
          }
          s->source_done = true;
          s->source = Generator<BsonDocument>();
        }
        if (position < s->addresses.size()) {
          value = s->lookup->Load(s->addresses[position++]);
          return &value;
        }
        return nullptr;
      }
    };
    auto cursor = std::make_unique<Cursor>();
    cursor->state = weak;
    return cursor;
  });
}

// Destructors are noexcept by default: an exception leaving this one would terminate the process.
DocumentCacheEnumerable::~DocumentCacheEnumerable() {
  try {
    Dispose();
  } catch (...) {
    // An abandoned group: the failure reaches the query through its own enumeration.
  }
}

void DocumentCacheEnumerable::Dispose() {
  if (!state_->source_done) {
    while (state_->source.Next() != nullptr) {
    }
    state_->source_done = true;
    state_->source = Generator<BsonDocument>();
  }
}

}  // namespace docdb
