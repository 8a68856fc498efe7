/*
 * Holds the tree that a compiled filter rule becomes, so that a file is tested by calling Evaluate
 * on the root. LogicalNode and NotNode own the nodes whose answers they combine; the other kinds
 * are leaves that name one file property and carry the data to test it with. The parser builds the
 * tree from the leaves up, moving operands and literals into the constructors, and the const
 * members keep it fixed from then on.
 */
#pragma once
// The six node kinds of a compiled rule. Nodes are immutable and own their operands; the
// parser has checked every literal's kind against its property, and Evaluate never throws.
#include <string>
#include <vector>

#include "backup/drive_filter_expression.h"

namespace backup {

class DriveFilterExpression::LogicalNode final : public DriveFilterExpression::BooleanNode {
 public:
  LogicalNode(NodePtr left, NodePtr right, bool is_and)
      : Left(std::move(left)), Right(std::move(right)), IsAnd(is_and) {}
  bool Evaluate(const records::DriveFile& file) const override;

  const NodePtr Left;
  const NodePtr Right;
  const bool IsAnd;  // false: OR
};

class DriveFilterExpression::NotNode final : public DriveFilterExpression::BooleanNode {
 public:
  explicit NotNode(NodePtr operand) : Operand(std::move(operand)) {}
  bool Evaluate(const records::DriveFile& file) const override;

  const NodePtr Operand;
};

// Made for a Boolean property that stands alone, as in "starred"; "starred = true" becomes a
// ComparisonNode.
class DriveFilterExpression::BooleanPropertyNode final : public DriveFilterExpression::BooleanNode {
 public:
  explicit BooleanPropertyNode(Property property) : FileProperty(property) {}
  bool Evaluate(const records::DriveFile& file) const override;

  const Property FileProperty;
};

// The parser lets a Null literal in only with Equal or NotEqual, and refuses ordering operators on
// Boolean properties.
class DriveFilterExpression::ComparisonNode final : public DriveFilterExpression::BooleanNode {
 public:
  ComparisonNode(Property property, ComparisonOperator op, FilterValue literal)
      : FileProperty(property), Operator(op), Literal(std::move(literal)) {}
  bool Evaluate(const records::DriveFile& file) const override;

  const Property FileProperty;
  const ComparisonOperator Operator;
  const FilterValue Literal;
};

class DriveFilterExpression::InNode final : public DriveFilterExpression::BooleanNode {
 public:
  InNode(std::vector<FilterValue> literals, Property property)
      : Literals(std::move(literals)), FileProperty(property) {}
  bool Evaluate(const records::DriveFile& file) const override;

  const std::vector<FilterValue> Literals;  // at least one
  const Property FileProperty;
};

// Both spellings, Contains(name, 'x') and name.Contains('x'), end up as this node; in either case
// the property is of kind String.
class DriveFilterExpression::StringMethodNode final : public DriveFilterExpression::BooleanNode {
 public:
  StringMethodNode(std::string argument, Property property, StringMethod method)
      : Argument(std::move(argument)), FileProperty(property), Method(method) {}
  bool Evaluate(const records::DriveFile& file) const override;

  const std::string Argument;  // UTF-8
  const Property FileProperty;
  const StringMethod Method;
};

}  // namespace backup
