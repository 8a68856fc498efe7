#include "docdb/engine/query_executor.h"

#include <algorithm>

#include "docdb/document/json_reader.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/base_pipe.h"
#include "docdb/engine/index_virtual.h"
#include "docdb/engine/query_optimization.h"
#include "docdb/engine/sql_parser.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {
namespace {

// Removes the cursor from its transaction and releases a transaction made for the query
// alone, whenever the query's sequence ends, fails or is abandoned. Held in the query's frame.
class CursorGuard {
 public:
  CursorGuard(ZoltEngine& engine, std::shared_ptr<TransactionService> transaction, bool is_new,
              std::shared_ptr<CursorInfo> cursor)
      : engine_(engine),
        transaction_(std::move(transaction)),
        is_new_(is_new),
        cursor_(std::move(cursor)) {}
  ~CursorGuard() {
    if (!cursor_)  // moved into the frame
      return;
    cursor_->Stop();
    auto& cursors = transaction_->OpenCursors;
    cursors.erase(std::remove(cursors.begin(), cursors.end(), cursor_), cursors.end());
    if (!is_new_)
      return;
    try {
      engine_.Monitor().ReleaseTransaction(transaction_);
    } catch (...) {
      engine_.State().Handle(std::current_exception());
    }
  }
  CursorGuard(CursorGuard&& other) noexcept = default;
  CursorGuard& operator=(CursorGuard&&) = delete;

  const std::shared_ptr<TransactionService>& Transaction() const { return transaction_; }

 private:
  ZoltEngine& engine_;
  std::shared_ptr<TransactionService> transaction_;
  bool is_new_;
  std::shared_ptr<CursorInfo> cursor_;
};

std::shared_ptr<IDocumentLookup> GetLookup(QueryPlan& plan, Snapshot& snapshot,
                                           const EnginePragmas& pragmas, uint32_t max_items) {
  if (plan.IsVirtual)
    return std::dynamic_pointer_cast<IndexVirtual>(plan.Index);
  if (plan.KeyOnly) {
    return std::make_shared<IndexLookup>(
        std::make_unique<IndexService>(snapshot, pragmas.Collation(), max_items), plan.Fields[0]);
  }
  return std::make_shared<DatafileLookup>(std::make_unique<DataService>(snapshot, max_items),
                                          pragmas.UtcDate(), plan.Fields);
}

Generator<BsonValue> RunQuery(ZoltEngine& engine, CursorGuard guard,
                              std::shared_ptr<CursorInfo> cursor, std::string collection,
                              std::shared_ptr<const Query> query,
                              std::optional<Generator<BsonDocument>> source, bool explain) {
  std::shared_ptr<TransactionService> transaction = guard.Transaction();
  const EnginePragmas& pragmas = engine.Header().Pragmas;
  const Collation& collation = pragmas.Collation();
  uint32_t max_items = engine.Disk().MAX_ITEMS_COUNT();
  try {
    std::shared_ptr<Snapshot> snapshot = transaction->CreateSnapshot(
        query->ForUpdate ? LockMode::Write : LockMode::Read, collection, false);
    if (snapshot->GetCollectionPage() == nullptr && !source) {
      if (query->Select->UseSource()) {
        BsonSequence empty;
        BsonValue value = query->Select->ExecuteScalar(&empty, nullptr, nullptr, &collation);
        co_yield value.IsDocument() ? value : BsonValue::Null;
      }
      co_return;
    }
    QueryOptimization optimizer(snapshot.get(), query, std::move(source), collation, collection);
    QueryPlan plan = optimizer.ProcessQuery();
    if (explain) {
      co_yield BsonValue(plan.GetExecutionPlan());
      co_return;
    }
    IndexService indexer(*snapshot, collation, max_items);
    Generator<IndexNode> nodes = plan.Index->Run(snapshot->GetCollectionPage(), indexer);
    std::shared_ptr<IDocumentLookup> lookup = GetLookup(plan, *snapshot, pragmas, max_items);
    std::shared_ptr<IDocumentLookup> key_lookup = lookup;
    if (const auto& fewer = plan.KeyFields ? plan.KeyFields : plan.FilterFields) {
      key_lookup = std::make_shared<DatafileLookup>(
          std::make_unique<DataService>(*snapshot, max_items), pragmas.UtcDate(), *fewer);
    }
    std::optional<IndexDataBlocks> data_blocks =
        plan.Index->RunDataBlocks(snapshot->GetCollectionPage(), indexer);
    std::unique_ptr<BasePipe> pipe;
    if (plan.GroupBy) {
      pipe = std::make_unique<GroupByPipe>(transaction, lookup, key_lookup, engine.Sort(), pragmas,
                                           max_items, std::move(data_blocks));
    } else {
      pipe = std::make_unique<QueryPipe>(transaction, lookup, key_lookup, engine.Sort(), pragmas,
                                         max_items, std::move(data_blocks));
    }
    Generator<BsonDocument> documents = pipe->Pipe(std::move(nodes), plan);
    cursor->Start();
    while (BsonDocument* document = documents.Next()) {
      cursor->Fetched++;
      cursor->Stop();
      co_yield BsonValue(*document);
      if (transaction->State() != TransactionState::Active) {
        throw ZoltException(
            0, "There is no more active transaction for this cursor: " + query->ToSQL(collection));
      }
      cursor->Start();
    }
  } catch (...) {
    engine.State().Handle(std::current_exception());
    throw;
  }
}

// Parses "$name" or "$name(options)" into the name and the options value.
std::pair<std::string, BsonValue> SplitSystemName(const std::string& text) {
  Tokenizer tokenizer(text);
  std::string full;
  BsonValue options;
  std::string name = SqlParser::ParseCollection(tokenizer, options, full);
  return {name, options};
}

}  // namespace

QueryExecutor::QueryExecutor(ZoltEngine& engine, std::shared_ptr<CursorInfo> cursor,
                             std::string collection, std::shared_ptr<const Query> query,
                             std::optional<Generator<BsonDocument>> source)
    : engine_(engine),
      cursor_(std::move(cursor)),
      collection_(std::move(collection)),
      query_(std::move(query)),
      source_(std::move(source)) {}

std::unique_ptr<IBsonDataReader> QueryExecutor::ExecuteQuery() {
  if (query_->Into)
    return ExecuteQueryInto(*query_->Into, query_->IntoAutoId);
  return ExecutePlain(query_->ExplainPlan);
}

std::unique_ptr<IBsonDataReader> QueryExecutor::ExecutePlain(bool explain) {
  bool is_new = false;
  std::shared_ptr<TransactionService> transaction =
      engine_.Monitor().GetTransaction(true, true, is_new);
  transaction->OpenCursors.push_back(cursor_);
  return std::make_unique<BsonDataReader>(
      RunQuery(engine_, CursorGuard(engine_, transaction, is_new, cursor_), cursor_, collection_,
               query_, std::move(source_), explain),
      collection_, engine_.State());
}

std::unique_ptr<IBsonDataReader> QueryExecutor::ExecuteQueryInto(const std::string& into,
                                                                 BsonAutoId auto_id) {
  // Writing into the collection being read would let the scan meet the rows it has just
  // written, so that case reads the whole result before the first insert.
  auto results = [](QueryExecutor* executor, bool read_first) -> Generator<BsonDocument> {
    std::unique_ptr<IBsonDataReader> reader = executor->ExecutePlain(false);
    if (!read_first) {
      while (reader->Read()) {
        if (reader->Current().IsDocument())
          co_yield reader->Current().AsDocument();
      }
      co_return;
    }
    std::vector<BsonDocument> rows;
    while (reader->Read()) {
      if (reader->Current().IsDocument())
        rows.push_back(reader->Current().AsDocument());
    }
    reader.reset();
    for (BsonDocument& row : rows)
      co_yield row;
  };
  int count;
  if (!into.empty() && into[0] == '$') {
    auto [name, options] = SplitSystemName(into);
    count = engine_.GetSystemCollection(name)->Output(results(this, false), options);
  } else {
    count = engine_.Insert(into, results(this, NamesEqualIgnoreCase(into, collection_)), auto_id);
  }
  return std::make_unique<BsonDataReader>(BsonValue(count));
}

}  // namespace docdb
