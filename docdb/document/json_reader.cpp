/*
 * Turns JSON tokens into BsonValues by recursive descent. Deserialize and NextArrayItem read the
 * first token of a value and hand it to ReadValue, which converts scalars itself and passes braces
 * and brackets to ReadObject and ReadArray; these call ReadValue again for their contents. They
 * all advance the one tokenizer, so a method must stop exactly after its own value. NextArrayItem
 * also keeps its progress in array_state_ between calls.
 */
#include "docdb/document/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "docdb/document/base64.h"
#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// The whole text must be consumed, so 1.5x fails. std::from_chars ignores the locale and reports
// 1e400 as out of range, which is not an error here.
double ParseDouble(const std::string& text) {
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ptr != text.data() + text.size() ||
      (res.ec != std::errc() && res.ec != std::errc::result_out_of_range)) {
    throw FormatException("The input string '" + text + "' was not in a correct format.");
  }
  if (res.ec == std::errc::result_out_of_range) {
    // Too large gives an infinity, too small zero (the sign is applied by the caller).
    size_t e = text.find_first_of("eE");
    bool tiny = e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-';
    return tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return value;
}

// Takes the narrowest kind that fits: 2147483647 becomes an Int32, 2147483648 an Int64, and
// 9223372036854775808 overflows. Both attempts must consume the whole text.
BsonValue ParseInteger(const std::string& text) {
  int32_t i32;
  auto r32 = std::from_chars(text.data(), text.data() + text.size(), i32);
  if (r32.ec == std::errc() && r32.ptr == text.data() + text.size())
    return i32;
  int64_t i64;
  auto r64 = std::from_chars(text.data(), text.data() + text.size(), i64);
  if (r64.ec == std::errc() && r64.ptr == text.data() + text.size())
    return i64;
  if (r64.ec == std::errc::result_out_of_range) {
    throw OverflowException("Value was either too large or too small for an Int64.");
  }
  throw FormatException("The input string '" + text + "' was not in a correct format.");
}

// Reads the text of a $numberLong member, allowing ASCII whitespace around the number.
int64_t ParseInt64Text(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  // std::from_chars accepts a minus sign but no plus, so the plus is dropped first.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  int64_t value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    throw OverflowException("Value was either too large or too small for an Int64.");
  }
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty()) {
    throw FormatException("The input string '" + std::string(text) +
                          "' was not in a correct format.");
  }
  return value;
}

}  // namespace

// own_tokenizer_ must stay declared before tokenizer_: members are initialized in declaration
// order, and the reference binds to the object just created.
JsonReader::JsonReader(std::string text)
    : own_tokenizer_(std::make_unique<Tokenizer>(std::move(text))), tokenizer_(*own_tokenizer_) {}

JsonReader::JsonReader(Tokenizer& tokenizer) : tokenizer_(tokenizer) {}

// Defined here, where Tokenizer is a complete type, because unique_ptr needs that to delete it.
JsonReader::~JsonReader() = default;

BsonValue JsonReader::Deserialize() {
  Token token = tokenizer_.ReadToken();
  if (token.Type == TokenType::Eof)
    return BsonValue::Null;
  return ReadValue(token, 0);
}

std::optional<BsonValue> JsonReader::NextArrayItem() {
  if (array_state_ == ArrayState::Done)
    return std::nullopt;
  if (array_state_ == ArrayState::NotStarted) {
    Token first = tokenizer_.ReadToken();
    if (first.Type == TokenType::Eof) {
      array_state_ = ArrayState::Done;
      return std::nullopt;
    }
    if (first.Type != TokenType::OpenBracket)
      throw ZoltException::UnexpectedToken(&first);
    array_state_ = ArrayState::Reading;
  }
  Token token = tokenizer_.ReadToken();
  // The comma is optional, so [1 2] reads like [1, 2], and a comma just before the closing bracket
  // is accepted.
  if (token.Type == TokenType::Comma)
    token = tokenizer_.ReadToken();
  if (token.Type == TokenType::CloseBracket) {
    array_state_ = ArrayState::Done;
    return std::nullopt;
  }
  // Depth 1 counts the enclosing array, so items meet the same nesting limit as when Deserialize
  // reads the whole array.
  return ReadValue(token, 1);
}

BsonValue JsonReader::ReadValue(const Token& token, int depth) {
  switch (token.Type) {
    case TokenType::OpenBrace:
      return ReadObject(token, depth + 1);
    case TokenType::OpenBracket:
      return ReadArray(token, depth + 1);
    case TokenType::Minus: {
      Token number = tokenizer_.ReadToken(false);
      if (number.Type == TokenType::Double)
        return -ParseDouble(number.Value);
      // The minus is joined to the digits before parsing, because -2147483648 fits an Int32 while
      // 2147483648 alone does not.
      if (number.Type == TokenType::Int)
        return ParseInteger("-" + number.Value);
      throw ZoltException::UnexpectedToken(&number);
    }
    case TokenType::Double:
      return ParseDouble(token.Value);
    case TokenType::Int:
      return ParseInteger(token.Value);
    case TokenType::String:
      return BsonValue(token.Value);
    case TokenType::Word: {
      // Lowering the case first lets NULL and True read like null and true.
      std::string word = Utf8::ToLower(token.Value);
      if (word == "null")
        return BsonValue::Null;
      if (word == "true")
        return true;
      if (word == "false")
        return false;
      throw ZoltException::UnexpectedToken(&token);
    }
    default:
      throw ZoltException::UnexpectedToken(&token);
  }
}

BsonValue JsonReader::ReadObject(const Token& open, int depth) {
  if (depth > kMaxNesting) {
    throw ZoltException::UnexpectedToken(
        "JSON text is nested deeper than " + std::to_string(kMaxNesting) + " levels", &open);
  }
  BsonDocument document;
  Token token = tokenizer_.ReadToken();
  while (token.Type != TokenType::CloseBrace) {
    // The end of the text is neither a name nor a brace, so an unclosed object fails here and the
    // loop cannot run on.
    if (token.Type != TokenType::String && token.Type != TokenType::Word) {
      throw ZoltException::UnexpectedToken(&token);
    }
    std::string name = token.Value;
    Token colon = tokenizer_.ReadToken();
    if (colon.Type != TokenType::Colon)
      throw ZoltException::UnexpectedToken(&colon);
    Token value_token = tokenizer_.ReadToken();
    // Only the first member can mark an extended value, and the closing brace must then follow.
    // The value token is already read, so an unknown $ name falls through and is stored as an
    // ordinary member.
    if (!name.empty() && name[0] == '$' && document.Count() == 0) {
      auto extended = ReadExtendedDataType(name, value_token.Value);
      if (extended) {
        Token close = tokenizer_.ReadToken();
        if (close.Type != TokenType::CloseBrace)
          throw ZoltException::UnexpectedToken(&close);
        return *extended;
      }
    }
    document.Set(name, ReadValue(value_token, depth));
    token = tokenizer_.ReadToken();
    if (token.Type == TokenType::Comma)
      token = tokenizer_.ReadToken();
  }
  return document;
}

BsonValue JsonReader::ReadArray(const Token& open, int depth) {
  if (depth > kMaxNesting) {
    throw ZoltException::UnexpectedToken(
        "JSON text is nested deeper than " + std::to_string(kMaxNesting) + " levels", &open);
  }
  BsonArray array;
  Token token = tokenizer_.ReadToken();
  while (token.Type != TokenType::CloseBracket) {
    // ReadValue rejects the end-of-text token, which is what stops an unclosed array.
    array.Add(ReadValue(token, depth));
    token = tokenizer_.ReadToken();
    if (token.Type == TokenType::Comma)
      token = tokenizer_.ReadToken();
  }
  return array;
}

std::optional<BsonValue> JsonReader::ReadExtendedDataType(const std::string& name,
                                                          const std::string& text) {
  if (name == "$oid")
    return BsonValue(ObjectId::FromHex(text));
  if (name == "$date") {
    DateTime parsed = DateTime::ParseIso(text);
    // A time without a zone is taken as UTC, the form JsonWriter emits, before the change to local
    // time.
    if (parsed.Kind() == DateTimeKind::Unspecified)
      parsed = parsed.SpecifyKind(DateTimeKind::Utc);
    return BsonValue(parsed.ToLocalTime());
  }
  if (name == "$guid")
    return BsonValue(Guid::Parse(text));
  if (name == "$binary")
    return BsonValue(Base64::Decode(text));
  // The name alone decides for the two bounds; their text is ignored.
  if (name == "$minValue")
    return BsonValue::MinValue;
  if (name == "$maxValue")
    return BsonValue::MaxValue;
  if (name == "$numberLong")
    return BsonValue(ParseInt64Text(text));
  if (name == "$numberDecimal")
    return BsonValue(Decimal::Parse(text));
  return std::nullopt;
}

}  // namespace docdb
