#pragma once
// The running state of one aggregate of the expression library (COUNT, MIN, MAX, FIRST, LAST,
// AVG, SUM, ANY, ARRAY) fed one item at a time: the library's methods and the one-pass grouping
// both use it, so that a group gives what the method gives over the same items in order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_value.h"

namespace docdb {

enum class AggregateKind : uint8_t { Count, Min, Max, First, Last, Avg, Sum, Any, Array };

class AggregateAccumulator {
 public:
  explicit AggregateAccumulator(AggregateKind kind);

  // The aggregate's kind for a library method of one sequence argument ("SUM"), if any.
  static std::optional<AggregateKind> KindOf(const std::string& method_name);

  void Add(const BsonValue& item);
  // Whether no further item can change the result (FIRST and ANY after their first item): the
  // methods read no further, so neither need a group.
  bool Done() const { return done_; }
  BsonValue Result() const;

 private:
  AggregateKind kind_;
  bool done_ = false;
  int32_t count_ = 0;
  BsonValue value_;
  std::vector<BsonValue> items_;  // ARRAY only
};

}  // namespace docdb
