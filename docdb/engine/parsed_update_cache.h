#pragma once
// The parsed form of UPDATE commands by their whole text, so that a command run again with
// other parameter values (a row per user, a message per id) binds them to the parsed form
// instead of parsing again. Process-wide and bounded: at most kCapacity texts of at most
// kMaxKeyLength bytes, least recently used first out. Safe for concurrent use.
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"

namespace docdb {

struct ParsedUpdate {
  std::string Collection;
  BsonExpressionPtr Transform;
  BsonExpressionPtr Predicate;  // null without WHERE
};

class ParsedUpdateCache {
 public:
  static constexpr size_t kCapacity = 256;
  static constexpr size_t kMaxKeyLength = 4096;

  static ParsedUpdateCache& Shared();

  // The command parsed before from `text`, over `parameters` as a fresh parse with them gives
  // it; none when the text is not held.
  std::optional<ParsedUpdate> Find(const std::string& text, const BsonDocument& parameters);
  // Keeps `parsed`, the whole of `text` parsed, over a parameter document of its own.
  void Keep(const std::string& text, const ParsedUpdate& parsed);
  size_t Size() const;

 private:
  using Entry = std::pair<std::string, ParsedUpdate>;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace docdb
