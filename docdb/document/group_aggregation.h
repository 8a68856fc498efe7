#pragma once
// Scalar expressions over a group of documents (a query's aggregate SELECT and HAVING, with the
// group as their source `*`) evaluated in one pass: each aggregate call over the group's
// documents one by one (SUM(*.a), COUNT(*), MAX(FILTER(* => @.b > 1))...) is fed each member as
// it comes, and the expressions are then finished with the aggregates' values, giving what
// ExecuteScalar over a re-enumerable group gives. The members are neither kept nor read again.
//
// A form is immutable and tied to the expressions it was made of (their parameter documents are
// read at each evaluation); a Group belongs to one thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/aggregate_accumulator.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/collation.h"

namespace docdb {

class GroupAggregation {
 public:
  // nullptr when an expression is not scalar or reads its source otherwise than as an aggregate's
  // argument of that shape (TOP(*, 2), JOIN(*.a), an aggregate under IIF or AND...): the caller
  // then evaluates it over the group as a sequence.
  static std::shared_ptr<const GroupAggregation> Create(
      const std::vector<BsonExpressionPtr>& expressions);

  class Group {
   public:
    // Feeds one member to every aggregate still open; errors of the arguments reach the caller.
    void Add(const BsonValue& member);
    // Feeds one member given as the values of its fields FieldNames() (Null where absent).
    void AddFields(const std::vector<BsonValue>& fields);
    // The value of expression `index` of the form over the members added; the group takes no
    // member after its first value.
    BsonValue Value(size_t index);

   private:
    friend class GroupAggregation;
    Group(const GroupAggregation& form, const Collation& collation);
    const GroupAggregation& form_;
    const Collation& collation_;
    std::vector<AggregateAccumulator> accumulators_;
    std::vector<BsonValue> results_;
    BsonValue scratch_;
  };
  // `collation` must outlive the group.
  Group Start(const Collation& collation) const;

  // The root fields, distinct as spelled, when every aggregate reads no more of a member than
  // one of them as `*.name` (or counts members); nullopt otherwise. A caller that can read those
  // fields without building the member may feed them to AddFields instead.
  const std::optional<std::vector<std::string>>& FieldNames() const { return field_names_; }

  struct Aggregate;
  GroupAggregation() = default;

 private:
  void DefineFieldNames();

  std::vector<BsonExpressionPtr> expressions_;
  std::vector<Aggregate> aggregates_;
  std::vector<EvaluatorPtr> finishers_;  // one per expression
  std::optional<std::vector<std::string>> field_names_;
  // Per aggregate, its field's place in field_names_ (none for a count).
  std::vector<int> field_places_;
};

// How one aggregate reads a member.
struct GroupAggregation::Aggregate {
  AggregateKind kind;
  size_t expression;  // whose parameters its argument reads
  // The member itself (`*`), the scalar body of MAP(* => body) with the member as current, or
  // else the argument's sequence with the member as its only source.
  bool whole_member = false;
  BsonExpressionPtr body;
  EvaluatorPtr argument;
};

}  // namespace docdb
