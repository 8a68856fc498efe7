#include "docdb/engine/query_optimization.h"

#include <algorithm>
#include <cctype>

#include "docdb/document/block_pool.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/index_all.h"
#include "docdb/engine/index_equals.h"
#include "docdb/engine/index_in.h"
#include "docdb/engine/index_like.h"
#include "docdb/engine/index_range.h"
#include "docdb/engine/index_scan.h"
#include "docdb/engine/index_virtual.h"

namespace docdb {
namespace {

using Kind = BsonExpressionType;

bool Reads(const BsonExpressionPtr& expression, const std::string& field) {
  for (const std::string& name : expression->Fields()) {
    if (NamesEqualIgnoreCase(name, field))
      return true;
  }
  return false;
}

// COUNT(*) counts the source's documents without reading them: the same expression with each
// COUNT(*) a constant reads the fields the original needs. `expression` itself when it counts
// nothing.
BsonExpressionPtr WithoutCounts(const BsonExpressionPtr& expression) {
  static constexpr std::string_view kCount = "COUNT(*)";
  const std::string& source = expression->Source();
  std::string replaced;
  size_t from = 0;
  for (size_t at = 0; at + kCount.size() <= source.size(); ++at) {
    bool word_before = at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) ||
                                  source[at - 1] == '_');
    if (word_before ||
        !NamesEqualIgnoreCase(std::string_view(source).substr(at, kCount.size()), kCount))
      continue;
    replaced.append(source, from, at - from).append("0");
    from = at + kCount.size();
    at = from - 1;
  }
  if (from == 0)
    return expression;
  replaced.append(source, from, std::string::npos);
  return BsonExpression::Create(replaced, expression->Parameters());
}

// Adds the root fields `expression` reads that `fields` lacks (names compared ignoring case).
void AddDistinctFields(std::vector<std::string>& fields, const BsonExpressionPtr& expression) {
  for (const std::string& field : expression->Fields()) {
    bool present = false;
    for (const std::string& existing : fields)
      present = present || NamesEqualIgnoreCase(existing, field);
    if (!present)
      fields.push_back(field);
  }
}

}  // namespace

IndexCost IndexCost::ForTerm(const CollectionIndex& index, const BsonExpressionPtr& term,
                             const BsonExpressionPtr& value_expression,
                             const Collation& collation) {
  IndexCost cost;
  cost.IndexExpression = index.Expression;
  cost.Expression = term;
  Kind kind = term->Type();
  if (term->Left()->Fields().empty()) {
    if (kind == Kind::GreaterThan)
      kind = Kind::LessThan;
    else if (kind == Kind::LessThan)
      kind = Kind::GreaterThan;
    else if (kind == Kind::GreaterThanOrEqual)
      kind = Kind::LessThanOrEqual;
    else if (kind == Kind::LessThanOrEqual)
      kind = Kind::GreaterThanOrEqual;
  }
  std::vector<BsonValue> values = value_expression->Execute(&collation).ToVector();
  Constants::ENSURE(!values.empty(), "index must be not null");
  cost.Index = CreateIndex(kind, index.Name, values.front(), collation);
  Constants::ENSURE(cost.Index != nullptr, "index must be not null");
  cost.Cost = cost.Index->GetCost(index);
  return cost;
}

IndexCost IndexCost::FullScan(const CollectionIndex& index) {
  IndexCost cost;
  cost.Expression = BsonExpression::Create(index.Expression, BsonDocument());
  cost.Index = std::make_shared<IndexAll>(index.Name, 1);
  cost.Cost = cost.Index->GetCost(index);
  cost.IndexExpression = index.Expression;
  return cost;
}

std::shared_ptr<Index> IndexCost::CreateIndex(BsonExpressionType kind, const std::string& name,
                                              const BsonValue& value, const Collation&) {
  switch (kind) {
    case Kind::Equal:
      return detail::MakePooled<IndexEquals>(name, value);
    case Kind::In:
      if (value.IsArray())
        return std::make_shared<IndexIn>(name, value.AsArray(), 1);
      return detail::MakePooled<IndexEquals>(name, value);
    case Kind::Like:
      return std::make_shared<IndexLike>(name, value.AsString(), 1);
    case Kind::Between:
      return std::make_shared<IndexRange>(name, value.AsArray()[0], value.AsArray()[1], true, true,
                                          1);
    case Kind::GreaterThan:
      return std::make_shared<IndexRange>(name, value, BsonValue::MaxValue, false, true, 1);
    case Kind::GreaterThanOrEqual:
      return std::make_shared<IndexRange>(name, value, BsonValue::MaxValue, true, true, 1);
    case Kind::LessThan:
      return std::make_shared<IndexRange>(name, BsonValue::MinValue, value, true, false, 1);
    case Kind::LessThanOrEqual:
      return std::make_shared<IndexRange>(name, BsonValue::MinValue, value, true, true, 1);
    case Kind::NotEqual:
      return std::make_shared<IndexScan>(
          name,
          [value](const BsonValue& key, const Collation& collation) {
            return key.CompareTo(value, collation) != 0;
          },
          1);
    default:
      return nullptr;
  }
}

QueryOptimization::QueryOptimization(Snapshot* snapshot, std::shared_ptr<const Query> query,
                                     std::optional<Generator<BsonDocument>> source,
                                     const Collation& collation, const std::string& collection)
    : snapshot_(snapshot), query_(std::move(query)), collation_(collation) {
  const Query& q = *query_;
  if (!q.Select)
    throw ArgumentNullException("Select");
  if (q.Order != Query::Ascending && q.Order != Query::Descending) {
    throw ArgumentOutOfRangeException("Order",
                                      "Order must be Query.Ascending (1) or Query.Descending (-1)");
  }
  if (q.Offset < 0)
    throw ArgumentOutOfRangeException("Offset", "Offset can not be negative");
  if (q.Limit < 0)
    throw ArgumentOutOfRangeException("Limit", "Limit can not be negative");
  for (const BsonExpressionPtr& where : q.Where) {
    if (!where)
      throw ArgumentException("WHERE list can not contain null predicate", "Where");
  }
  for (const BsonExpressionPtr& include : q.Includes) {
    if (!include) {
      throw ArgumentException("INCLUDE list can not contain null expression", "Includes");
    }
  }
  if (q.Having && !q.GroupBy) {
    throw ArgumentException("HAVING expression requires GROUP BY expression");
  }
  plan_.Collection = collection;
  plan_.Select.Expression = q.Select;
  plan_.Select.All = q.Select->UseSource();
  plan_.ForUpdate = q.ForUpdate;
  plan_.Limit = q.Limit;
  plan_.Offset = q.Offset;
  if (source) {
    plan_.Index = std::make_shared<IndexVirtual>(std::move(*source));
    plan_.IsVirtual = true;
  }
}

QueryPlan QueryOptimization::ProcessQuery() {
  if (PlanPlainLookup())
    return std::move(plan_);
  SplitWherePredicateInTerms();
  OptimizeTerms();
  DefineQueryFields();
  DefineIndex();
  DefineOrderBy();
  DefineGroupBy();
  DefineIncludes();
  DefineKeyFields();
  DefineFilterFields();
  return std::move(plan_);
}

bool QueryOptimization::PlanPlainLookup() {
  const Query& q = *query_;
  if (plan_.IsVirtual || q.Where.size() != 1 || !q.Includes.empty() || q.OrderBy || q.GroupBy ||
      q.Select->Source() != "$") {
    return false;
  }
  const BsonExpressionPtr& term = q.Where.front();
  if (term->Type() != Kind::Equal || term->UseSource())
    return false;
  const BsonExpressionPtr& left = term->Left();
  const BsonExpressionPtr& right = term->Right();
  // A field read on the left, a constant on the right: no side to swap, one candidate index.
  // With a scalar left side the general steps never ask for ANY.
  if (!left || !right || !left->IsScalar() || left->Fields().empty() || !right->IsScalar() ||
      !right->Fields().empty() || right->UseSource()) {
    return false;
  }
  CollectionPage* collection = snapshot_->GetCollectionPage();
  if (CollectionIndex* index = collection->FindCollectionIndexOn(left->Source())) {
    plan_.Index = detail::MakePooled<IndexEquals>(index->Name, right->ExecuteScalar(&collation_));
    plan_.Cost = plan_.Index->GetCost(*index);
    plan_.IndexExpression = index->Expression;
    return true;
  }
  CollectionIndex* pk = collection->GetCollectionIndex("_id");
  if (pk == nullptr)
    throw ZoltException::IndexNotFound("_id");
  plan_.Index = std::make_shared<IndexAll>("_id", 1);
  plan_.Cost = plan_.Index->GetCost(*pk);
  plan_.IndexExpression = "$._id";
  plan_.Filters.push_back(term);
  DefineFilterFields();
  return true;
}

void QueryOptimization::AddTerm(const BsonExpressionPtr& expression) {
  if (expression->UseSource()) {
    throw ZoltException(0, "WHERE filter can not use `*` expression in `" + expression->Source());
  }
  if (expression->IsPredicate() || expression->Type() == Kind::Or) {
    terms_.push_back(expression);
  } else if (expression->Type() == Kind::And) {
    AddTerm(expression->Left());
    AddTerm(expression->Right());
  } else {
    throw ZoltException::InvalidExpressionTypePredicate(expression->Source());
  }
}

void QueryOptimization::SplitWherePredicateInTerms() {
  for (const BsonExpressionPtr& where : query_->Where)
    AddTerm(where);
}

void QueryOptimization::OptimizeTerms() {
  for (BsonExpressionPtr& term : terms_) {
    if (term->Left() && !term->Left()->IsScalar() && term->IsANY() && term->Type() == Kind::Equal &&
        term->Right() && term->Right()->Type() == Kind::Path) {
      term = BsonExpression::Create(
          term->Right()->Source() + " IN ARRAY(" + term->Left()->Source() + ")",
          term->Parameters());
    }
  }
}

void QueryOptimization::AddFields(const BsonExpressionPtr& expression) {
  if (expression)
    AddDistinctFields(plan_.Fields, expression);
}

void QueryOptimization::DefineQueryFields(const BsonExpressionPtr& skipped) {
  BsonExpressionPtr select = WithoutCounts(query_->Select);
  BsonExpressionPtr having = query_->Having ? WithoutCounts(query_->Having) : nullptr;
  AddFields(select);
  for (const BsonExpressionPtr& term : terms_) {
    if (term != skipped)
      AddFields(term);
  }
  for (const BsonExpressionPtr& include : query_->Includes)
    AddFields(include);
  AddFields(query_->GroupBy);
  AddFields(having);
  AddFields(query_->OrderBy);
  if (std::find(plan_.Fields.begin(), plan_.Fields.end(), "$") != plan_.Fields.end()) {
    plan_.Fields.clear();
  } else if (plan_.Fields.empty() && select != query_->Select) {
    // Only counted, no field read: the primary key alone, from its index without the documents.
    plan_.Fields.push_back("_id");
  }
}

void QueryOptimization::DefineIndex() {
  BsonExpressionPtr consumed;
  if (plan_.Index) {
    Constants::ENSURE(plan_.IsVirtual, "pre-defined index must be only for virtual collections");
    plan_.Cost = 0;
  } else {
    std::optional<IndexCost> chosen = ChooseIndex();
    if (chosen) {
      plan_.Index = chosen->Index;
      plan_.Cost = chosen->Cost;
      plan_.IndexExpression = chosen->IndexExpression;
      consumed = chosen->Expression;
    } else {
      CollectionIndex* pk = snapshot_->GetCollectionPage()->GetCollectionIndex("_id");
      if (pk == nullptr)
        throw ZoltException::IndexNotFound("_id");
      plan_.Index = std::make_shared<IndexAll>("_id", 1);
      plan_.Cost = plan_.Index->GetCost(*pk);
      plan_.IndexExpression = "$._id";
    }
  }
  if (plan_.Fields.size() == 1 && plan_.IndexExpression &&
      *plan_.IndexExpression == "$." + plan_.Fields[0]) {
    plan_.KeyOnly = true;
  } else if (consumed && consumed->IsANY() && !plan_.Fields.empty() && !plan_.IsVirtual) {
    // The seek of an element index answers its term, which is never tested on a document: the
    // array it reads need not be loaded (an array among the fields has the whole document read).
    std::vector<std::string> all = std::move(plan_.Fields);
    plan_.Fields.clear();
    DefineQueryFields(consumed);
    if (plan_.Fields.empty())
      plan_.Fields = std::move(all);
  }
  for (const BsonExpressionPtr& term : terms_) {
    if (term != consumed)
      plan_.Filters.push_back(term);
  }
}

std::optional<IndexCost> QueryOptimization::ChooseIndex() {
  std::vector<CollectionIndex*> indexes = snapshot_->GetCollectionPage()->GetCollectionIndexes();
  std::optional<std::string> preferred;
  if (plan_.Fields.size() == 1)
    preferred = "$." + plan_.Fields[0];
  std::optional<IndexCost> best;
  for (const BsonExpressionPtr& term : terms_) {
    if (term->Type() == Kind::Or) {
      std::optional<IndexCost> candidate = EqualitiesAsIn(term, indexes);
      if (candidate && (!best || candidate->Cost < best->Cost))
        best = std::move(candidate);
      continue;
    }
    if (!term->IsPredicate())
      continue;
    Constants::ENSURE(term->Left() && term->Right(),
                      "predicate expression must has left/right expressions");
    const BsonExpressionPtr& left = term->Left();
    const BsonExpressionPtr& right = term->Right();
    std::optional<IndexCost> candidate;
    if (!left->IsScalar() && right->IsScalar()) {
      if (term->IsANY() && right->Fields().empty()) {
        for (CollectionIndex* index : indexes) {
          if (index->Expression == left->Source()) {
            candidate = IndexCost::ForTerm(*index, term, right, collation_);
            break;
          }
        }
      }
    } else {
      if (right->Fields().empty()) {
        for (CollectionIndex* index : indexes) {
          if (index->Expression == left->Source()) {
            candidate = IndexCost::ForTerm(*index, term, right, collation_);
            break;
          }
        }
      }
      if (!candidate && left->Fields().empty()) {
        for (CollectionIndex* index : indexes) {
          if (index->Expression == right->Source()) {
            candidate = IndexCost::ForTerm(*index, term, left, collation_);
            break;
          }
        }
      }
    }
    if (candidate && (!best || candidate->Cost < best->Cost))
      best = std::move(candidate);
  }
  if (best)
    return best;
  if (!(query_->OrderBy || query_->GroupBy || preferred))
    return std::nullopt;
  auto find = [&](const std::string& source) -> CollectionIndex* {
    for (CollectionIndex* index : indexes) {
      if (index->Expression == source)
        return index;
    }
    return nullptr;
  };
  CollectionIndex* index = nullptr;
  if (query_->GroupBy)
    index = find(query_->GroupBy->Source());
  if (!index && query_->OrderBy)
    index = find(query_->OrderBy->Source());
  if (!index && preferred)
    index = find(*preferred);
  if (!index)
    return std::nullopt;
  return IndexCost::FullScan(*index);
}

std::optional<IndexCost> QueryOptimization::EqualitiesAsIn(
    const BsonExpressionPtr& term, const std::vector<CollectionIndex*>& indexes) const {
  // The seek gives the documents in the index's order: only where that cannot show.
  bool unordered = query_->OrderBy ? query_->OrderBy->Source() == "$._id"
                                   : plan_.Select.CountField().has_value();
  if (!unordered || query_->GroupBy)
    return std::nullopt;
  std::vector<BsonExpressionPtr> equalities;
  std::vector<BsonExpressionPtr> pending = {term};
  while (!pending.empty()) {
    BsonExpressionPtr next = std::move(pending.back());
    pending.pop_back();
    if (next->Type() == Kind::Or) {
      pending.push_back(next->Right());
      pending.push_back(next->Left());
      continue;
    }
    const BsonExpressionPtr& left = next->Left();
    const BsonExpressionPtr& right = next->Right();
    if (next->Type() != Kind::Equal || next->IsANY() || !left || !right || !left->IsScalar() ||
        left->Fields().empty() || !right->IsScalar() || !right->Fields().empty() ||
        (!equalities.empty() && left->Source() != equalities.front()->Left()->Source())) {
      return std::nullopt;
    }
    equalities.push_back(next);
  }
  for (CollectionIndex* index : indexes) {
    if (index->Expression != equalities.front()->Left()->Source())
      continue;
    BsonArray values;
    for (const BsonExpressionPtr& equality : equalities)
      values.Add(equality->Right()->ExecuteScalar(&collation_));
    IndexCost cost;
    cost.Expression = term;
    cost.IndexExpression = index->Expression;
    cost.Index = std::make_shared<IndexIn>(index->Name, std::move(values), 1);
    cost.Cost = cost.Index->GetCost(*index);
    return cost;
  }
  return std::nullopt;
}

void QueryOptimization::DefineOrderBy() {
  if (!query_->OrderBy)
    return;
  if (plan_.IndexExpression && query_->OrderBy->Source() == *plan_.IndexExpression) {
    plan_.Index->Order = query_->Order;
    return;
  }
  plan_.OrderBy = OrderByStep{query_->OrderBy, query_->Order};
}

void QueryOptimization::DefineGroupBy() {
  if (!query_->GroupBy)
    return;
  if (query_->OrderBy)
    throw NotSupportedException("GROUP BY expression do not support ORDER BY");
  if (!query_->Includes.empty()) {
    throw NotSupportedException("GROUP BY expression do not support INCLUDE");
  }
  plan_.GroupBy = GroupByStep{query_->GroupBy, plan_.Select.Expression, query_->Having};
  if (plan_.IndexExpression && query_->GroupBy->Source() == *plan_.IndexExpression) {
    plan_.OrderBy.reset();
  } else {
    plan_.OrderBy = OrderByStep{query_->GroupBy, Query::Ascending};
  }
}

void QueryOptimization::DefineIncludes() {
  for (const BsonExpressionPtr& include : query_->Includes) {
    const std::vector<std::string>& fields = include->Fields();
    if (fields.size() != 1) {
      throw ArgumentException("INCLUDE must read exactly one document field: " + include->Source());
    }
    const std::string& field = fields.front();
    bool used = false;
    for (const BsonExpressionPtr& filter : plan_.Filters)
      used = used || Reads(filter, field);
    if (plan_.OrderBy && Reads(plan_.OrderBy->Expression, field))
      used = true;
    if (used)
      plan_.IncludeBefore.push_back(include);
    if (!used || plan_.OrderBy)
      plan_.IncludeAfter.push_back(include);
  }
}

void QueryOptimization::DefineKeyFields() {
  if (!plan_.OrderBy || plan_.KeyOnly || plan_.IsVirtual)
    return;
  // Every document is read before the sort, only those the sort gives out after it: the first
  // read takes only what the filters, the includes before the sort and the sort key use.
  std::vector<std::string> fields;
  for (const BsonExpressionPtr& filter : plan_.Filters)
    AddDistinctFields(fields, filter);
  for (const BsonExpressionPtr& include : plan_.IncludeBefore)
    AddDistinctFields(fields, include);
  AddDistinctFields(fields, plan_.OrderBy->Expression);
  if (FewerFields(fields))
    plan_.KeyFields = std::move(fields);
}

void QueryOptimization::DefineFilterFields() {
  if (plan_.Filters.empty() || plan_.OrderBy || plan_.GroupBy || !plan_.IncludeBefore.empty() ||
      plan_.KeyOnly || plan_.IsVirtual) {
    return;
  }
  // Every document is tested, only those that pass are given: the test reads only the filters'
  // fields.
  std::vector<std::string> fields;
  for (const BsonExpressionPtr& filter : plan_.Filters)
    AddDistinctFields(fields, filter);
  if (FewerFields(fields))
    plan_.FilterFields = std::move(fields);
}

bool QueryOptimization::FewerFields(const std::vector<std::string>& fields) const {
  bool whole = std::find(fields.begin(), fields.end(), "$") != fields.end();
  return !whole && !fields.empty() && (plan_.Fields.empty() || fields.size() < plan_.Fields.size());
}

}  // namespace docdb
