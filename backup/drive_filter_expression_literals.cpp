// The literals of the parser: texts, exact numbers with the MB unit, Booleans, null and
// DateTime(...) readings, and the check of a literal's kind against its property.
#include <chrono>
#include <optional>
#include <vector>

#include "backup/drive_filter_expression_parser.h"
#include "backup/drive_filter_expression_text.h"

namespace backup {
namespace {

// The unit is 1024 * 1024, so 2 MB equals 2097152.
constexpr uint32_t kBytesPerMegabyte = 1048576;
constexpr int64_t kLiteralTicksPerMillisecond = 10'000;
// 719,162 days of 864,000,000,000 ticks each.
constexpr int64_t kLiteralTicksTo1970 = 621'355'968'000'000'000;  // from 0001-01-01

// ASCII digits only, as the number reader takes them; none for anything else.
std::optional<std::string> LiteralAsciiText(std::u16string_view text) {
  std::string ascii;
  for (const char16_t c : text) {
    if (c > 0x7F)
      return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  return ascii;
}

// A plain unsigned integer that fits in 32 signed bits.
std::optional<int32_t> LiteralInt32(std::u16string_view text) {
  if (text.empty())
    return std::nullopt;
  int64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9')
      return std::nullopt;
    value = value * 10 + (c - u'0');
    // Checked after each digit, so however long the text is, the 64-bit value cannot overflow.
    if (value > INT32_MAX)
      return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

// On success Current is the token after the literal. Current.Text has to be read before Consume,
// which moves on to the next token.
DriveFilterExpression::FilterValue DriveFilterExpression::Parser::ParseLiteral() {
  switch (Current.Type) {
    case TokenType::String: {
      FilterValue value = FilterValue::FromString(drive_filter_text::ToUtf8(Current.Text));
      Consume();
      return value;
    }
    case TokenType::Number:
      return ParseNumberLiteral();
    case TokenType::True:
    case TokenType::False: {
      const bool value = Current.Type == TokenType::True;
      Consume();
      return FilterValue::FromBoolean(value);
    }
    case TokenType::Null:
      Consume();
      return FilterValue::Null();
    case TokenType::Identifier:
      if (drive_filter_text::EqualsUpper(Current.Text, "DATETIME"))
        return ParseDateTimeLiteral();
      break;
    default:
      break;
  }
  Fail("Expected a string, number, Boolean, null, or DateTime literal.");
}

DriveFilterExpression::FilterValue DriveFilterExpression::Parser::ParseNumberLiteral() {
  // Text and position are saved before Consume, because an overflow shows only at the unit, while
  // the error must still point at the number.
  const std::string written = drive_filter_text::ToUtf8(Current.Text);
  const std::size_t position = Current.Position;
  const auto ascii = LiteralAsciiText(Current.Text);
  std::optional<DriveFilterDecimal> number;
  if (ascii)
    number = DriveFilterDecimal::Parse(*ascii);
  if (!number)
    Fail("Invalid numeric literal '" + written + "'.");
  Consume();
  // The unit is a token of its own. Any other identifier after the number is left as the current
  // token for the caller.
  if (Current.Type == TokenType::Identifier && drive_filter_text::EqualsUpper(Current.Text, "MB")) {
    // A product beyond the largest number is refused like a number that large.
    number = number->MultiplyBy(kBytesPerMegabyte);
    if (!number)
      FailAt("Invalid numeric literal '" + written + drive_filter_text::ToUtf8(Current.Text) + "'.",
             position);
    Consume();
  }
  return FilterValue::FromNumber(*number);
}

DriveFilterExpression::FilterValue DriveFilterExpression::Parser::ParseDateTimeLiteral() {
  Consume();
  Require(TokenType::LeftParen, "Expected '(' after DateTime.");
  Consume();
  std::vector<int32_t> arguments;
  // Each pass takes one integer and then a comma or the closing parenthesis, so an empty list and
  // a trailing comma both fail as a missing integer.
  while (true) {
    const auto argument =
        Current.Type == TokenType::Number ? LiteralInt32(Current.Text) : std::nullopt;
    if (!argument)
      Fail("DateTime arguments must be integers.");
    arguments.push_back(*argument);
    Consume();
    if (Current.Type == TokenType::Comma) {
      Consume();
      continue;
    }
    Require(TokenType::RightParen, "Expected ')' after DateTime arguments.");
    Consume();
    break;
  }
  // The count must be checked before the resize, which would silently pad a list of two or cut a
  // list of eight to seven.
  if (arguments.size() < 3 || arguments.size() > 7)
    Fail("DateTime requires between 3 and 7 integer arguments.");
  // Parts left out become zero, so DateTime(2024, 5, 1) means midnight of that day.
  arguments.resize(7, 0);
  const int32_t year = arguments[0], month = arguments[1], day = arguments[2];
  const int32_t hour = arguments[3], minute = arguments[4], second = arguments[5];
  const int32_t millisecond = arguments[6];
  const bool in_ranges =
      year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
  const std::chrono::year_month_day date{
      std::chrono::year{in_ranges ? year : 1},
      std::chrono::month{static_cast<unsigned>(in_ranges ? month : 1)},
      std::chrono::day{static_cast<unsigned>(in_ranges ? day : 1)}};
  // ok() catches days that pass the ranges but do not exist, such as 29 February 2023.
  if (!in_ranges || !date.ok())
    Fail(
        "Invalid DateTime literal: Year, Month, and Day parameters describe an un-representable "
        "DateTime.");
  // No lower bounds are needed, since LiteralInt32 accepts no sign. A leap second written as 60 is
  // refused.
  if (hour > 23 || minute > 59 || second > 59)
    Fail(
        "Invalid DateTime literal: Hour, Minute, and Second parameters describe an "
        "un-representable DateTime.");
  if (millisecond > 999)
    Fail(
        "Invalid DateTime literal: Valid values are between 0 and 999, inclusive. (Parameter "
        "'millisecond')");
  using std::chrono::hours, std::chrono::minutes, std::chrono::seconds;
  const auto since_1970 = std::chrono::sys_days{date}.time_since_epoch() + hours{hour} +
                          minutes{minute} + seconds{second};
  // The count from 1970 is negative for earlier dates, and the offset moves the origin to
  // 0001-01-01, so the result is never negative. DateTime(1970, 1, 1, 0, 0, 1) gives
  // 621,355,968,010,000,000. No time zone is applied: the numbers stay a wall-clock reading.
  const int64_t ticks = std::chrono::duration_cast<std::chrono::milliseconds>(since_1970).count() *
                            kLiteralTicksPerMillisecond +
                        millisecond * kLiteralTicksPerMillisecond + kLiteralTicksTo1970;
  return FilterValue::FromDateTime(ticks);
}

// Null fits every property, since comparing with it tests for absence. Other literals must have
// the property's kind, because ComparisonNode answers false when kinds differ, and a mistyped rule
// would compile yet quietly fail to match files that have the property.
void DriveFilterExpression::Parser::CheckKind(Property property, const FilterValue& literal) const {
  if (literal.Type == ValueKind::Null)
    return;
  const ValueKind kind = GetPropertyKind(property);
  if (literal.Type != kind) {
    Fail("Property " + PropertyName(property) + " requires a " + ValueKindName(kind) + " value.");
  }
}

}  // namespace backup
