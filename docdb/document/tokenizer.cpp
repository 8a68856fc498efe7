/*
 * Turns text into tokens on demand, always holding one character that is read but not yet used.
 * ReadChar supplies UTF-16 units, ReadNext picks the token kind from the held unit, and helpers
 * gather words, numbers and strings. Each of them leaves the first unit after its token in char_,
 * which the next read relies on. LookAhead parks a token in ahead_, and ReadToken hands that one
 * out before reading more. At the end of the source char_ is 0 and eof_ is set.
 */
#include "docdb/document/tokenizer.h"

#include <unicode/uchar.h>

#include "docdb/document/collation.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

namespace {

std::string ToUtf8(const std::u16string& text) {
  return Utf8::FromUtf16(text);
}

}  // namespace

std::string TokenTypeName(TokenType type) {
  // Indexed by the enum's numeric value, so the names must stay in the order of TokenType; a value
  // past the table is given as its number.
  static const char* const kNames[] = {"OpenBrace",    "CloseBrace",      "OpenBracket",
                                       "CloseBracket", "OpenParenthesis", "CloseParenthesis",
                                       "Comma",        "Colon",           "SemiColon",
                                       "At",           "Hashtag",         "Til",
                                       "Period",       "Ampersand",       "Dollar",
                                       "Exclamation",  "NotEquals",       "Equals",
                                       "Greater",      "GreaterOrEquals", "Less",
                                       "LessOrEquals", "Minus",           "Plus",
                                       "Asterisk",     "Slash",           "Backslash",
                                       "Percent",      "String",          "Int",
                                       "Double",       "Whitespace",      "Word",
                                       "EOF",          "Unknown"};
  auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::to_string(index);
}

bool Token::Is(std::string_view text, bool ignore_case) const {
  if (Type != TokenType::Word)
    return false;
  return ignore_case ? CompareOrdinalIgnoreCase(Value, text) == 0 : Value == text;
}

bool Token::IsOperand() const {
  auto t = static_cast<int>(Type);
  // Relies on the enum order: NotEquals (16) to Slash (25) is one unbroken run. Backslash (26)
  // lies between it and Percent (27), so Percent is tested by itself.
  if ((t >= static_cast<int>(TokenType::NotEquals) && t <= static_cast<int>(TokenType::Slash)) ||
      Type == TokenType::Percent) {
    return true;
  }
  return Is("BETWEEN") || Is("LIKE") || Is("IN") || Is("AND") || Is("OR");
}

int64_t Token::TextLength() const {
  return static_cast<int64_t>(Utf8::Utf16Length(Value));
}

std::string Token::ToString() const {
  return Value + " (" + TokenTypeName(Type) + ")";
}

Tokenizer::Tokenizer(std::string source) : source_(std::move(source)) {
  // Loads the first unit, so position_ is already 1 before any token is read.
  ReadChar();
}

char16_t Tokenizer::ReadChar() {
  if (eof_)
    return 0;
  // The step that finds the end counts too: after all of "ab" the position is 3. Later calls
  // return above and leave it unchanged.
  ++position_;
  // Zero can mark "nothing pending" because a low surrogate is at least 0xDC00.
  if (pending_low_ != 0) {
    char_ = pending_low_;
    pending_low_ = 0;
    return char_;
  }
  if (offset_ >= source_.size()) {
    char_ = 0;
    eof_ = true;
    return char_;
  }
  char32_t cp = Utf8::Next(source_, offset_);
  // A character beyond U+FFFF is delivered as two units over two calls. For U+1F600 the remainder
  // is 0xF600, which gives 0xD83D now and 0xDE00 next.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    char_ = static_cast<char16_t>(0xD800 + (cp >> 10));
    pending_low_ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    char_ = static_cast<char16_t>(cp);
  }
  return char_;
}

const Token& Tokenizer::LookAhead(bool eat_whitespace) {
  started_ = true;
  if (ahead_.has_value()) {
    // A white-space token held from an earlier call is replaced when the caller now wants white
    // space skipped. The returned reference points into ahead_, so it holds only until the next
    // ReadToken.
    if (eat_whitespace && ahead_->Type == TokenType::Whitespace)
      ahead_ = ReadNext(eat_whitespace);
  } else {
    ahead_ = ReadNext(eat_whitespace);
  }
  return *ahead_;
}

const Token& Tokenizer::ReadToken(bool eat_whitespace) {
  started_ = true;
  if (ahead_.has_value()) {
    if (eat_whitespace && ahead_->Type == TokenType::Whitespace)
      ahead_ = ReadNext(eat_whitespace);
    current_ = std::move(*ahead_);
    // Moving the token out leaves the optional engaged, so without the reset the emptied token
    // would be handed out again.
    ahead_.reset();
  } else {
    current_ = ReadNext(eat_whitespace);
  }
  return current_;
}

void Tokenizer::CheckEOF() const {
  if (eof_)
    throw ZoltException::UnexpectedToken(&current_);
}

bool Tokenizer::IsWordChar(char16_t c, bool first) {
  if (c == u'_' || c == u'$')
    return true;
  if (c < 0x80) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
      return true;
    return !first && c >= u'0' && c <= u'9';
  }
  // Surrogate halves fall to the default, so a character beyond U+FFFF is never part of a word;
  // outside strings and comments it comes out as two Unknown tokens.
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    case U_DECIMAL_DIGIT_NUMBER:
      return !first;
    default:
      return false;
  }
}

bool Tokenizer::IsWhiteSpace(char16_t c) {
  if (c == u' ' || (c >= 0x09 && c <= 0x0D))
    return true;
  if (c < 0x80)
    return false;
  return u_isUWhiteSpace(c);
}

void Tokenizer::Append(std::u16string& text, char16_t c) const {
  // Tested before adding, so a text may reach the limit exactly and fails on the next unit. The
  // error carries just the first 32 units, not the whole text.
  if (static_cast<int64_t>(text.size()) >= kMaxTokenLength) {
    Token partial(TokenType::Unknown, ToUtf8(text.substr(0, 32)), position_);
    throw ZoltException::UnexpectedToken(
        "Token longer than " + std::to_string(kMaxTokenLength) + " characters", &partial);
  }
  text.push_back(c);
}

void Tokenizer::EatWhitespace() {
  while (!eof_ && IsWhiteSpace(char_))
    ReadChar();
}

Token Tokenizer::ReadNext(bool eat_whitespace) {
  // A comment ends in another token read: loop rather than recurse, so a run of comment lines
  // costs no stack.
  for (;;) {
    if (eat_whitespace)
      EatWhitespace();
    // Reading on after the end gives the same Eof token at the same position each time.
    if (eof_)
      return Token(TokenType::Eof, std::string(), position_);

    // The position is taken before stepping on, so it is that of the symbol itself: 1 for a
    // leading "(". Words, numbers and strings take theirs after the following unit is loaded, so a
    // leading "ab" before a space has 3.
    auto single = [&](TokenType type, const char* text) {
      Token token(type, text, position_);
      ReadChar();
      return token;
    };

    switch (char_) {
      case u'{':
        return single(TokenType::OpenBrace, "{");
      case u'}':
        return single(TokenType::CloseBrace, "}");
      case u'[':
        return single(TokenType::OpenBracket, "[");
      case u']':
        return single(TokenType::CloseBracket, "]");
      case u'(':
        return single(TokenType::OpenParenthesis, "(");
      case u')':
        return single(TokenType::CloseParenthesis, ")");
      case u',':
        return single(TokenType::Comma, ",");
      case u':':
        return single(TokenType::Colon, ":");
      case u';':
        return single(TokenType::SemiColon, ";");
      case u'@':
        return single(TokenType::At, "@");
      case u'#':
        return single(TokenType::Hashtag, "#");
      case u'~':
        return single(TokenType::Til, "~");
      case u'.':
        return single(TokenType::Period, ".");
      case u'&':
        return single(TokenType::Ampersand, "&");
      case u'*':
        return single(TokenType::Asterisk, "*");
      case u'+':
        return single(TokenType::Plus, "+");
      case u'/':
        return single(TokenType::Slash, "/");
      case u'\\':
        return single(TokenType::Backslash, "\\");
      case u'%':
        return single(TokenType::Percent, "%");
      case u'=':
        return single(TokenType::Equals, "=");
      // Reached only when the caller keeps white space, since EatWhitespace would have consumed
      // it. The whole run becomes one token.
      case u'\t':
      case u'\n':
      case u'\r':
      case u' ': {
        std::u16string text;
        while (!eof_ && IsWhiteSpace(char_)) {
          Append(text, char_);
          ReadChar();
        }
        return Token(TokenType::Whitespace, ToUtf8(text), position_);
      }
      case u'!': {
        ReadChar();
        if (char_ == u'=') {
          Token token(TokenType::NotEquals, "!=", position_);
          ReadChar();
          return token;
        }
        return Token(TokenType::Exclamation, "!", position_);
      }
      case u'"':
      case u'\'': {
        // The opening quote is still the held unit here and tells ReadString which quote closes
        // the text. Either kind gives a String token without its quotes.
        std::u16string text = ReadString(char_);
        return Token(TokenType::String, ToUtf8(text), position_);
      }
      case u'$': {
        ReadChar();
        // "$name" becomes one Word with the sign kept, while "$1" gives Dollar and then Int,
        // because a digit cannot start a word.
        if (IsWordChar(char_, true)) {
          std::string word(1, '$');
          word += ToUtf8(ReadWord());
          return Token(TokenType::Word, std::move(word), position_);
        }
        return Token(TokenType::Dollar, "$", position_);
      }
      case u'-': {
        ReadChar();
        // Two dashes start a comment up to the end of the line, and the loop then looks for a real
        // token. A single dash is its own token, so "-5" gives Minus and Int.
        if (char_ == u'-') {
          ReadLine();
          continue;
        }
        return Token(TokenType::Minus, "-", position_);
      }
      case u'<':
      case u'>': {
        // Remembered before ReadChar overwrites char_, as the sign is needed afterwards to choose
        // the token.
        bool less = char_ == u'<';
        ReadChar();
        if (char_ == u'=') {
          Token token(less ? TokenType::LessOrEquals : TokenType::GreaterOrEquals,
                      less ? "<=" : ">=", position_);
          ReadChar();
          return token;
        }
        return Token(less ? TokenType::Less : TokenType::Greater, less ? "<" : ">", position_);
      }
      default:
        break;
    }

    // A number must start with an ASCII digit, though ReadNumber accepts other Unicode decimal
    // digits after it.
    if (char_ >= u'0' && char_ <= u'9') {
      bool is_double = false;
      std::u16string number = ReadNumber(is_double);
      return Token(is_double ? TokenType::Double : TokenType::Int, ToUtf8(number), position_);
    }
    if (IsWordChar(char_, true)) {
      std::u16string word = ReadWord();
      return Token(TokenType::Word, ToUtf8(word), position_);
    }
    // Consumes one unit even when nothing fits, so that each call moves forward and a caller
    // reading until Eof comes to an end.
    std::u16string unknown(1, char_);
    ReadChar();
    return Token(TokenType::Unknown, ToUtf8(unknown), position_);
  }
}

std::u16string Tokenizer::ReadWord() {
  std::u16string word;
  Append(word, char_);
  ReadChar();
  while (!eof_ && IsWordChar(char_, false)) {
    Append(word, char_);
    ReadChar();
  }
  return word;
}

// Gathers the text of a number without converting it. A point and an exponent letter are each
// taken at most once, and either makes it a Double. A sign is taken only after an exponent letter:
// "1.5e-3" is one token, while "1-2" stops at the dash. In "1.2.3" the second point ends the
// number, leaving "1.2", Period and "3".
std::u16string Tokenizer::ReadNumber(bool& is_double) {
  bool point_allowed = true;
  bool exponent_allowed = true;
  bool sign_allowed = false;
  std::u16string text;
  Append(text, char_);
  for (;;) {
    ReadChar();
    if (eof_)
      break;
    char16_t c = char_;
    bool digit = (c >= u'0' && c <= u'9') || (c >= 0x80 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER);
    if (digit) {
      Append(text, c);
      continue;
    }
    if (c == u'.') {
      if (!point_allowed)
        break;
      is_double = true;
      point_allowed = false;
    } else if (c == u'e' || c == u'E') {
      if (!exponent_allowed)
        break;
      is_double = true;
      exponent_allowed = false;
      sign_allowed = true;
    } else if (c == u'+' || c == u'-') {
      if (!sign_allowed)
        break;
      sign_allowed = false;
    } else {
      break;
    }
    Append(text, c);
  }
  return text;
}

// Decodes escapes while reading, so the result is the string's content and not its source text.
// Without a closing quote the string runs to the end of the source, and what was gathered is
// returned.
std::u16string Tokenizer::ReadString(char16_t quote) {
  std::u16string text;
  for (;;) {
    // Reading comes first in the loop, which steps over the opening quote on the first turn.
    ReadChar();
    if (eof_ || char_ == quote)
      break;
    if (char_ != u'\\') {
      Append(text, char_);
      continue;
    }
    ReadChar();
    // Tested before the other escapes, so the quote that opened the string can appear inside it
    // without ending it.
    if (char_ == quote) {
      Append(text, quote);
      continue;
    }
    switch (char_) {
      case u'/':
        Append(text, u'/');
        break;
      case u'\\':
        Append(text, u'\\');
        break;
      case u'b':
        Append(text, u'\b');
        break;
      case u'f':
        Append(text, u'\f');
        break;
      case u'n':
        Append(text, u'\n');
        break;
      case u'r':
        Append(text, u'\r');
        break;
      case u't':
        Append(text, u'\t');
        break;
      case u'u': {
        // ParseUnicode: four characters, each a hexadecimal digit or worth 0.
        int value = 0;
        // The digits are weighted from the highest down: 0041 gives 4 * 16 + 1 = 65, the letter A.
        for (int multiplier : {4096, 256, 16, 1}) {
          char16_t h = ReadChar();
          int digit = 0;
          if (h >= u'0' && h <= u'9') {
            digit = h - u'0';
          } else if (h >= u'A' && h <= u'F') {
            digit = h - u'A' + 10;
          } else if (h >= u'a' && h <= u'f') {
            digit = h - u'a' + 10;
          }
          value += multiplier * digit;
        }
        Append(text, static_cast<char16_t>(value));
        break;
      }
      default:
        break;  // any other escaped character gives nothing
    }
  }
  ReadChar();  // past the closing quote
  return text;
}

// Consumes the line feed as well. A carriage return alone does not end the line, and at the end of
// the source char_ is 0, so the second test does nothing.
void Tokenizer::ReadLine() {
  while (!eof_ && char_ != u'\n')
    ReadChar();
  if (char_ == u'\n')
    ReadChar();
}

// After the first token of "a+b" this gives "a (Word) [ahead: ] - position: 2", the position being
// that of the held "+".
std::string Tokenizer::ToString() const {
  return current_.ToString() + " [ahead: " + (ahead_ ? ahead_->ToString() : std::string()) +
         "] - position: " + std::to_string(position_);
}

}  // namespace docdb
