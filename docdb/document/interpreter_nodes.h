#pragma once
// The evaluators of the node kinds that only the object mapper's trees hold (member, operation
// call, construction, array, indexer, conversion, negation, not), and the adapters that let an
// evaluator of any interpreter value stand where a BSON value, a sequence or a truth value is
// wanted, checking the kind at each evaluation (InvalidCastException).
#include "docdb/document/expression_evaluator.h"
#include "docdb/document/expression_library.h"
#include "docdb/document/expression_node.h"
#include "docdb/document/interpreter_value.h"

namespace docdb::interpreter_nodes {

// NotSupportedException "BSON expression interpreter does not support node '<kind>': <text>.".
[[noreturn]] void ThrowUnsupported(const ExpressionNode& node);

// For the kinds Call (with an operation), Member, New, NewArray, Index, Convert, Negate and Not.
EvaluatorPtr Build(const ExpressionNode& node, EvaluatorBuilder& builder);

// A constant of any kind: a text array for the keys of a document builder.
EvaluatorPtr Constant(const ExpressionConstant& constant);
EvaluatorPtr CollationReader();

EvaluatorPtr AsValue(EvaluatorPtr any);
EvaluatorPtr AsSequence(EvaluatorPtr any);
EvaluatorPtr AsTruth(EvaluatorPtr any);

}  // namespace docdb::interpreter_nodes
