/*
 * Answers a rule for one file by walking the node tree from the root down. Logical nodes combine
 * their operands' answers, while the leaves read one property through GetPropertyValue and test
 * it. An absent property arrives as Null and still ends in a plain true or false, so there is no
 * third state to carry upwards.
 */
#include <algorithm>
#include <string_view>

#include "backup/drive_filter_expression_nodes.h"
#include "records/drive_file.h"

namespace backup {

bool DriveFilterExpression::LogicalNode::Evaluate(const records::DriveFile& file) const {
  return IsAnd ? Left->Evaluate(file) && Right->Evaluate(file)
               : Left->Evaluate(file) || Right->Evaluate(file);
}

bool DriveFilterExpression::NotNode::Evaluate(const records::DriveFile& file) const {
  // Negation also flips the answer for absent values: without a size, "greater than 5" is false,
  // so its negation is true.
  return !Operand->Evaluate(file);
}

bool DriveFilterExpression::BooleanPropertyNode::Evaluate(const records::DriveFile& file) const {
  const FilterValue value = GetPropertyValue(file, FileProperty);
  return value.Type == ValueKind::Boolean && value.BooleanValue;
}

bool DriveFilterExpression::ComparisonNode::Evaluate(const records::DriveFile& file) const {
  const FilterValue value = GetPropertyValue(file, FileProperty);
  const bool value_null = value.Type == ValueKind::Null;
  // A null literal only tests for presence; ordering against it is false even when the value is
  // absent.
  if (Literal.Type == ValueKind::Null) {
    return Operator == ComparisonOperator::Equal      ? value_null
           : Operator == ComparisonOperator::NotEqual ? !value_null
                                                      : false;
  }
  // An absent value differs from a non-null literal, so only NotEqual holds.
  if (value_null)
    return Operator == ComparisonOperator::NotEqual;
  const auto order = TryCompare(value, Literal);
  if (!order)
    return false;  // the parser's kind check keeps this from happening
  switch (Operator) {
    case ComparisonOperator::Equal:
      return *order == 0;
    case ComparisonOperator::NotEqual:
      return *order != 0;
    case ComparisonOperator::LessThan:
      return *order < 0;
    case ComparisonOperator::LessThanOrEqual:
      return *order <= 0;
    case ComparisonOperator::GreaterThan:
      return *order > 0;
    case ComparisonOperator::GreaterThanOrEqual:
      return *order >= 0;
  }
  return false;
}

bool DriveFilterExpression::InNode::Evaluate(const records::DriveFile& file) const {
  const FilterValue value = GetPropertyValue(file, FileProperty);
  // One equal literal is enough, and an empty list gives false.
  return std::any_of(Literals.begin(), Literals.end(),
                     [&](const FilterValue& literal) { return ValuesEqual(value, literal); });
}

bool DriveFilterExpression::StringMethodNode::Evaluate(const records::DriveFile& file) const {
  const FilterValue value = GetPropertyValue(file, FileProperty);
  // An absent text matches nothing, not even an empty argument, which matches any text that is
  // present.
  if (value.Type != ValueKind::String)
    return false;
  // Byte matches of valid UTF-8 are exactly the matches of its UTF-16 code units.
  const std::string_view text = value.TextValue;
  switch (Method) {
    case StringMethod::Contains:
      return text.find(Argument) != std::string_view::npos;
    case StringMethod::StartsWith:
      return text.starts_with(Argument);
    case StringMethod::EndsWith:
      return text.ends_with(Argument);
  }
  return false;
}

}  // namespace backup
