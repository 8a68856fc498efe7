#pragma once
// Turns an evaluation tree into its compiled form: every node becomes an evaluator that holds the
// evaluators of its children, and all per-node decisions (node kind, library entry, input
// position, array factory) are taken here, once. No code is generated. Errors of library
// operations, constructors and conversions reach the caller unchanged; errors of a property read
// (the truth value of a non-Boolean included) are wrapped in TargetInvocationException.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "docdb/document/bson_sequence.h"
#include "docdb/document/expression_evaluator.h"
#include "docdb/document/expression_node.h"
#include "docdb/document/interpreter_operation.h"
#include "docdb/document/interpreter_value.h"

namespace docdb {

// The wrapper of an error raised while a member was read (the inner error).
class TargetInvocationException : public std::runtime_error {
 public:
  explicit TargetInvocationException(std::exception_ptr inner)
      : std::runtime_error("Exception has been thrown by the target of an invocation."),
        inner_(std::move(inner)) {}
  const std::exception_ptr& Inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

// The compiled form of a scalar expression: the five inputs give one BSON value.
class BsonExpressionScalarDelegate {
 public:
  BsonExpressionScalarDelegate() = default;
  explicit BsonExpressionScalarDelegate(EvaluatorPtr evaluator)
      : evaluator_(std::move(evaluator)) {}
  explicit operator bool() const { return evaluator_ != nullptr; }

  // The value; an absent result is returned as Null.
  BsonValue operator()(const EvaluationInputs& in) const;
  // Without copying the result: it may point to scratch or into the inputs (null when absent).
  const BsonValue* Evaluate(const EvaluationInputs& in, BsonValue& scratch) const {
    return evaluator_->Value(in, scratch);
  }
  const EvaluatorPtr& Evaluator() const { return evaluator_; }

 private:
  EvaluatorPtr evaluator_;
};

// The compiled form of an expression that yields a sequence.
class BsonExpressionEnumerableDelegate {
 public:
  BsonExpressionEnumerableDelegate() = default;
  explicit BsonExpressionEnumerableDelegate(EvaluatorPtr evaluator)
      : evaluator_(std::move(evaluator)) {}
  explicit operator bool() const { return evaluator_ != nullptr; }

  BsonSequence operator()(const EvaluationInputs& in) const { return evaluator_->Sequence(in); }
  const EvaluatorPtr& Evaluator() const { return evaluator_; }

 private:
  EvaluatorPtr evaluator_;
};

// Makes the typed arrays of one element kind; one per kind for the life of the process.
class ArrayFactory {
 public:
  explicit ArrayFactory(InterpreterKind element);
  InterpreterKind Element() const { return element_; }
  // Runs the element evaluators first to last. InvalidCastException for an element of another
  // kind, or absent where the kind is a number, character, boolean, date, time span or GUID.
  InterpreterValue CreateArray(const std::vector<EvaluatorPtr>& elements,
                               const EvaluationInputs& in) const;

 private:
  InterpreterKind element_;
  bool absent_allowed_;
};

class BsonExpressionInterpreter {
 public:
  // InvalidCastException when the tree yields no value (or no sequence).
  static BsonExpressionScalarDelegate CreateScalar(const ExpressionNode& root,
                                                   const ExpressionContext& context);
  static BsonExpressionEnumerableDelegate CreateEnumerable(const ExpressionNode& root,
                                                           const ExpressionContext& context);
  // Evaluates a tree that reads no input; a tree with an input node fails while it is built.
  static InterpreterValue EvaluateConstant(const ExpressionNode& root);
  // NotSupportedException "BSON expression interpreter does not support node ..." for a node it
  // cannot compile, an input node of another context included.
  static EvaluatorPtr Build(const ExpressionNode& node, const ExpressionContext& context);

  // The steps of the compiled nodes.
  static InterpreterValues Evaluate(const std::vector<EvaluatorPtr>& evaluators,
                                    const EvaluationInputs& in);
  // NotSupportedException "BSON expression interpreter does not support arrays of '<kind>'."
  // for an element type outside the 23 supported kinds.
  static const ArrayFactory& GetArrayFactory(const InterpreterType& element);
  // Target null for a static member. NotSupportedException for a member that is neither a
  // property nor a field.
  static InterpreterValue GetMemberValue(const InterpreterMember& member,
                                         const InterpreterValue* target);
  static InterpreterValue InvokeMethod(const InterpreterOperation& operation,
                                       const InterpreterValue* target,
                                       const InterpreterValues& arguments);
  static InterpreterValue InvokeConstructor(const InterpreterConstructor& constructor,
                                            const InterpreterValues& arguments);
  // Without an operation: absent stays absent, a value of the target kind stays itself, an
  // optional kind converts to its underlying kind, an integer to an enumeration member, anything
  // else by the general conversion (invariant texts; OverflowException, FormatException,
  // InvalidCastException).
  static InterpreterValue ConvertValue(const InterpreterValue& value, const InterpreterType& type,
                                       const InterpreterOperation* operation);
  // NotSupportedException "Unary negate is not supported for '<kind>'." / "Unary not ...".
  static InterpreterValue Negate(const InterpreterValue& value,
                                 const InterpreterOperation* operation);
  static InterpreterValue Not(const InterpreterValue& value, const InterpreterOperation* operation);
};

}  // namespace docdb
