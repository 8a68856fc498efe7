/*
 * Builds the key lookups, for one key or a list, over the same joined expression, and turns
 * optional texts into query values.
 */
#include "catalogue/calendar_event_keys.h"

namespace catalogue {

docdb::BsonExpressionPtr CalendarKeyIs(const std::string& key) {
  return docdb::BsonExpression::Create("$.ParentId + $.Id + $.Etag = @0", {docdb::BsonValue(key)});
}

docdb::BsonExpressionPtr CalendarKeyIn(const std::vector<std::string>& keys) {
  // Keys go in as given, duplicates included; the whole array then travels as the single parameter
  // @0.
  docdb::BsonArray values;
  for (const std::string& key : keys)
    values.Add(docdb::BsonValue(key));
  return docdb::BsonExpression::Create("$.ParentId + $.Id + $.Etag IN @0", {values});
}

docdb::BsonArray CalendarTextArray(const std::vector<std::optional<std::string>>& texts) {
  docdb::BsonArray values;
  // An absent text still takes its place as Null, so positions match the input.
  for (const std::optional<std::string>& text : texts)
    values.Add(text ? docdb::BsonValue(*text) : docdb::BsonValue());
  return values;
}

}  // namespace catalogue
