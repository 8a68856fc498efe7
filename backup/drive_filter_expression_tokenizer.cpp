/*
 * Cuts a filter rule into tokens, one for each call of Next. Next skips white space and lets the
 * first code unit choose the reader: identifier, number, quoted text or symbol. The readers share
 * Index, which each of them starts at its token's first code unit and leaves just past its last,
 * so tokens come out in text order without backing up. Token positions are taken before reading
 * starts, so a string's position is that of its opening quote.
 */
#include "backup/drive_filter_expression_tokenizer.h"

#include <string_view>

#include "backup/drive_filter_expression_text.h"

namespace backup {
namespace {

// Puts the position into the sentence, as in "Unterminated string literal at position 7."; the
// parser's own errors append a separate "Position" sentence instead.
[[noreturn]] void ThrowTokenizerError(std::string message, std::size_t position) {
  throw DriveFilterFormatException(
      message.append(" at position ").append(std::to_string(position)).append("."));
}

// The character at `index` for a message: a whole surrogate pair when one starts there.
std::string TokenizerCharacterAt(std::u16string_view input, std::size_t index) {
  // The index must lie within the input. Converting half of a surrogate pair alone would put
  // U+FFFD into the message instead of the character the user typed.
  std::size_t length = 1;
  if (input[index] >= 0xD800 && input[index] <= 0xDBFF && index + 1 < input.size() &&
      input[index + 1] >= 0xDC00 && input[index + 1] <= 0xDFFF)
    length = 2;
  return drive_filter_text::ToUtf8(input.substr(index, length));
}

// Compares the whole word in any letter case, so "Or" is a keyword while "order" stays an
// identifier.
DriveFilterExpression::TokenType TokenizerKeywordType(std::u16string_view word) {
  using TokenType = DriveFilterExpression::TokenType;
  static constexpr struct {
    std::string_view upper;
    TokenType type;
  } kKeywords[] = {{"IN", TokenType::In},      {"OR", TokenType::Or},     {"AND", TokenType::And},
                   {"NOT", TokenType::Not},    {"NULL", TokenType::Null}, {"TRUE", TokenType::True},
                   {"FALSE", TokenType::False}};
  for (const auto& keyword : kKeywords) {
    if (drive_filter_text::EqualsUpper(word, keyword.upper))
      return keyword.type;
  }
  return TokenType::Identifier;
}

}  // namespace

DriveFilterExpression::Token DriveFilterExpression::Tokenizer::Next() {
  while (Index < Input.size() && drive_filter_text::IsWhiteSpace(Input[Index]))
    ++Index;
  // The end can be read repeatedly: Index does not move, and each call gives an End token whose
  // position is the length of the rule.
  if (Index >= Input.size())
    return Token{u"", TokenType::End, Index};
  const char16_t c = Input[Index];
  // Letters come before digits in these tests, so a word may contain digits but not begin with
  // one.
  if (c == u'_' || drive_filter_text::IsLetter(c))
    return ReadIdentifier();
  if (drive_filter_text::IsDecimalDigit(c))
    return ReadNumber();
  if (c == u'\'' || c == u'"')
    return ReadQuoted();
  return ReadSymbol();
}

DriveFilterExpression::Token DriveFilterExpression::Tokenizer::ReadIdentifier() {
  const std::size_t start = Index;
  while (Index < Input.size() &&
         (Input[Index] == u'_' || drive_filter_text::IsLetter(Input[Index]) ||
          drive_filter_text::IsDecimalDigit(Input[Index])))
    ++Index;
  std::u16string word = Input.substr(start, Index - start);
  const TokenType type = TokenizerKeywordType(word);
  return Token{std::move(word), type, start};
}

// Takes at most one point: "1.2.3" gives the number "1.2", then a Dot, then the number "3". A
// point at the end is kept, as in "5.", while ".5" starts with a Dot. Signs are not part of the
// token, and the digits may be decimal digits of other scripts than ASCII.
DriveFilterExpression::Token DriveFilterExpression::Tokenizer::ReadNumber() {
  const std::size_t start = Index;
  bool seen_point = false;
  while (Index < Input.size()) {
    if (drive_filter_text::IsDecimalDigit(Input[Index])) {
      ++Index;
    } else if (Input[Index] == u'.' && !seen_point) {
      seen_point = true;
      ++Index;
    } else {
      break;
    }
  }
  return Token{Input.substr(start, Index - start), TokenType::Number, start};
}

DriveFilterExpression::Token DriveFilterExpression::Tokenizer::ReadQuoted() {
  const std::size_t start = Index;
  // Only the same quote character closes the literal, so "it's" needs no escape inside double
  // quotes.
  const char16_t quote = Input[Index++];
  std::u16string content;
  while (Index < Input.size()) {
    const char16_t c = Input[Index];
    if (c == quote) {
      ++Index;
      return Token{std::move(content), TokenType::String, start};
    }
    if (c != u'\\') {
      content.push_back(c);
      ++Index;
      continue;
    }
    const std::size_t backslash = Index;
    // A backslash as the very last code unit has nothing to escape; the test also keeps the read
    // of the next unit within the input.
    if (backslash + 1 >= Input.size())
      ThrowTokenizerError("Unterminated escape sequence", backslash);
    switch (const char16_t escaped = Input[backslash + 1]) {
      case u'"':
      case u'\'':
      case u'\\':
        content.push_back(escaped);
        break;
      case u'n':
        content.push_back(u'\n');
        break;
      case u'r':
        content.push_back(u'\r');
        break;
      case u't':
        content.push_back(u'\t');
        break;
      default:
        ThrowTokenizerError(std::string("Unsupported escape sequence '\\")
                                .append(TokenizerCharacterAt(Input, backslash + 1))
                                .append("'"),
                            backslash);
    }
    // Steps over the backslash and the escaped unit together, so an escaped quote is never seen as
    // the closing one.
    Index = backslash + 2;
  }
  // Reported at the opening quote, since the end of the rule would not show which literal was left
  // open.
  ThrowTokenizerError("Unterminated string literal", start);
}

DriveFilterExpression::Token DriveFilterExpression::Tokenizer::ReadSymbol() {
  const std::size_t start = Index;
  const char16_t c = Input[Index++];
  // Consumes the next code unit only when it is the wanted one; otherwise Index stays put and that
  // unit begins the next token.
  const auto next_is = [&](char16_t wanted) {
    if (Index < Input.size() && Input[Index] == wanted) {
      ++Index;
      return true;
    }
    return false;
  };
  // For symbols that exist only doubled or paired. In "a & b" the "&" is at 2 and the error names
  // position 3, where the second one was expected.
  const auto need = [&](char wanted, TokenType type) {
    if (!next_is(static_cast<char16_t>(wanted)))
      ThrowTokenizerError(std::string("Expected '").append(1, wanted).append("'"), Index);
    return type;
  };
  TokenType type;
  switch (c) {
    case u'!':
      type = need('=', TokenType::NotEqual);
      break;
    case u'&':
      type = need('&', TokenType::And);
      break;
    case u'|':
      type = need('|', TokenType::Or);
      break;
    case u'(':
      type = TokenType::LeftParen;
      break;
    case u')':
      type = TokenType::RightParen;
      break;
    case u',':
      type = TokenType::Comma;
      break;
    case u'.':
      type = TokenType::Dot;
      break;
    case u'<':
      // "<>" is another spelling of "!=". A lone "<" is settled on only after both longer forms
      // have failed to match.
      type = next_is(u'>')   ? TokenType::NotEqual
             : next_is(u'=') ? TokenType::LessThanOrEqual
                             : TokenType::LessThan;
      break;
    case u'=':
      // The result is ignored because "=" and "==" mean the same; the call is there to consume the
      // second sign.
      next_is(u'=');
      type = TokenType::Equal;
      break;
    case u'>':
      type = next_is(u'=') ? TokenType::GreaterThanOrEqual : TokenType::GreaterThan;
      break;
    default:
      ThrowTokenizerError(
          std::string("Unsupported character '").append(TokenizerCharacterAt(Input, start)) + "'",
          start);
  }
  return Token{Input.substr(start, Index - start), type, start};
}

}  // namespace backup
