/*
 * Folds a sequence of items into one aggregate value. The constructor sets the starting state for
 * the kind, Add takes in one item, and Result computes the answer without changing the state, so
 * it can also be read between items. Add does not look at Done: the caller has to stop feeding a
 * finished FIRST, which would otherwise take the later item.
 */
#include "docdb/document/aggregate_accumulator.h"

#include <string>

#include "docdb/document/bson_array.h"

namespace docdb {

AggregateAccumulator::AggregateAccumulator(AggregateKind kind) : kind_(kind) {
  switch (kind) {
    case AggregateKind::Min:
      // Starts at the top of the ordering so that the first item replaces it; MAX starts at the
      // bottom for the same reason.
      value_ = BsonValue::MaxValue;
      break;
    case AggregateKind::Max:
      value_ = BsonValue::MinValue;
      break;
    case AggregateKind::Avg:
    case AggregateKind::Sum:
      value_ = BsonValue(0);
      break;
    default:
      // What FIRST and LAST return when no item was added.
      value_ = BsonValue::Null;
      break;
  }
}

// The match is exact, case included: "SUM" gives Sum, "sum" gives no kind.
std::optional<AggregateKind> AggregateAccumulator::KindOf(const std::string& method_name) {
  static const std::pair<const char*, AggregateKind> kKinds[] = {
      {"COUNT", AggregateKind::Count}, {"MIN", AggregateKind::Min},
      {"MAX", AggregateKind::Max},     {"FIRST", AggregateKind::First},
      {"LAST", AggregateKind::Last},   {"AVG", AggregateKind::Avg},
      {"SUM", AggregateKind::Sum},     {"ANY", AggregateKind::Any},
      {"ARRAY", AggregateKind::Array}};
  for (const auto& [name, kind] : kKinds) {
    if (method_name == name)
      return kind;
  }
  return std::nullopt;
}

void AggregateAccumulator::Add(const BsonValue& item) {
  switch (kind_) {
    case AggregateKind::Count:
      ++count_;
      break;
    case AggregateKind::Min:
      // On a tie the later item replaces the kept one; MAX does the same.
      if (item.CompareTo(value_) <= 0)
        value_ = item;
      break;
    case AggregateKind::Max:
      if (item.CompareTo(value_) >= 0)
        value_ = item;
      break;
    case AggregateKind::First:
      value_ = item;
      done_ = true;
      break;
    case AggregateKind::Last:
      value_ = item;
      break;
    case AggregateKind::Avg:
      // Items that are not numbers enter neither the sum nor the count: 2, "x", 4 gives 6 over 2,
      // so the average is 3.
      if (item.IsNumber()) {
        value_ = value_ + item;
        ++count_;
      }
      break;
    case AggregateKind::Sum:
      if (item.IsNumber())
        value_ = value_ + item;
      break;
    case AggregateKind::Any:
      done_ = true;
      break;
    case AggregateKind::Array:
      items_.push_back(item);
      break;
  }
}

BsonValue AggregateAccumulator::Result() const {
  switch (kind_) {
    case AggregateKind::Count:
      return BsonValue(count_);
    case AggregateKind::Min:
      // A value still equal to the start means nothing lower came in, so an empty MIN gives
      // MinValue, and an empty MAX gives MaxValue.
      return value_.CompareTo(BsonValue::MaxValue) == 0 ? BsonValue::MinValue : value_;
    case AggregateKind::Max:
      return value_.CompareTo(BsonValue::MinValue) == 0 ? BsonValue::MaxValue : value_;
    case AggregateKind::Avg:
      // Without a number there is nothing to divide by, so the average is 0.
      return count_ == 0 ? BsonValue(0) : value_ / BsonValue(count_);
    case AggregateKind::Any:
      // The done flag doubles as the answer: true once an item was added.
      return BsonValue(done_);
    case AggregateKind::Array:
      return BsonArray(items_);
    default:
      return value_;
  }
}

}  // namespace docdb
