#include "docdb/engine/base_pipe.h"

#include <algorithm>
#include <optional>

#include "docdb/document/constants.h"
#include "docdb/document/group_aggregation.h"
#include "docdb/engine/document_cache_enumerable.h"
#include "docdb/engine/field_filter.h"
#include "docdb/engine/index_service.h"
#include "docdb/engine/sort_service.h"

namespace docdb {

namespace {

// The root field that `expression` reads as `$.name`, when its name is ASCII: the fields that
// the bytes' reading takes.
std::optional<std::string> RootField(const BsonExpressionPtr& expression) {
  if (expression->Type() != BsonExpressionType::Path || expression->Fields().size() != 1)
    return std::nullopt;
  const std::string& name = expression->Fields().front();
  if (expression->Source() != "$." + name)
    return std::nullopt;
  for (char c : name) {
    if (static_cast<uint8_t>(c) >= 0x80)
      return std::nullopt;
  }
  return name;
}

// The filters as comparisons of root fields with constants (LIKE included), their fields in
// `names`; nullopt when any filter is of another shape.
std::optional<std::vector<FieldComparison>> AsFieldComparisons(
    const std::vector<BsonExpressionPtr>& filters, const Collation& collation,
    std::vector<std::string>& names) {
  std::vector<FieldComparison> comparisons;
  for (const BsonExpressionPtr& filter : filters) {
    BsonExpressionType type = filter->Type();
    bool comparison =
        type == BsonExpressionType::Equal || type == BsonExpressionType::NotEqual ||
        type == BsonExpressionType::GreaterThan || type == BsonExpressionType::GreaterThanOrEqual ||
        type == BsonExpressionType::LessThan || type == BsonExpressionType::LessThanOrEqual ||
        type == BsonExpressionType::Like;
    if (!comparison || filter->IsANY())
      return std::nullopt;
    const BsonExpressionPtr& left = filter->Left();
    const BsonExpressionPtr& right = filter->Right();
    std::optional<std::string> name = left ? RootField(left) : std::nullopt;
    // A parameter keeps its value for the whole query.
    if (!name || !right || !right->Fields().empty() || !right->IsScalar() ||
        !(right->IsImmutable() || right->Type() == BsonExpressionType::Parameter)) {
      return std::nullopt;
    }
    size_t field = std::find(names.begin(), names.end(), *name) - names.begin();
    if (field == names.size())
      names.push_back(*name);
    comparisons.push_back(FieldComparison{field, type, right->ExecuteScalar(&collation)});
  }
  return comparisons;
}

// A sort key of a kind the sort gives back as it was evaluated, so that a group may end where
// the sort's keys differ without evaluating its expression again (a date's kind, for one, may
// change on the way through).
bool KeptBySort(const BsonValue& key) {
  return key.IsNull() || key.IsInt32() || key.IsInt64() || key.IsDouble() || key.IsString() ||
         key.IsBoolean();
}

// The next document's data block of a walk: from the collection's data blocks when the walk
// gives them, else from the index node. False at the end.
bool NextDataBlock(std::optional<IndexDataBlocks>& data_blocks, Generator<IndexNode>& nodes,
                   PageAddress& data_block) {
  if (data_blocks)
    return data_blocks->Next(data_block);
  IndexNode* node = nodes.Next();
  if (node == nullptr)
    return false;
  data_block = node->DataBlock();
  return true;
}

}  // namespace

BasePipe::BasePipe(std::shared_ptr<TransactionService> transaction,
                   std::shared_ptr<IDocumentLookup> lookup,
                   std::shared_ptr<IDocumentLookup> key_lookup, SortDisk& sort_disk,
                   const EnginePragmas& pragmas, uint32_t max_items_count,
                   std::optional<IndexDataBlocks> data_blocks)
    : transaction_(std::move(transaction)),
      lookup_(std::move(lookup)),
      key_lookup_(std::move(key_lookup)),
      sort_disk_(sort_disk),
      pragmas_(pragmas),
      max_items_count_(max_items_count),
      data_blocks_(std::move(data_blocks)) {}

BsonDocument BasePipe::AsDocument(const BsonValue& value, const std::string& field_name) {
  if (value.IsDocument())
    return value.AsDocument();
  BsonDocument document;
  document.Set(field_name, value);
  return document;
}

Generator<BsonDocument> BasePipe::LoadDocument(Generator<IndexNode> nodes) {
  for (IndexNode& node : nodes) {
    co_yield key_lookup_->Load(node);
    // Before the next node: a long read gives back its pages once it has used its allowance.
    transaction_->Safepoint();
  }
}

Generator<BsonDocument> BasePipe::Include(Generator<BsonDocument> documents,
                                          BsonExpressionPtr path) {
  const Collation& collation = pragmas_.Collation();
  // The services of the last referenced collection, reused while references repeat it.
  std::string last_name;
  bool has_last = false;
  std::shared_ptr<Snapshot> snapshot;
  std::unique_ptr<IndexService> indexer;
  std::unique_ptr<DatafileLookup> lookup;
  CollectionIndex* pk = nullptr;

  auto include = [&](BsonDocument reference) {
    BsonValue id = reference.Get("$id");
    BsonValue ref = reference.Get("$ref");
    if (id.IsNull() || !ref.IsString())
      return;
    if (!has_last || ref.AsString() != last_name) {
      has_last = true;
      last_name = ref.AsString();
      snapshot = transaction_->CreateSnapshot(LockMode::Read, last_name, false);
      indexer = std::make_unique<IndexService>(*snapshot, collation, max_items_count_);
      lookup = std::make_unique<DatafileLookup>(
          std::make_unique<DataService>(*snapshot, max_items_count_), pragmas_.UtcDate(),
          std::vector<std::string>());
      pk = snapshot->GetCollectionPage() ? snapshot->GetCollectionPage()->GetCollectionIndex("_id")
                                         : nullptr;
    }
    if (pk == nullptr)
      return;
    std::optional<IndexNode> node = indexer->Find(*pk, id, false, 1);
    if (!node) {
      reference.Set("$missing", BsonValue(true));
      return;
    }
    BsonDocument referenced = lookup->Load(*node);
    reference.Remove("$ref");
    for (const auto& [name, value] : referenced) {
      if (!NamesEqualIgnoreCase(name, "_id"))
        reference.Set(name, value);
    }
  };

  for (BsonDocument& document : documents) {
    std::vector<BsonValue> values;
    for (const BsonValue& value : path->Execute(document, &collation)) {
      if (value.IsDocument() || value.IsArray())
        values.push_back(value);
    }
    for (const BsonValue& value : values) {
      if (value.IsDocument()) {
        include(value.AsDocument());
      } else {
        BsonArray array = value.AsArray();
        for (int i = 0; i < array.Count(); ++i) {
          if (array[i].IsDocument())
            include(array[i].AsDocument());
        }
      }
    }
    co_yield document;
  }
}

Generator<BsonDocument> BasePipe::Filter(Generator<BsonDocument> documents,
                                         BsonExpressionPtr predicate) {
  const Collation& collation = pragmas_.Collation();
  for (BsonDocument& document : documents) {
    BsonValue result = predicate->ExecuteScalar(document, &collation);
    if (result.IsBoolean() && result.AsBoolean())
      co_yield document;
  }
}

Generator<SortItem> BasePipe::SortKeys(Generator<BsonDocument> documents,
                                       BsonExpressionPtr expression) {
  const Collation& collation = pragmas_.Collation();
  for (BsonDocument& document : documents)
    co_yield SortItem(expression->ExecuteScalar(document, &collation), document.StorageAddress());
}

Generator<SortItem> BasePipe::ReadSortKeys(Generator<IndexNode> nodes,
                                           std::optional<IndexDataBlocks> data_blocks,
                                           DatafileLookup& lookup, std::string field,
                                           BsonExpressionPtr expression, DatafileLookup* carrier) {
  const Collation& collation = pragmas_.Collation();
  const std::vector<std::string> names = {std::move(field)};
  std::vector<BsonValue> values;
  PageAddress data_block;
  while (NextDataBlock(data_blocks, nodes, data_block)) {
    Constants::ENSURE(!data_block.IsEmpty(), "data block must be a valid block address");
    SortItem item;
    bool read = false;
    if (carrier != nullptr) {
      read = carrier->ReadSortEntry(data_block, names, item.Key, item.Payload);
    } else if (lookup.ReadScalars(data_block, names, values)) {
      item.Key = std::move(values.front());
      read = true;
    }
    if (read) {
      item.Address = data_block;
    } else {
      BsonDocument document = lookup.Load(data_block);
      item.Key = expression->ExecuteScalar(document, &collation);
      item.Address = document.StorageAddress();
    }
    co_yield std::move(item);
    transaction_->Safepoint();
  }
}

DatafileLookup* BasePipe::SortCarrier(const std::string& key) const {
  auto* carrier = dynamic_cast<DatafileLookup*>(lookup_.get());
  return carrier != nullptr && carrier->CanCarry(key) ? carrier : nullptr;
}

std::optional<std::string> BasePipe::RawSortKeyField(const QueryPlan& plan) const {
  if (!plan.OrderBy || !plan.Filters.empty() || !plan.IncludeBefore.empty() ||
      dynamic_cast<DatafileLookup*>(key_lookup_.get()) == nullptr) {
    return std::nullopt;
  }
  return RootField(plan.OrderBy->Expression);
}

Generator<BsonDocument> BasePipe::OrderBy(Generator<SortItem> items, int order, int offset,
                                          int limit, DatafileLookup* carrier, SortKey* sort_key) {
  SortService sorter(sort_disk_, order, pragmas_, carrier != nullptr);
  sorter.Insert(std::move(items));
  int skipped = 0;
  int taken = 0;
  if (limit == 0)
    co_return;
  for (SortItem* item : sorter.Sort()) {
    if (sort_key != nullptr) {
      // A repeated key is the one sort_key holds already.
      sort_key->repeats = sorter.KeyRepeats();
      if (!sort_key->repeats)
        sort_key->key = item->Key;
    }
    if (skipped < offset) {
      skipped++;
      continue;
    }
    // (Not a conditional expression: this compiler's coroutines evaluate both of its arms.)
    if (item->Payload.empty())
      co_yield lookup_->Load(item->Address);
    else
      co_yield carrier->LoadCarried(item->Payload, item->Address);
    if (++taken == limit)
      co_return;
  }
}

Generator<BsonDocument> BasePipe::Skip(Generator<BsonDocument> documents, int count) {
  int skipped = 0;
  for (BsonDocument& document : documents) {
    if (skipped < count) {
      skipped++;
      continue;
    }
    co_yield document;
  }
}

Generator<BsonDocument> BasePipe::Take(Generator<BsonDocument> documents, int count) {
  if (count <= 0)
    co_return;
  int taken = 0;
  for (BsonDocument& document : documents) {
    co_yield document;
    if (++taken == count)
      co_return;
  }
}

Generator<BsonDocument> QueryPipe::Pipe(Generator<IndexNode> nodes, QueryPlan& plan) {
  // The index gives every document the query keeps once: the count is of its nodes.
  std::optional<std::string> count_field = plan.Select.CountField();
  if (count_field && !plan.IsVirtual && plan.Filters.empty() && plan.IncludeBefore.empty() &&
      plan.IncludeAfter.empty() && !plan.OrderBy) {
    return CountNodes(std::move(nodes), std::move(data_blocks_), plan.Offset, plan.Limit,
                      *count_field);
  }
  const bool counted = count_field.has_value();
  int offset = plan.OrderBy ? 0 : plan.Offset;
  int limit = plan.Limit;
  if (offset > 0 && plan.Filters.empty() && plan.IncludeBefore.empty()) {
    // Each node gives one document and nothing before the offset looks at the documents:
    // skip the nodes without loading what they point to.
    nodes = [](Generator<IndexNode> all, int count) -> Generator<IndexNode> {
      int skipped = 0;
      for (IndexNode& node : all) {
        if (skipped < count) {
          skipped++;
          continue;
        }
        co_yield node;
      }
    }(std::move(nodes), offset);
    offset = 0;
  }
  Generator<BsonDocument> documents;
  auto* datafile = dynamic_cast<DatafileLookup*>(key_lookup_.get());
  std::vector<std::string> names;
  std::optional<std::vector<FieldComparison>> comparisons;
  if (counted && datafile != nullptr && !plan.Filters.empty() && plan.IncludeBefore.empty() &&
      plan.IncludeAfter.empty() && !plan.OrderBy) {
    comparisons = AsFieldComparisons(plan.Filters, pragmas_.Collation(), names);
  }
  std::optional<std::string> raw_key = RawSortKeyField(plan);
  if (plan.Select.All && !counted && datafile != nullptr && plan.Filters.empty() &&
      plan.IncludeBefore.empty() && plan.IncludeAfter.empty() && !plan.OrderBy &&
      plan.Offset == 0 && plan.Limit == INT32_MAX) {
    std::shared_ptr<const GroupAggregation> aggregation =
        GroupAggregation::Create({plan.Select.Expression});
    if (aggregation && aggregation->FieldNames())
      return AggregateFields(std::move(nodes), std::move(aggregation), plan.Select.Expression);
  }
  if (comparisons) {
    FieldFilter filter(*datafile, std::move(names), std::move(*comparisons), plan.Filters,
                       pragmas_.Collation());
    // A full scan gives every document once, as the collection's data pages do without the
    // index's pages: a count takes them in their order.
    if (data_blocks_ && offset == 0 && plan.Limit == INT32_MAX) {
      return CountBlocks(CollectionDataBlocks(data_blocks_->GetSnapshot(), max_items_count_),
                         std::move(filter), *count_field);
    }
    documents = FilterFields(std::move(nodes), std::move(filter));
  } else if (plan.FilterFields && datafile != nullptr) {
    std::vector<std::string> filter_names;
    std::optional<std::vector<FieldComparison>> filter_comparisons =
        AsFieldComparisons(plan.Filters, pragmas_.Collation(), filter_names);
    documents =
        FilterAndLoad(std::move(nodes),
                      FieldFilter(*datafile, std::move(filter_names), std::move(filter_comparisons),
                                  plan.Filters, pragmas_.Collation()),
                      offset, limit);
    offset = 0;
    limit = INT32_MAX;
  } else if (!raw_key) {
    documents = LoadDocument(std::move(nodes));
    for (const BsonExpressionPtr& include : plan.IncludeBefore) {
      documents = Include(std::move(documents), include);
    }
    for (const BsonExpressionPtr& filter : plan.Filters) {
      documents = Filter(std::move(documents), filter);
    }
  }
  if (plan.OrderBy) {
    const BsonExpressionPtr& key = plan.OrderBy->Expression;
    // A limited sort loads the few documents it gives rather than carry every one.
    DatafileLookup* carrier = raw_key && plan.Limit == INT32_MAX ? SortCarrier(*raw_key) : nullptr;
    Generator<SortItem> items = raw_key ? ReadSortKeys(std::move(nodes), std::move(data_blocks_),
                                                       *datafile, *raw_key, key, carrier)
                                        : SortKeys(std::move(documents), key);
    documents = OrderBy(std::move(items), plan.OrderBy->Order, plan.Offset, plan.Limit, carrier);
  } else {
    if (offset > 0)
      documents = Skip(std::move(documents), offset);
    if (limit != INT32_MAX)
      documents = Take(std::move(documents), limit);
  }
  for (const BsonExpressionPtr& include : plan.IncludeAfter) {
    documents = Include(std::move(documents), include);
  }
  if (counted)
    return Count(std::move(documents), *count_field);
  if (plan.Select.All)
    return SelectAll(std::move(documents), plan.Select.Expression);
  // `$` gives each document as it is: no step of its own.
  if (plan.Select.Expression->Source() == "$")
    return documents;
  return Select(std::move(documents), plan.Select.Expression);
}

Generator<BsonDocument> QueryPipe::Select(Generator<BsonDocument> documents,
                                          BsonExpressionPtr select) {
  const Collation& collation = pragmas_.Collation();
  std::string name = select->DefaultFieldName();
  for (BsonDocument& document : documents) {
    co_yield AsDocument(select->ExecuteScalar(document, &collation), name);
  }
}

Generator<BsonDocument> QueryPipe::SelectAll(Generator<BsonDocument> documents,
                                             BsonExpressionPtr select) {
  const Collation& collation = pragmas_.Collation();
  std::string name = select->DefaultFieldName();
  if (std::shared_ptr<const GroupAggregation> aggregation = GroupAggregation::Create({select})) {
    GroupAggregation::Group group = aggregation->Start(collation);
    for (BsonDocument& document : documents)
      group.Add(document);
    co_yield AsDocument(group.Value(0), name);
    co_return;
  }
  DocumentCacheEnumerable cache(std::move(documents), *lookup_);
  BsonSequence values = select->Execute(&cache.Sequence(), nullptr, nullptr, &collation);
  for (const BsonValue& value : values)
    co_yield AsDocument(value, name);
}

Generator<BsonDocument> QueryPipe::AggregateFields(
    Generator<IndexNode> nodes, std::shared_ptr<const GroupAggregation> aggregation,
    BsonExpressionPtr select) {
  auto& lookup = dynamic_cast<DatafileLookup&>(*key_lookup_);
  const std::vector<std::string>& names = *aggregation->FieldNames();
  GroupAggregation::Group group = aggregation->Start(pragmas_.Collation());
  std::vector<BsonValue> values;
  PageAddress data_block;
  while (NextDataBlock(data_blocks_, nodes, data_block)) {
    if (lookup.ReadScalars(data_block, names, values))
      group.AddFields(values);
    else
      group.Add(lookup.Load(data_block));
    transaction_->Safepoint();
  }
  co_yield AsDocument(group.Value(0), select->DefaultFieldName());
}

Generator<BsonDocument> QueryPipe::FilterFields(Generator<IndexNode> nodes, FieldFilter filter) {
  // What passes on to a count: it looks at no document.
  BsonDocument passed;
  for (IndexNode& node : nodes) {
    if (filter.Passes(node.DataBlock()))
      co_yield passed;
    transaction_->Safepoint();
  }
}

Generator<BsonDocument> QueryPipe::FilterAndLoad(Generator<IndexNode> nodes, FieldFilter filter,
                                                 int offset, int limit) {
  if (limit <= 0)
    co_return;
  int skipped = 0;
  int taken = 0;
  for (IndexNode& node : nodes) {
    if (filter.Passes(node.DataBlock())) {
      if (skipped < offset) {
        ++skipped;
      } else {
        co_yield lookup_->Load(node);
        if (++taken == limit)
          co_return;
      }
    }
    transaction_->Safepoint();
  }
}

Generator<BsonDocument> QueryPipe::CountBlocks(CollectionDataBlocks blocks, FieldFilter filter,
                                               std::string field) {
  // Count over FilterFields, with neither a node nor a step of the pipe per document.
  int32_t count = 0;
  PageAddress data_block;
  while (blocks.Next(data_block)) {
    if (filter.Passes(data_block))
      ++count;
    transaction_->Safepoint();
  }
  co_yield AsDocument(BsonValue(count), field);
}

Generator<BsonDocument> QueryPipe::CountNodes(Generator<IndexNode> nodes,
                                              std::optional<IndexDataBlocks> data_blocks,
                                              int offset, int limit, std::string field) {
  // The walk stops once the limit is reached past the offset.
  const int64_t wanted = int64_t{offset} + limit;
  int64_t walked = 0;
  PageAddress data_block;
  while (walked < wanted && NextDataBlock(data_blocks, nodes, data_block)) {
    ++walked;
    transaction_->Safepoint();
  }
  const auto count = static_cast<int32_t>(std::max<int64_t>(0, walked - offset));
  co_yield AsDocument(BsonValue(count), field);
}

Generator<BsonDocument> QueryPipe::Count(Generator<BsonDocument> documents, std::string field) {
  // What SelectAll gives for COUNT(*), without remembering each document for a second pass
  // that a count never makes.
  int32_t count = 0;
  for (BsonDocument& document : documents) {
    (void)document;
    ++count;
  }
  co_yield AsDocument(BsonValue(count), field);
}

Generator<BsonDocument> GroupByPipe::Pipe(Generator<IndexNode> nodes, QueryPlan& plan) {
  Generator<BsonDocument> documents;
  if (std::optional<std::string> raw_key = RawSortKeyField(plan)) {
    DatafileLookup* carrier = SortCarrier(*raw_key);
    documents = OrderBy(ReadSortKeys(std::move(nodes), std::move(data_blocks_),
                                     dynamic_cast<DatafileLookup&>(*key_lookup_), *raw_key,
                                     plan.OrderBy->Expression, carrier),
                        plan.OrderBy->Order, 0, INT32_MAX, carrier, &sort_key_);
  } else {
    documents = LoadDocument(std::move(nodes));
    for (const BsonExpressionPtr& filter : plan.Filters) {
      documents = Filter(std::move(documents), filter);
    }
    if (plan.OrderBy) {
      documents = OrderBy(SortKeys(std::move(documents), plan.OrderBy->Expression),
                          plan.OrderBy->Order, 0, INT32_MAX, nullptr, &sort_key_);
    }
  }
  // A sort for a grouping is by the group's key: see QueryOptimization::DefineGroupBy.
  documents =
      GroupAndSelect(std::move(documents), *plan.GroupBy, plan.OrderBy ? &sort_key_ : nullptr);
  if (plan.Offset > 0)
    documents = Skip(std::move(documents), plan.Offset);
  if (plan.Limit != INT32_MAX)
    documents = Take(std::move(documents), plan.Limit);
  return documents;
}

Generator<BsonDocument> GroupByPipe::GroupAndSelect(Generator<BsonDocument> documents,
                                                    GroupByStep group, const SortKey* sort_key) {
  const Collation& collation = pragmas_.Collation();
  std::string name = group.Select->DefaultFieldName();
  // One enumerator shared by every group: a group ends at the first document of the next key,
  // which stays current for the next group.
  struct Shared {
    Generator<BsonDocument> source;
    BsonDocument current;
    bool running = false;
  };
  auto shared = std::make_shared<Shared>();
  shared->source = std::move(documents);
  if (BsonDocument* first = shared->source.Next()) {
    shared->current = std::move(*first);
    shared->running = true;
  }
  auto members = [](std::shared_ptr<Shared> state, BsonValue key, BsonExpressionPtr expression,
                    const Collation& key_collation, const SortKey* sort_key,
                    std::optional<BsonValue> first_sort_key) -> Generator<BsonDocument> {
    // Each member is moved on: only the first of the next group is kept.
    co_yield std::move(state->current);
    while (true) {
      BsonDocument* next = state->source.Next();
      state->running = next != nullptr;
      if (!state->running)
        co_return;
      state->current = std::move(*next);
      // A key repeated byte for byte is a kept kind equal to the member's before it.
      int diff = 0;
      if (!first_sort_key || !sort_key->repeats) {
        diff = first_sort_key && KeptBySort(sort_key->key)
                   ? sort_key->key.CompareTo(*first_sort_key, key_collation)
                   : expression->ExecuteScalar(state->current, &key_collation)
                         .CompareTo(key, key_collation);
      }
      if (diff != 0)
        co_return;
      co_yield std::move(state->current);
    }
  };
  // Select and having together in one pass over each group, where their shapes allow it.
  std::vector<BsonExpressionPtr> finished = {group.Select};
  if (group.Having)
    finished.push_back(group.Having);
  std::shared_ptr<const GroupAggregation> aggregation = GroupAggregation::Create(finished);
  while (shared->running) {
    BsonValue key = group.Expression->ExecuteScalar(shared->current, &collation);
    std::optional<BsonValue> first_sort_key;
    if (sort_key != nullptr && KeptBySort(sort_key->key))
      first_sort_key = sort_key->key;
    BsonDocument select_parameters = group.Select->Parameters();
    select_parameters.Set("key", key);
    if (group.Having) {
      BsonDocument having_parameters = group.Having->Parameters();
      having_parameters.Set("key", key);
    }
    Generator<BsonDocument> group_members =
        members(shared, key, group.Expression, collation, sort_key, std::move(first_sort_key));
    if (aggregation) {
      GroupAggregation::Group one_pass = aggregation->Start(collation);
      for (BsonDocument& member : group_members)
        one_pass.Add(member);
      if (group.Having) {
        BsonValue keep = one_pass.Value(1);
        if (!(keep.IsBoolean() && keep.AsBoolean()))
          continue;
      }
      co_yield AsDocument(one_pass.Value(0), name);
      continue;
    }
    DocumentCacheEnumerable members_cache(std::move(group_members), *lookup_);
    if (group.Having) {
      BsonValue keep =
          group.Having->ExecuteScalar(&members_cache.Sequence(), nullptr, nullptr, &collation);
      if (!(keep.IsBoolean() && keep.AsBoolean())) {
        members_cache.Dispose();
        continue;
      }
    }
    BsonValue value =
        group.Select->ExecuteScalar(&members_cache.Sequence(), nullptr, nullptr, &collation);
    members_cache.Dispose();
    co_yield AsDocument(value, name);
  }
}

}  // namespace docdb
