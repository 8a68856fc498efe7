#include "catalogue/keyed_rows.h"

namespace catalogue {

docdb::BsonArray KeyedTextValues(const std::vector<OptionalText>& texts) {
  docdb::BsonArray values;
  for (const OptionalText& text : texts)
    values.Add(text ? docdb::BsonValue(*text) : docdb::BsonValue::Null);
  return values;
}

docdb::BsonArray KeyedTextValues(const std::vector<std::string>& texts) {
  docdb::BsonArray values;
  for (const std::string& text : texts)
    values.Add(docdb::BsonValue(text));
  return values;
}

}  // namespace catalogue
