#pragma once
// The plan of one query: the index executor and its cost, the filters left to test on each
// document, the include steps, the sort and group steps, select, limit and offset, and the
// document fields to load. GetExecutionPlan renders the explain document.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/engine/index_executor.h"

namespace docdb {

struct OrderByStep {
  BsonExpressionPtr Expression;
  int Order = 1;
};

struct GroupByStep {
  BsonExpressionPtr Expression;
  BsonExpressionPtr Select;
  BsonExpressionPtr Having;
};

struct SelectStep {
  BsonExpressionPtr Expression;
  bool All = false;

  // The field of the one result of a select that is a bare count of the documents, `COUNT(*)`
  // or `{name: COUNT(*)}`; none for any other select.
  std::optional<std::string> CountField() const;
};

struct QueryPlan {
  std::string Collection;
  std::shared_ptr<docdb::Index> Index;
  std::optional<std::string> IndexExpression;
  uint32_t Cost = 0;
  std::vector<BsonExpressionPtr> Filters;
  std::vector<BsonExpressionPtr> IncludeBefore;
  std::vector<BsonExpressionPtr> IncludeAfter;
  std::optional<OrderByStep> OrderBy;
  std::optional<GroupByStep> GroupBy;
  SelectStep Select;
  // Root fields to load (compared ignoring case); empty: the whole document.
  std::vector<std::string> Fields;
  // With a sort step: the fewer fields that the steps up to the sort read, loaded before it;
  // the sorted documents are loaded again with Fields. None: Fields for both.
  std::optional<std::vector<std::string>> KeyFields;
  // Without a sort or group step: the fewer root fields the filters read, loaded to test each
  // document; only the documents that pass (past the offset, within the limit) are loaded with
  // Fields. None: Fields for both.
  std::optional<std::vector<std::string>> FilterFields;
  int32_t Limit = INT32_MAX;
  int32_t Offset = 0;
  bool KeyOnly = false;
  bool ForUpdate = false;
  bool IsVirtual = false;

  BsonDocument GetExecutionPlan() const;
};

}  // namespace docdb
