// Collections and indexes of ZoltEngine: drop, rename, ensure and drop index.
#include "docdb/document/block_pool.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/collection_service.h"
#include "docdb/engine/query_executor.h"
#include "docdb/engine/sql_parser.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {
namespace {

// Changes the set of collections and indexes, and starts queries over stored or system
// collections. A change checks its arguments, then runs in AutoTransaction, which joins the
// thread's open transaction or makes one, and commits it only if it made it. Inside, a write
// snapshot gives access to the collection page. Dropping and renaming a collection refuse to run
// within an open transaction, while the index operations can take part in one. Queries bypass
// AutoTransaction and go to a QueryExecutor.
constexpr size_t kIndexNameMaxLength = 32;

}  // namespace

bool ZoltEngine::DropCollection(const std::string& name) {
  if (StringExtensions::IsNullOrWhiteSpace(name))
    throw ArgumentNullException("name");
  state_->Validate();
  if (locker_->IsInTransaction())
    throw ZoltException::AlreadyExistsTransaction();
  return AutoTransaction<bool>([&](TransactionService& transaction) {
    Snapshot& snapshot = *transaction.CreateSnapshot(LockMode::Write, name, false);
    if (snapshot.GetCollectionPage() == nullptr)
      return false;
    snapshot.DropCollection([&] { transaction.Safepoint(); });
    // Forgets the last automatic number, so a later collection of the same name starts from its
    // own ids instead of continuing the old count.
    std::lock_guard lock(sequences_mutex_);
    sequences_.erase(FoldName(name));
    return true;
  });
}

bool ZoltEngine::RenameCollection(const std::string& collection, const std::string& new_name) {
  if (StringExtensions::IsNullOrWhiteSpace(collection))
    throw ArgumentNullException("collection");
  if (StringExtensions::IsNullOrWhiteSpace(new_name))
    throw ArgumentNullException("newName");
  state_->Validate();
  if (locker_->IsInTransaction())
    throw ZoltException::AlreadyExistsTransaction();
  // The comparison ignores case, so a change of case alone, such as "Orders" to "orders", is
  // refused too.
  if (NamesEqualIgnoreCase(collection, new_name)) {
    throw ZoltException::InvalidCollectionName(new_name,
                                               "New name must be different from current name");
  }
  CollectionService::CheckName(new_name, *header_);
  return AutoTransaction<bool>([&](TransactionService& transaction) {
    Snapshot& current = *transaction.CreateSnapshot(LockMode::Write, collection, false);
    // Takes the write snapshot of the target name before testing whether it exists, so that no
    // other writer can create it between the test and the commit.
    transaction.CreateSnapshot(LockMode::Write, new_name, false);
    if (current.GetCollectionPage() == nullptr)
      return false;
    if (header_->GetCollectionPageID(new_name) != kNoPage) {
      throw ZoltException::AlreadyExistsCollectionName(new_name);
    }
    std::string old_name = collection;
    std::string target = new_name;
    // The header is not changed here: the rename is queued on the transaction's Commit list as a
    // function on the header. It holds its own copies of both names and does not depend on the
    // caller's strings.
    transaction.Pages().Commit.push_back(
        [old_name, target](HeaderPage& header) { header.RenameCollection(old_name, target); });
    return true;
  });
}

bool ZoltEngine::EnsureIndex(const std::string& collection, const std::string& name,
                             BsonExpressionPtr expression, bool unique) {
  if (StringExtensions::IsNullOrWhiteSpace(collection))
    throw ArgumentNullException("collection");
  if (StringExtensions::IsNullOrWhiteSpace(name))
    throw ArgumentNullException("name");
  if (!expression)
    throw ArgumentNullException("expression");
  if (!expression->IsIndexable()) {
    throw ArgumentException(
        "Index expressions must contains at least one document field. Used methods must be "
        "immutable. Parameters are not supported.",
        "expression");
  }
  if (name.size() > kIndexNameMaxLength) {
    throw ZoltException::InvalidIndexName(name, collection,
                                          "MaxLength = " + std::to_string(kIndexNameMaxLength));
  }
  if (!StringExtensions::IsWord(name)) {
    throw ZoltException::InvalidIndexName(name, collection, "Use only [a-Z$_]");
  }
  if (name[0] == '$') {
    throw ZoltException::InvalidIndexName(name, collection, "Index name can't start with `$`");
  }
  if (unique && !expression->IsScalar()) {
    throw ZoltException(0, "Multikey index expression do not support unique option");
  }
  // The primary key already covers this expression, so no second index is built.
  if (expression->Source() == "$._id")
    return false;

  return AutoTransaction<bool>([&](TransactionService& transaction) {
    Snapshot& snapshot = *transaction.CreateSnapshot(LockMode::Write, collection, true);
    CollectionPage* collection_page = snapshot.GetCollectionPage();
    IndexService indexer(snapshot, header_->Pragmas.Collation(), disk_->MAX_ITEMS_COUNT());
    DataService data(snapshot, disk_->MAX_ITEMS_COUNT());
    // Asking again for the same name and expression is a harmless repeat that returns false; the
    // same name with another expression is an error.
    if (CollectionIndex* existing = collection_page->GetCollectionIndex(name)) {
      if (existing->Expression == expression->Source())
        return false;
      throw ZoltException::IndexAlreadyExist(name);
    }
    CollectionIndex& index = indexer.CreateIndex(name, expression->Source(), unique);
    CollectionIndex* pk = collection_page->GetCollectionIndex("_id");
    const Collation& collation = header_->Pragmas.Collation();
    bool utc = header_->Pragmas.UtcDate();
    const std::vector<std::string>& fields = expression->Fields();
    // A field list that contains "$" needs the whole document, so the reader then gets nullptr
    // instead of a list of fields to pick.
    bool whole = std::find(fields.begin(), fields.end(), "$") != fields.end();
    for (IndexNode& pk_node : indexer.FindAll(*pk, 1)) {
      std::vector<BufferSlice> blocks = data.Read(pk_node.DataBlock());
      BufferReader reader(blocks, utc);
      BsonDocument document = reader.ReadDocument(whole ? nullptr : &fields).GetValue();
      // Keeps one key per distinct value, in order of first appearance: values 3, 5, 3 give the
      // keys 3, 5.
      std::vector<BsonValue> keys;
      for (const BsonValue& value : expression->Execute(document, &collation)) {
        bool seen = false;
        for (const BsonValue& key : keys)
          seen = seen || key.CompareTo(value) == 0;
        if (!seen)
          keys.push_back(value);
      }
      std::optional<IndexNode> first;
      std::optional<IndexNode> last;
      for (const BsonValue& key : keys) {
        // Checked for every key, so a fatal error on another thread also stops a long index build.
        state_->Validate();
        if (key.IsMinValue() || key.IsMaxValue()) {
          throw ZoltException(ZoltException::INVALID_INDEX_KEY,
                              "BsonValue MaxValue/MinValue are not supported as index key");
        }
        last = indexer.AddNode(index, key, pk_node.DataBlock(), IndexService::Flip(), last);
        if (!first)
          first = last;
      }
      // Splices the new nodes in right behind the primary key node. With a chain pk -> x and new
      // keys a and b, the result is pk -> a -> b -> x. The last new node must take over the old
      // successor before the head is overwritten, or x would be lost from the chain. A document
      // without keys leaves its chain alone.
      if (first) {
        IndexNode head = *indexer.GetNode(pk_node.Position());
        indexer.GetNode(last->Position())->SetNextNode(head.NextNode());
        head.SetNextNode(first->Position());
      }
      // Placed after the splice, so the document's node chain is complete at every safepoint.
      transaction.Safepoint();
    }
    return true;
  });
}

bool ZoltEngine::DropIndex(const std::string& collection, const std::string& name) {
  if (StringExtensions::IsNullOrWhiteSpace(collection))
    throw ArgumentNullException("collection");
  if (StringExtensions::IsNullOrWhiteSpace(name))
    throw ArgumentNullException("name");
  if (name == "_id")
    throw ZoltException::IndexDropId();
  return AutoTransaction<bool>([&](TransactionService& transaction) {
    Snapshot& snapshot = *transaction.CreateSnapshot(LockMode::Write, collection, false);
    CollectionPage* collection_page = snapshot.GetCollectionPage();
    if (collection_page == nullptr)
      return false;
    CollectionIndex* index = collection_page->GetCollectionIndex(name);
    if (index == nullptr)
      return false;
    IndexService indexer(snapshot, header_->Pragmas.Collation(), disk_->MAX_ITEMS_COUNT());
    // The nodes go first, while the definition that leads to them is still on the collection page;
    // index points at that definition and must not be used after it is deleted.
    indexer.DropIndex(*index, [&] { transaction.Safepoint(); });
    collection_page->DeleteCollectionIndex(name);
    return true;
  });
}

}  // namespace docdb

namespace docdb {

std::unique_ptr<IBsonDataReader> ZoltEngine::Query(const std::string& collection,
                                                   std::shared_ptr<docdb::Query> query) {
  if (StringExtensions::IsNullOrWhiteSpace(collection))
    throw ArgumentNullException("collection");
  if (!query)
    throw ArgumentNullException("query");
  state_->Validate();
  // Stays empty for a stored collection. For a "$" name it holds the documents the system
  // collection produces from the parsed options, and the executor reads those instead.
  std::optional<Generator<BsonDocument>> source;
  std::string name = collection;
  if (collection[0] == '$') {
    Tokenizer tokenizer(collection);
    BsonValue options;
    std::string full;
    std::string system_name = SqlParser::ParseCollection(tokenizer, options, full);
    std::shared_ptr<SystemCollection> system = GetSystemCollection(system_name);
    source = system->Input(options);
    name = system->Name();
  }
  auto cursor = detail::MakePooled<CursorInfo>(name, query);
  QueryExecutor executor(*this, cursor, name, query, std::move(source));
  return executor.ExecuteQuery();
}

}  // namespace docdb
