/*
 * Renders a plan as the explain document and recognises selects that do nothing but count
 * documents. Rendering only reads the plan; filters, includes, sort, limit and offset get a key
 * only when they are set, so a missing key means that step does nothing. Expressions appear as
 * their source text, and the count test matches on the same text.
 */
#include "docdb/engine/query_plan.h"

#include <cctype>

#include "docdb/document/bson_array.h"

namespace docdb {
namespace {

BsonArray Sources(const std::vector<BsonExpressionPtr>& expressions) {
  BsonArray array;
  for (const BsonExpressionPtr& expression : expressions)
    array.Add(BsonValue(expression->Source()));
  return array;
}

// A missing expression becomes a BSON null, so the group step's having and select keys are present
// even when the query has neither.
BsonValue SourceOrNull(const BsonExpressionPtr& expression) {
  return expression ? BsonValue(expression->Source()) : BsonValue::Null;
}

}  // namespace

// Compares source text, not the expression tree, so the spelling must match exactly, with no space
// after the colon.
std::optional<std::string> SelectStep::CountField() const {
  static constexpr std::string_view kCount = "COUNT(*)";
  const std::string& source = Expression->Source();
  if (!All)
    return std::nullopt;
  if (source == kCount)
    return Expression->DefaultFieldName();
  const std::string_view tail = ":COUNT(*)}";
  // The + 1 covers the opening brace, so at least one character of name is left: {n:COUNT(*)} has
  // 12 characters against 10 + 1.
  if (source.size() <= tail.size() + 1 || source.front() != '{' ||
      source.compare(source.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  // For {total:COUNT(*)}, 16 characters, this takes 16 - 10 - 1 = 5 from position 1: total.
  std::string name = source.substr(1, source.size() - tail.size() - 1);
  // Rejects a select with further fields: {a:1,n:COUNT(*)} also ends in the tail, but its name
  // would be a:1,n and fails at the colon.
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return std::nullopt;
  }
  return name;
}

BsonDocument QueryPlan::GetExecutionPlan() const {
  BsonDocument plan;
  plan.Set("collection", BsonValue(Collection));
  plan.Set("snaphost", BsonValue(std::string(ForUpdate ? "write" : "read")));
  plan.Set("pipe", BsonValue(std::string(GroupBy ? "groupByPipe" : "queryPipe")));

  BsonDocument index;
  // Index must be set even for a virtual source, since its order and mode are read below; only the
  // name is withheld.
  index.Set("name", IsVirtual ? BsonValue::Null : BsonValue(Index->Name()));
  index.Set("expr", IndexExpression ? BsonValue(*IndexExpression) : BsonValue::Null);
  index.Set("order", BsonValue(static_cast<int32_t>(Index->Order)));
  index.Set("mode", BsonValue(Index->ToString()));
  index.Set("cost", BsonValue(static_cast<int32_t>(Cost)));
  plan.Set("index", index);

  BsonDocument lookup;
  lookup.Set("loader", BsonValue(std::string(IsVirtual ? "virtual"
                                             : KeyOnly ? "index"
                                                       : "document")));
  if (Fields.empty()) {
    lookup.Set("fields", BsonValue(std::string("$")));
  } else {
    BsonArray fields;
    for (const std::string& field : Fields)
      fields.Add(BsonValue(field));
    lookup.Set("fields", fields);
  }
  for (const auto& [name, fewer] :
       {std::pair{"keyFields", &KeyFields}, std::pair{"filterFields", &FilterFields}}) {
    if (*fewer) {
      BsonArray fields;
      for (const std::string& field : **fewer)
        fields.Add(BsonValue(field));
      lookup.Set(name, fields);
    }
  }
  plan.Set("lookup", lookup);

  if (!IncludeBefore.empty())
    plan.Set("includeBefore", Sources(IncludeBefore));
  if (!Filters.empty())
    plan.Set("filters", Sources(Filters));
  if (OrderBy) {
    BsonDocument order;
    order.Set("expr", BsonValue(OrderBy->Expression->Source()));
    order.Set("order", BsonValue(static_cast<int32_t>(OrderBy->Order)));
    plan.Set("orderBy", order);
  }
  if (Limit != INT32_MAX)
    plan.Set("limit", BsonValue(Limit));
  if (Offset != 0)
    plan.Set("offset", BsonValue(Offset));
  if (!IncludeAfter.empty())
    plan.Set("includeAfter", Sources(IncludeAfter));
  // A grouped query is projected by the group step's own select, so the plan's Select is left out
  // here.
  if (GroupBy) {
    BsonDocument group;
    group.Set("expr", BsonValue(GroupBy->Expression->Source()));
    group.Set("having", SourceOrNull(GroupBy->Having));
    group.Set("select", SourceOrNull(GroupBy->Select));
    plan.Set("groupBy", group);
  } else {
    BsonDocument select;
    select.Set("expr", BsonValue(Select.Expression->Source()));
    select.Set("all", BsonValue(Select.All));
    plan.Set("select", select);
  }
  return plan;
}

}  // namespace docdb
