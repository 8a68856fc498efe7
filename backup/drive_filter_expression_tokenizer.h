#pragma once
// The tokenizer of the filter language: one compilation's reader of a rule's UTF-16 code units,
// one token per Next. Its errors are DriveFilterFormatException with the position in the text.
#include <cstddef>
#include <string>

#include "backup/drive_filter_expression.h"

namespace backup {

enum class DriveFilterExpression::TokenType : int {
  End = 0,
  Identifier = 1,
  String = 2,
  Number = 3,
  LeftParen = 4,
  RightParen = 5,
  Comma = 6,
  Dot = 7,
  Equal = 8,
  NotEqual = 9,
  LessThan = 10,
  LessThanOrEqual = 11,
  GreaterThan = 12,
  GreaterThanOrEqual = 13,
  And = 14,
  Or = 15,
  Not = 16,
  In = 17,
  True = 18,
  False = 19,
  Null = 20
};

struct DriveFilterExpression::Token {
  std::u16string Text;  // as written; a String token's content with its escapes resolved
  TokenType Type = TokenType::End;
  std::size_t Position = 0;  // UTF-16 index of its first character in the rule
};

class DriveFilterExpression::Tokenizer {
 public:
  explicit Tokenizer(std::u16string input) : Input(std::move(input)) {}

  Token Next();

  const std::u16string Input;
  std::size_t Index = 0;  // the next unread code unit

 private:
  Token ReadIdentifier();
  Token ReadNumber();
  Token ReadQuoted();
  Token ReadSymbol();
};

}  // namespace backup
