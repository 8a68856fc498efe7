#pragma once
// A process-wide map from an expression's Source text to its compiled form, bounded: at most
// kCapacity entries, least recently used first out, and texts longer than kMaxKeyLength are not
// kept (compiling them again costs little next to parsing them). Safe for concurrent use; when
// two threads store the same text, both get the form stored first.
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "docdb/document/expression_evaluator.h"

namespace docdb {

class BsonExpressionCache {
 public:
  static constexpr size_t kCapacity = 4096;
  static constexpr size_t kMaxKeyLength = 16 * 1024;

  // nullptr when absent.
  EvaluatorPtr Get(const std::string& source);
  // The form the cache holds for the text afterwards (the earlier one when present).
  EvaluatorPtr Put(const std::string& source, EvaluatorPtr form);
  size_t Size() const;

 private:
  using Entry = std::pair<std::string, EvaluatorPtr>;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace docdb
