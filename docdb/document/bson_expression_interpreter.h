#pragma once
// Turns an evaluation tree into its compiled form: every node becomes an evaluator that holds the
// evaluators of its children, and all per-node decisions (node kind, library entry, input
// position) are taken here, once. No code is generated. Errors of library operations reach the
// caller unchanged; reading the truth value of a non-Boolean is wrapped in
// TargetInvocationException, as any member read is.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "docdb/document/bson_sequence.h"
#include "docdb/document/expression_evaluator.h"
#include "docdb/document/expression_node.h"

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

class BsonExpressionInterpreter {
 public:
  // InvalidCastException when the tree yields no value (or no sequence).
  static BsonExpressionScalarDelegate CreateScalar(const ExpressionNode& root,
                                                   const ExpressionContext& context);
  static BsonExpressionEnumerableDelegate CreateEnumerable(const ExpressionNode& root,
                                                           const ExpressionContext& context);
  // Evaluates a tree that reads no input; a tree with an input node fails while it is built.
  static BsonValue EvaluateConstant(const ExpressionNode& root);
  // NotSupportedException "BSON expression interpreter does not support node ..." for a node it
  // cannot compile, an input node of another context included.
  static EvaluatorPtr Build(const ExpressionNode& node, const ExpressionContext& context);
};

}  // namespace docdb
