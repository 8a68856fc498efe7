// The write side of ZoltEngine: explicit and automatic transactions, the checkpoint after a
// commit, and the document operations with their automatic ids.
#include <set>

#include "docdb/document/bson_expression_methods.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {
namespace {

// Runs transactions and document writes. Insert, Update, Upsert and Delete check their arguments,
// enter AutoTransaction and pass a callback to WriteDocuments, which calls it for the items one by
// one with shared index and data services. UpdateMany and DeleteMany first turn a predicate into
// documents or ids, then use the same loop. A document is a data block plus a chain of index nodes
// that starts at its _id node, and the writes must keep both in step. Automatic numeric ids come
// from sequences_, shared by all threads under its own mutex.
void CheckCollectionName(const std::string& collection) {
  if (StringExtensions::IsNullOrWhiteSpace(collection))
    throw ArgumentNullException("collection");
}

// The distinct values of an index expression on a document (binary equality, first kept).
std::vector<BsonValue> IndexKeys(const CollectionIndex& index, const BsonDocument& document,
                                 const Collation& collation) {
  std::vector<BsonValue> keys;
  if (index.BsonExpr->IsScalar()) {  // one value: nothing to make distinct
    keys.push_back(index.BsonExpr->ExecuteScalar(document, &collation));
    return keys;
  }
  // The set only detects repeats; the vector keeps the order of first appearance, so b, a, b gives
  // b, a.
  std::set<BsonValue> seen;
  for (const BsonValue& value : index.BsonExpr->Execute(document, &collation)) {
    if (seen.insert(value).second)
      keys.push_back(value);
  }
  return keys;
}

// GetLastId returns MinValue to mean an empty index, so a stored key with that value would be
// ambiguous.
void CheckIndexKey(const BsonValue& key) {
  if (key.IsMinValue() || key.IsMaxValue()) {
    throw ZoltException(ZoltException::INVALID_INDEX_KEY,
                        "BsonValue MaxValue/MinValue are not supported as index key");
  }
}

}  // namespace

// Returns true only when this call created the thread's transaction. On a thread that already has
// one it returns false and nests nothing: a single Commit ends the transaction however often this
// was called.
bool ZoltEngine::BeginTrans() {
  state_->Validate();
  bool is_new = false;
  std::shared_ptr<TransactionService> transaction = monitor_->GetTransaction(true, false, is_new);
  transaction->ExplicitTransaction = true;
  if (!transaction->OpenCursors.empty()) {
    throw ZoltException(0,
                        "This thread contains an open cursors/query. Close cursors before Begin()");
  }
  return is_new;
}

// Returns false, without an error, when the thread has no transaction or its transaction is no
// longer active.
bool ZoltEngine::Commit() {
  state_->Validate();
  bool is_new = false;
  std::shared_ptr<TransactionService> transaction = monitor_->GetTransaction(false, false, is_new);
  if (!transaction)
    return false;
  if (!transaction->OpenCursors.empty()) {
    throw ZoltException(
        0, "Current transaction contains open cursors. Close cursors before run Commit()");
  }
  if (transaction->State() != TransactionState::Active)
    return false;
  try {
    CommitAndReleaseTransaction(transaction);
  } catch (...) {
    // Handle returns false for a fatal error; the transaction is then released without a rollback.
    // After a recoverable error it stays with the thread, and just the error passes on.
    if (!state_->Handle(std::current_exception()))
      ReleaseAfterError(transaction, false);
    throw;
  }
  return true;
}

bool ZoltEngine::Rollback() {
  state_->Validate();
  bool is_new = false;
  std::shared_ptr<TransactionService> transaction = monitor_->GetTransaction(false, false, is_new);
  if (!transaction || transaction->State() != TransactionState::Active)
    return false;
  try {
    transaction->Rollback();
    monitor_->ReleaseTransaction(transaction);
  } catch (...) {
    if (!state_->Handle(std::current_exception()))
      ReleaseAfterError(transaction, false);
    throw;
  }
  return true;
}

// AutoTransaction calls this for a joined transaction as well as for its own. A failed operation
// thus ends the whole explicit transaction: after BeginTrans, a good Insert and a failing one, the
// first insert is rolled back too, and a later Commit finds no transaction and returns false.
void ZoltEngine::ReleaseAfterError(const std::shared_ptr<TransactionService>& transaction,
                                   bool recoverable) {
  if (recoverable && transaction->State() == TransactionState::Active) {
    try {
      transaction->Rollback();
    } catch (...) {
      state_->Handle(std::current_exception());
    }
  }
  // Has its own try block so that a failed rollback still leads to the release. Errors from either
  // step go to the engine state and are not thrown, which lets the caller rethrow the original
  // one.
  try {
    monitor_->ReleaseTransaction(transaction);
  } catch (...) {
    state_->Handle(std::current_exception());
  }
}

void ZoltEngine::CommitAndReleaseTransaction(
    const std::shared_ptr<TransactionService>& transaction) {
  transaction->Commit();
  monitor_->ReleaseTransaction(transaction);
  int64_t checkpoint = header_->Pragmas.Checkpoint();
  if (checkpoint > 0 && disk_->GetVirtualLength(FileOrigin::Log) > checkpoint * kPageSize) {
    wal_index_->TryCheckpoint();
  }
}

template <class Item, class Write>
int ZoltEngine::WriteDocuments(TransactionService& transaction, const std::string& collection,
                               bool create, Generator<Item>& items, const Write& write) {
  Snapshot& snapshot = *transaction.CreateSnapshot(LockMode::Write, collection, create);
  if (snapshot.GetCollectionPage() == nullptr)
    return 0;
  IndexService indexer(snapshot, header_->Pragmas.Collation(), disk_->MAX_ITEMS_COUNT());
  DataService data(snapshot, disk_->MAX_ITEMS_COUNT());
  int count = 0;
  // Items are pulled one at a time, so a generator's own code, such as the query in DeleteMany,
  // runs between the writes.
  for (Item& item : items) {
    state_->Validate();
    // Comes before the write and not inside it, so a safepoint never falls between a document's
    // data block and its index nodes.
    transaction.Safepoint();
    if (write(snapshot, item, indexer, data))
      count++;
  }
  return count;
}

int ZoltEngine::Insert(const std::string& collection, Generator<BsonDocument> docs,
                       BsonAutoId auto_id) {
  CheckCollectionName(collection);
  // A generator that is already done counts as a missing argument and raises an error instead of
  // returning 0.
  if (docs.Done())
    throw ArgumentNullException("docs");
  return AutoTransaction<int>([&](TransactionService& transaction) {
    return WriteDocuments(
        transaction, collection, true, docs,
        [&](Snapshot& snapshot, BsonDocument& document, IndexService& indexer, DataService& data) {
          InsertDocument(snapshot, document, auto_id, indexer, data);
          return true;
        });
  });
}

// Settles the _id first, then stores the document, then adds its index nodes, because the nodes
// need the address of the data block.
void ZoltEngine::InsertDocument(Snapshot& snapshot, BsonDocument document, BsonAutoId auto_id,
                                IndexService& indexer, DataService& data) {
  const BsonValue* id = document.Find("_id");
  if (id != nullptr) {
    // A numeric id given by the caller moves the sequence on: after an insert with _id 10, the
    // next automatic number is at least 11.
    if (id->IsNumber())
      SetSequence(snapshot, *id);
  } else {
    BsonValue new_id;
    switch (auto_id) {
      case BsonAutoId::ObjectId:
        new_id = BsonValue(ObjectId::NewObjectId());
        break;
      case BsonAutoId::Guid:
        new_id = BsonValue(Guid::NewGuid());
        break;
      default:
        new_id = GetSequence(snapshot, auto_id);
        break;
    }
    document.Set("_id", new_id);
  }
  BsonValue key = document.Get("_id");
  // An _id that is present but null ends here as an error; an automatic id is made only when the
  // field is absent.
  if (key.IsMinValue() || key.IsNull() || key.IsMaxValue()) {
    throw ZoltException::InvalidDataType("_id", key);
  }
  PageAddress block = data.Insert(document);
  const Collation& collation = header_->Pragmas.Collation();
  // Carried across all indexes, so that every node of the document joins one chain. UpdateDocument
  // reads the old keys from the node after the _id node and relies on that chain. With _id 7 and
  // an index that yields a and b, the chain is 7 -> a -> b.
  std::optional<IndexNode> last;
  for (CollectionIndex* index : snapshot.GetCollectionPage()->GetCollectionIndexes()) {
    for (const BsonValue& value : IndexKeys(*index, document, collation)) {
      CheckIndexKey(value);
      last = indexer.AddNode(*index, value, block, IndexService::Flip(), std::move(last));
    }
  }
}

int ZoltEngine::Update(const std::string& collection, Generator<BsonDocument> docs) {
  CheckCollectionName(collection);
  if (docs.Done())
    throw ArgumentNullException("docs");
  return AutoTransaction<int>([&](TransactionService& transaction) {
    return UpdateDocuments(transaction, collection, docs);
  });
}

int ZoltEngine::UpdateDocuments(TransactionService& transaction, const std::string& collection,
                                Generator<BsonDocument>& documents) {
  return WriteDocuments(
      transaction, collection, false, documents,
      [&](Snapshot& snapshot, BsonDocument& document, IndexService& indexer, DataService& data) {
        return UpdateDocument(snapshot, document, indexer, data);
      });
}

// Returns false only when no document has this _id. Otherwise it rewrites the data, then compares
// old and new index keys and touches just the nodes that differ. It returns true even when nothing
// changed, so Update counts documents found.
bool ZoltEngine::UpdateDocument(Snapshot& snapshot, BsonDocument document, IndexService& indexer,
                                DataService& data) {
  BsonValue id = document.Get("_id");
  if (id.IsMinValue() || id.IsNull() || id.IsMaxValue()) {
    throw ZoltException::InvalidDataType("_id", id);
  }
  CollectionPage* collection_page = snapshot.GetCollectionPage();
  CollectionIndex* pk = collection_page->GetCollectionIndex("_id");
  std::optional<IndexNode> pk_node = indexer.Find(*pk, id, false, 1);
  if (!pk_node)
    return false;
  // Index nodes that are kept go on pointing at this block address, and the new nodes below are
  // given the same one.
  data.Update(pk_node->DataBlock(), document);

  struct Key {
    uint8_t slot;
    BsonValue key;
    PageAddress position;
  };
  std::vector<Key> old_keys;
  for (IndexNode& node : indexer.GetNodeList(pk_node->NextNode())) {
    old_keys.push_back({node.Slot(), node.Key(), node.Position()});
  }
  const Collation& collation = header_->Pragmas.Collation();
  std::vector<std::pair<CollectionIndex*, BsonValue>> new_keys;
  for (CollectionIndex* index : collection_page->GetCollectionIndexes()) {
    // The _id key located the document and its node stays. The old keys are read from the node
    // after it, so both lists leave it out.
    if (index->Name == "_id")
      continue;
    for (const BsonValue& value : IndexKeys(*index, document, collation)) {
      new_keys.emplace_back(index, value);
    }
  }
  if (old_keys.empty() && new_keys.empty())
    return true;

  std::set<std::pair<uint32_t, uint8_t>> to_delete;
  // A key matches only within the same index slot, since two indexes may hold equal values. With
  // old keys a, b and new keys b, c in one index, a is deleted, c is inserted and the node of b is
  // left alone.
  for (const Key& old_key : old_keys) {
    bool kept = false;
    for (auto& [index, value] : new_keys) {
      if (index->Slot == old_key.slot && value.CompareTo(old_key.key) == 0)
        kept = true;
    }
    if (!kept)
      to_delete.insert({old_key.position.PageID, old_key.position.Index});
  }
  std::vector<std::pair<CollectionIndex*, BsonValue>> to_insert;
  for (auto& [index, value] : new_keys) {
    bool present = false;
    for (const Key& old_key : old_keys) {
      if (index->Slot == old_key.slot && value.CompareTo(old_key.key) == 0)
        present = true;
    }
    if (!present)
      to_insert.emplace_back(index, value);
  }
  if (to_delete.empty() && to_insert.empty())
    return true;

  // Deletes before inserting, and returns the node from which the chain goes on; the new nodes are
  // linked behind it.
  std::optional<IndexNode> last = indexer.DeleteList(pk_node->Position(), to_delete);
  for (auto& [index, value] : to_insert) {
    // By now the data block and old nodes have already changed, so a refused key relies on
    // AutoTransaction to roll the transaction back.
    CheckIndexKey(value);
    last =
        indexer.AddNode(*index, value, pk_node->DataBlock(), IndexService::Flip(), std::move(last));
  }
  return true;
}

int ZoltEngine::Upsert(const std::string& collection, Generator<BsonDocument> docs,
                       BsonAutoId auto_id) {
  CheckCollectionName(collection);
  if (docs.Done())
    throw ArgumentNullException("docs");
  return AutoTransaction<int>([&](TransactionService& transaction) {
    return WriteDocuments(
        transaction, collection, true, docs,
        [&](Snapshot& snapshot, BsonDocument& document, IndexService& indexer, DataService& data) {
          // Tries an update first and inserts when there is no usable _id or no document has it.
          // Updates report false, so the result counts inserts only: one known and one new
          // document return 1.
          const BsonValue* id = document.Find("_id");
          if (id != nullptr && !id->IsNull() && UpdateDocument(snapshot, document, indexer, data))
            return false;
          InsertDocument(snapshot, document, auto_id, indexer, data);
          return true;
        });
  });
}

int ZoltEngine::Delete(const std::string& collection, Generator<BsonValue> ids) {
  CheckCollectionName(collection);
  if (ids.Done())
    throw ArgumentNullException("ids");
  return AutoTransaction<int>([&](TransactionService& transaction) {
    return WriteDocuments(
        transaction, collection, false, ids,
        [](Snapshot& snapshot, BsonValue& id, IndexService& indexer, DataService& data) {
          CollectionIndex* pk = snapshot.GetCollectionPage()->GetCollectionIndex("_id");
          std::optional<IndexNode> node = indexer.Find(*pk, id, false, 1);
          if (!node)
            return false;
          // The data address comes from the _id node, so the block is deleted before the
          // document's nodes are. Ids that are not found are skipped and not counted.
          data.Delete(node->DataBlock());
          indexer.DeleteAll(node->Position());
          return true;
        });
  });
}

int ZoltEngine::DeleteMany(const std::string& collection, BsonExpressionPtr predicate) {
  CheckCollectionName(collection);
  // Shortcut for an equality with _id on the left and a right side that reads no fields, such as
  // _id = 5: the value is worked out once and deleted by key, without a query. Other predicates go
  // through the query below.
  if (predicate && predicate->Type() == BsonExpressionType::Equal && predicate->Left() &&
      predicate->Left()->Source() == "$._id" && predicate->Right() &&
      predicate->Right()->Fields().empty()) {
    std::vector<BsonValue> values =
        predicate->Right()->Execute(&header_->Pragmas.Collation()).ToVector();
    if (values.empty())
      throw InvalidOperationException("Sequence contains no elements");
    return Delete(collection, FromVector(std::vector<BsonValue>{values.front()}));
  }
  auto query = std::make_shared<docdb::Query>();
  query->Select = BsonExpression::Create("{ i: _id }");
  query->ForUpdate = true;
  if (predicate)
    query->Where.push_back(predicate);
  // The engine, name and query are by-value parameters because a coroutine copies those into its
  // frame, while captures would stay in the lambda object. The reader remains open between ids and
  // moves on when the next one is asked for.
  auto ids = [](ZoltEngine* engine, std::string name,
                std::shared_ptr<docdb::Query> q) -> Generator<BsonValue> {
    std::unique_ptr<IBsonDataReader> reader = engine->Query(name, q);
    while (reader->Read()) {
      BsonValue id = reader->Current()["i"];
      if (!id.IsNull())
        co_yield id;
    }
  };
  return Delete(collection, ids(this, collection, query));
}

int ZoltEngine::UpdateMany(const std::string& collection, BsonExpressionPtr transform,
                           BsonExpressionPtr predicate) {
  CheckCollectionName(collection);
  if (!transform)
    throw ArgumentNullException("transform");
  return AutoTransaction<int>([&](TransactionService& transaction) {
    auto query = std::make_shared<docdb::Query>();
    query->Select = BsonExpression::Root();
    query->ForUpdate = true;
    if (predicate)
      query->Where.push_back(predicate);
    const Collation& collation = header_->Pragmas.Collation();
    // Collects every changed document before the first write, and the block closes the reader, so
    // the updates cannot disturb the scan that feeds them. Memory use grows with the number of
    // matches.
    std::vector<BsonDocument> documents;
    {
      std::unique_ptr<IBsonDataReader> reader = Query(collection, query);
      while (reader->Read()) {
        if (!reader->Current().IsDocument())
          continue;
        BsonDocument document = reader->Current().AsDocument();
        BsonValue id = document.Get("_id");
        BsonValue value = transform->ExecuteScalar(document, &collation);
        if (!value.IsDocument()) {
          throw ArgumentException("Extend expression must return a document", "transform");
        }
        BsonDocument merged = BsonExpressionMethods::EXTEND(document, value).AsDocument();
        const BsonValue* new_id = merged.Find("_id");
        // The _id may not change: a merged value of 9 for document 1 raises an error. If the merge
        // leaves the field out, the original is put back, since UpdateDocument finds the document
        // by it.
        if (new_id != nullptr) {
          if (new_id->CompareTo(id) != 0)
            throw ZoltException::InvalidUpdateField("_id");
        } else {
          merged.Set("_id", id);
        }
        documents.push_back(merged);
      }
    }
    Generator<BsonDocument> source = FromVector(std::move(documents));
    return UpdateDocuments(transaction, collection, source);
  });
}

BsonValue ZoltEngine::GetLastId(Snapshot& snapshot) {
  IndexService indexer(snapshot, header_->Pragmas.Collation(), disk_->MAX_ITEMS_COUNT());
  CollectionIndex* pk = snapshot.GetCollectionPage()->GetCollectionIndex("_id");
  // Keys are in ascending order on level 0, so the node before the tail holds the greatest one. If
  // that node is the head, the index is empty and MinValue is returned.
  IndexNode tail = *indexer.GetNode(pk->Tail);
  IndexNode last = *indexer.GetNode(tail.Prev(0));
  if (last.Position() == pk->Head)
    return BsonValue::MinValue;
  return last.Key();
}

BsonValue ZoltEngine::GetSequence(Snapshot& snapshot, BsonAutoId auto_id) {
  std::string key = FoldName(snapshot.CollectionName());
  // Held from the lookup to the store, so two threads cannot be given the same number.
  std::lock_guard lock(sequences_mutex_);
  auto found = sequences_.find(key);
  int64_t last;
  // The first use seeds the sequence from the greatest _id: 0 for an empty collection, so that
  // numbering starts at 1. A greatest _id that is not a number is refused.
  if (found == sequences_.end()) {
    BsonValue last_id = GetLastId(snapshot);
    if (last_id.IsMinValue()) {
      last = 0;
    } else if (last_id.IsNumber()) {
      last = last_id.AsInt64();
    } else {
      throw ZoltException(0, std::string("It's not possible use AutoId=") +
                                 (auto_id == BsonAutoId::Int32 ? "Int32" : "Int64") + " because '" +
                                 snapshot.CollectionName() +
                                 "' collection contains not only numbers in _id index (" +
                                 last_id.ToString() + ").");
    }
  } else {
    last = found->second;
  }
  // Tested before adding, because signed overflow is undefined in C++. For Int32 the last number
  // is 2147483647; the request after it raises an error and leaves the sequence unchanged.
  if (last == INT64_MAX)
    throw OverflowException();
  int64_t next = last + 1;
  if (auto_id == BsonAutoId::Int32 && next > INT32_MAX)
    throw OverflowException();
  sequences_[key] = next;
  if (auto_id == BsonAutoId::Int32)
    return BsonValue(static_cast<int32_t>(next));
  return BsonValue(next);
}

void ZoltEngine::SetSequence(Snapshot& snapshot, const BsonValue& id) {
  std::string key = FoldName(snapshot.CollectionName());
  int64_t value = id.AsInt64();
  std::lock_guard lock(sequences_mutex_);
  auto found = sequences_.find(key);
  // With no entry yet, the ids already stored count too: a greatest _id of 20 and a new id of 5
  // set the sequence to 20, and the next automatic number is 21. Later calls can raise the value
  // but never lower it.
  if (found == sequences_.end()) {
    BsonValue last_id = GetLastId(snapshot);
    int64_t last = last_id.IsNumber() ? last_id.AsInt64() : value;
    sequences_[key] = std::max(last, value);
  } else {
    found->second = std::max(found->second, value);
  }
}

}  // namespace docdb
