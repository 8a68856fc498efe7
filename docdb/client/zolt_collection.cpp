/*
 * Holds the argument checks that the typed collection runs before it calls the engine, and builds
 * the name of an index that was given none.
 */
#include "docdb/client/zolt_collection.h"

#include "docdb/document/platform_errors.h"

namespace docdb::collection_detail {

// Sources that differ only in the dropped characters share a name: $.a.b and $.ab both give ab. A
// source without ASCII letters or digits gives an empty name.
std::string IndexNameOf(const BsonExpression& expression) {
  std::string name;
  for (char c : expression.Source()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      name.push_back(c);
  }
  return name;
}

void CheckId(const BsonValue& id) {
  if (id.IsNull())
    throw ArgumentNullException("id");
}

void CheckIndexName(const std::string& name) {
  if (name.empty())
    throw ArgumentNullException("name");
}

void CheckIndexExpression(const BsonExpressionPtr& expression) {
  if (expression == nullptr)
    throw ArgumentNullException("expression");
}

void CheckUpdateMany(const BsonExpressionPtr& transform, const BsonExpressionPtr& predicate) {
  if (transform == nullptr)
    throw ArgumentNullException("transform");
  if (predicate == nullptr)
    throw ArgumentNullException("predicate");
  // Reads through transform, so it has to follow the null check above.
  if (transform->Type() != BsonExpressionType::Document)
    throw ArgumentException(
        "Extend expression must return a document. Eg: `col.UpdateMany('{ Name: UPPER(Name) }', "
        "'Age > 10')`");
}

}  // namespace docdb::collection_detail
