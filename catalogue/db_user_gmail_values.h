#pragma once
// Query values of the Gmail catalogue: a text becomes a String value and an absent text Null.
#include <string>
#include <vector>

#include "catalogue/stored_values.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_value.h"

namespace catalogue::gmail_values {

inline docdb::BsonValue Text(const OptionalText& text) {
  return text ? docdb::BsonValue(*text) : docdb::BsonValue::Null;
}

inline docdb::BsonArray Texts(const std::vector<std::string>& texts) {
  docdb::BsonArray values;
  for (const std::string& text : texts)
    values.Add(docdb::BsonValue(text));
  return values;
}

inline docdb::BsonArray Texts(const TextList& texts) {
  docdb::BsonArray values;
  if (texts) {
    for (const OptionalText& text : *texts)
      values.Add(Text(text));
  }
  return values;
}

}  // namespace catalogue::gmail_values
