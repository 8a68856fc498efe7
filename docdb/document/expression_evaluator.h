#pragma once
// The compiled form of an evaluation node: an immutable evaluator that reads only the five
// inputs it is given, so one evaluator serves any number of threads and every expression of the
// same source text. Each evaluator yields one kind of interpreter value, fixed when it is built.
#include <cstdint>
#include <memory>
#include <vector>

#include "docdb/document/bson_sequence.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/collation.h"

namespace docdb {

class InterpreterValue;

// The inputs of one evaluation. Pointers are borrowed for the evaluation; absent ones are null.
// The source is either a sequence or, so that a document evaluation needs no allocation, the one
// document it holds (source_single); with neither it is empty.
struct EvaluationInputs {
  const BsonSequence* source = nullptr;
  const BsonValue* source_single = nullptr;
  const BsonValue* root = nullptr;
  const BsonValue* current = nullptr;
  const Collation* collation = nullptr;   // never null
  const BsonValue* parameters = nullptr;  // never null: a document
  // The values of a group's aggregates, which only GroupAggregation's finishing forms read.
  const BsonValue* aggregates = nullptr;

  BsonSequence SourceSequence() const;
};

enum class EvaluatorKind : uint8_t {
  Value,     // a BSON value, or absent
  Sequence,  // a lazy sequence of BSON values
  Truth,     // a plain truth value (the sides of AND and OR, the test of IIF)
  List,      // the values of a document or array literal
  Any,       // any interpreter value (interpreter_value.h): the nodes of the object mapper's trees
};

class ExpressionEvaluator {
 public:
  explicit ExpressionEvaluator(EvaluatorKind kind) : kind_(kind) {}
  virtual ~ExpressionEvaluator() = default;
  ExpressionEvaluator(const ExpressionEvaluator&) = delete;
  ExpressionEvaluator& operator=(const ExpressionEvaluator&) = delete;

  EvaluatorKind Kind() const { return kind_; }

  // Value kind. Returns the value or nullptr when absent. The pointer may address `scratch`, a
  // constant of the evaluator or a value inside the inputs; it is valid while those are.
  virtual const BsonValue* Value(const EvaluationInputs& in, BsonValue& scratch) const;
  // Sequence kind.
  virtual BsonSequence Sequence(const EvaluationInputs& in) const;
  // Truth kind.
  virtual bool Truth(const EvaluationInputs& in) const;
  // List kind.
  virtual std::vector<BsonValue> List(const EvaluationInputs& in) const;
  // Any kind, and every other kind seen as an interpreter value. Never null (absent is a value of
  // kind Absent); the pointer may address `scratch` or a value the evaluator holds.
  virtual const InterpreterValue* Any(const EvaluationInputs& in, InterpreterValue& scratch) const;

 private:
  EvaluatorKind kind_;
};

// A value evaluator whose value is always a Boolean. It answers Truth without making the value,
// which AND, OR and IIF use.
class BooleanEvaluator : public ExpressionEvaluator {
 public:
  BooleanEvaluator() : ExpressionEvaluator(EvaluatorKind::Value) {}
  const BsonValue* Value(const EvaluationInputs& in, BsonValue&) const final {
    return Truth(in) ? &True() : &False();
  }
  bool Truth(const EvaluationInputs& in) const override = 0;

  static const BsonValue& True();
  static const BsonValue& False();
};

using EvaluatorPtr = std::shared_ptr<const ExpressionEvaluator>;

// The value an evaluator returned, as an owned value (Null for absent; moved out of scratch).
inline BsonValue TakeValue(const BsonValue* value, BsonValue& scratch) {
  if (value == nullptr)
    return BsonValue::Null;
  return value == &scratch ? std::move(scratch) : *value;
}

}  // namespace docdb
