#pragma once
// The recursive-descent parser of the filter language: one compilation, one token of look-ahead.
// Every error is DriveFilterFormatException: the tokenizer's own messages, or a parser message
// followed by " Position " and the position of the token then current. Parentheses and NOT nest
// at most DriveFilterExpression::kMaxNesting deep.
#include <cstddef>
#include <string>

#include "backup/drive_filter_expression.h"
#include "backup/drive_filter_expression_tokenizer.h"

namespace backup {

class DriveFilterExpression::Parser {
 public:
  // Reads the first token, so a tokenizer error at the start surfaces here.
  explicit Parser(std::u16string input);

  // The whole rule; fails when tokens follow it.
  NodePtr ParseExpression();

  Token Current;  // the first token not yet consumed

 private:
  void Consume() { Current = tokenizer_.Next(); }
  void Require(TokenType type, const char* message) const;
  [[noreturn]] void Fail(const std::string& message) const { FailAt(message, Current.Position); }
  [[noreturn]] static void FailAt(const std::string& message, std::size_t position);
  void EnterNesting();

  NodePtr ParseOr();
  NodePtr ParseAnd();
  NodePtr ParseUnary();
  NodePtr ParsePredicate();
  NodePtr ParseComparison(Property property);
  NodePtr ParseIn(Property property);
  Property ParseProperty(bool must_be_string);
  FilterValue ParseLiteral();
  FilterValue ParseNumberLiteral();
  FilterValue ParseDateTimeLiteral();
  // The literal has just been consumed: the error names the token after it.
  void CheckKind(Property property, const FilterValue& literal) const;

  Tokenizer tokenizer_;
  int nesting_ = 0;
};

}  // namespace backup
