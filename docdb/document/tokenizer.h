#pragma once
// The one tokenizer of the expression language, the command language and the extended-JSON reader.
// It reads a UTF-8 text as UTF-16 code units (positions count code units), keeps one token of
// look-ahead and knows no grammar. It never recurses and never throws while reading, except when a
// single token grows beyond kMaxTokenLength code units (unexpected-token error, code 203), so a
// hostile text costs time and memory linear in its length.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docdb {

// `Eof` stands for the end of input (the name EOF is a C macro).
enum class TokenType : uint8_t {
  OpenBrace = 0,
  CloseBrace = 1,
  OpenBracket = 2,
  CloseBracket = 3,
  OpenParenthesis = 4,
  CloseParenthesis = 5,
  Comma = 6,
  Colon = 7,
  SemiColon = 8,
  At = 9,
  Hashtag = 10,
  Til = 11,
  Period = 12,
  Ampersand = 13,
  Dollar = 14,
  Exclamation = 15,
  NotEquals = 16,
  Equals = 17,
  Greater = 18,
  GreaterOrEquals = 19,
  Less = 20,
  LessOrEquals = 21,
  Minus = 22,
  Plus = 23,
  Asterisk = 24,
  Slash = 25,
  Backslash = 26,
  Percent = 27,
  String = 28,
  Int = 29,
  Double = 30,
  Whitespace = 31,
  Word = 32,
  Eof = 33,
  Unknown = 34,
};

// "OpenBrace", ..., "EOF", "Unknown".
std::string TokenTypeName(TokenType type);

class Token {
 public:
  Token() = default;
  Token(TokenType type, std::string value, int64_t position)
      : Type(type), Value(std::move(value)), Position(position) {}

  TokenType Type = TokenType::Eof;
  std::string Value;     // UTF-8; empty for the EOF token, which has no text
  int64_t Position = 0;  // code units read from the source when the token was made

  // A Word whose text equals `text` (ordinal, ASCII and Unicode simple case folding when asked).
  bool Is(std::string_view text, bool ignore_case = true) const;
  // The operator symbols (16-25, 27) and the words BETWEEN, LIKE, IN, AND, OR.
  bool IsOperand() const;
  // Length of Value in UTF-16 code units (0 for EOF).
  int64_t TextLength() const;
  // Value, " (", type name, ")".
  std::string ToString() const;
};

class Tokenizer {
 public:
  static constexpr int64_t kMaxTokenLength = 64ll << 20;

  explicit Tokenizer(std::string source);

  // The end of the source is reached and no look-ahead token is held.
  bool IsEOF() const { return eof_ && !ahead_.has_value(); }
  const Token& Current() const { return current_; }
  int64_t Position() const { return position_; }
  // The whole text read, and whether any token of it was read or looked at yet.
  const std::string& Source() const { return source_; }
  bool Started() const { return started_; }

  const Token& LookAhead(bool eat_whitespace = true);
  const Token& ReadToken(bool eat_whitespace = true);
  // Unexpected-token error for Current when the end of the source has been reached.
  void CheckEOF() const;

  static bool IsWordChar(char16_t c, bool first);
  // Unicode white space as the tokenizer skips it.
  static bool IsWhiteSpace(char16_t c);

  std::string ToString() const;

 private:
  char16_t ReadChar();
  Token ReadNext(bool eat_whitespace);
  void EatWhitespace();
  void Append(std::u16string& text, char16_t c) const;
  std::u16string ReadWord();
  std::u16string ReadNumber(bool& is_double);
  std::u16string ReadString(char16_t quote);
  void ReadLine();

  std::string source_;
  size_t offset_ = 0;         // next byte of source_ to decode
  char16_t pending_low_ = 0;  // second half of a surrogate pair still to deliver
  std::optional<Token> ahead_;
  Token current_;
  int64_t position_ = 0;
  char16_t char_ = 0;
  bool eof_ = false;
  bool started_ = false;
};

}  // namespace docdb
