// The conversion, negation and complement steps of the compiled nodes, and the general value
// conversion behind them: numbers convert between kinds with a range check (halves to even from
// floating kinds), texts are read and written by the invariant rules, BSON values convert through
// the value they hold.
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/invariant_date.h"
#include "docdb/document/invariant_number.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

namespace {

using K = InterpreterKind;
using Wide = __int128;

[[noreturn]] void ThrowCast(const InterpreterValue& value, K to) {
  throw InvalidCastException("Invalid cast from '" + value.TypeName() + "' to '" +
                             InterpreterKindName(to) + "'.");
}

[[noreturn]] void ThrowOverflow(K to) {
  throw OverflowException(std::string("Value was either too large or too small for ") +
                          InterpreterKindName(to) + ".");
}

[[noreturn]] void ThrowFormat() {
  throw FormatException("Input string was not in a correct format.");
}

// Relies on the enumerators from Byte to UInt64 standing together in InterpreterKind: a kind
// declared between them would count as an integer here.
bool IsIntegerKind(K kind) {
  return kind >= K::Byte && kind <= K::UInt64;
}

// Widens to 128 bits so that the full ranges of Int64 and UInt64 fit one signed type. An
// enumeration member counts as its number, while Char and Boolean give nullopt; callers that must
// refuse enumerations test the kind themselves.
std::optional<Wide> IntegerOf(const InterpreterValue& value) {
  switch (value.Kind()) {
    case K::Byte:
      return value.As<uint8_t>();
    case K::SByte:
      return value.As<int8_t>();
    case K::Int16:
      return value.As<int16_t>();
    case K::UInt16:
      return value.As<uint16_t>();
    case K::Int32:
      return value.As<int32_t>();
    case K::UInt32:
      return value.As<uint32_t>();
    case K::Int64:
      return value.As<int64_t>();
    case K::UInt64:
      return value.As<uint64_t>();
    case K::Enum:
      return value.As<EnumValue>().number;
    default:
      return std::nullopt;
  }
}

// Compares in 128 bits before narrowing, so a value that does not fit throws instead of wrapping:
// 300 as uint8_t exceeds 255 and overflows, and -1 as uint32_t is below 0 and overflows too.
template <class T>
InterpreterValue Checked(Wide number, K to) {
  if (number < static_cast<Wide>(std::numeric_limits<T>::min()) ||
      number > static_cast<Wide>(std::numeric_limits<T>::max())) {
    ThrowOverflow(to);
  }
  return InterpreterValue(static_cast<T>(number));
}

// Chooses the limits by the target kind. The callers in these conversions pass an integer kind or
// Char, so the absent value of the default case is not a result they expect.
InterpreterValue IntegerAs(Wide number, K to) {
  switch (to) {
    case K::Byte:
      return Checked<uint8_t>(number, to);
    case K::SByte:
      return Checked<int8_t>(number, to);
    case K::Int16:
      return Checked<int16_t>(number, to);
    case K::UInt16:
      return Checked<uint16_t>(number, to);
    case K::Int32:
      return Checked<int32_t>(number, to);
    case K::UInt32:
      return Checked<uint32_t>(number, to);
    case K::Int64:
      return Checked<int64_t>(number, to);
    case K::UInt64:
      return Checked<uint64_t>(number, to);
    case K::Char:
      return Checked<char16_t>(number, to);
    default:
      return InterpreterValue();
  }
}

// Halves to even; NaN and values beyond any 64-bit range overflow.
Wide RoundedOf(double value, K to) {
  // nearbyint follows the current rounding mode, by default to nearest with halves to even: 2.5
  // gives 2 and 3.5 gives 4.
  double rounded = std::nearbyint(value);
  // Written as a negated range test because NaN fails both comparisons and so takes the throw. The
  // bound lies just above 2^64 (about 1.845e19): it keeps the cast below defined, and the exact
  // limits of the target are left to Checked.
  if (!(rounded > -1.9e19 && rounded < 1.9e19))
    ThrowOverflow(to);
  return static_cast<Wide>(rounded);
}

// Halves to even on the whole 96-bit magnitude, so every decimal that rounds into a 64-bit range
// converts; the caller checks the range.
Wide RoundedOf(const Decimal& value) {
  // Joins the three parts into one integer, with High from bit 64 and Mid from bit 32. The scale
  // then tells how many decimal digits of it are a fraction.
  Wide magnitude = (static_cast<Wide>(value.High()) << 64) |
                   (static_cast<Wide>(value.Mid()) << 32) | value.Low();
  Wide divisor = 1;
  for (int i = 0; i < value.Scale(); ++i)
    divisor *= 10;
  Wide quotient = magnitude / divisor;
  // The remainder is taken first and then doubled, so comparing it with the divisor tells below,
  // at or above one half without leaving integers.
  Wide twice_rest = magnitude % divisor * 2;
  // 2.5 is 25 with scale 1: quotient 2, doubled rest 10, equal to the divisor, and 2 is even, so
  // it stays 2. 3.5 gives the odd quotient 3 and goes up to 4. 2.51 has a doubled rest of 102
  // against 100 and becomes 3.
  if (twice_rest > divisor || (twice_rest == divisor && quotient % 2 != 0))
    ++quotient;
  // The sign returns only after rounding, so negative values mirror positive ones: -2.5 gives -2
  // and -3.5 gives -4.
  return value.IsNegative() ? -quotient : quotient;
}

std::optional<double> FloatingOf(const InterpreterValue& value) {
  // IntegerOf also reads enumeration members, so they are excluded here and end in the default
  // case as not numeric. A 64-bit integer beyond 2^53 may lose its last digits in the double.
  if (auto integer = IntegerOf(value); integer && value.Kind() != K::Enum)
    return static_cast<double>(*integer);
  switch (value.Kind()) {
    case K::Single:
      return value.As<float>();
    case K::Double:
      return value.As<double>();
    case K::Decimal:
      return value.As<Decimal>().ToDouble();
    case K::Boolean:
      return value.As<bool>() ? 1.0 : 0.0;
    default:
      return std::nullopt;
  }
}

std::string FloatText(float value) {
  char buffer[64];
  // Without a format argument to_chars writes the shortest text that reads back as the same float,
  // so 0.1f gives 0.1; going through double would bring out more digits.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  for (char& c : text) {
    // The exponent sign is written in capitals: 1e+20 becomes 1E+20.
    if (c == 'e')
      c = 'E';
  }
  return text == "inf" ? "∞" : text == "-inf" ? "-∞" : text == "nan" ? "NaN" : text;
}

std::optional<std::string> TextOf(const InterpreterValue& value) {
  // Covers enumeration members as well, which are therefore written as their number and not by
  // name.
  if (auto integer = IntegerOf(value)) {
    int64_t low = static_cast<int64_t>(*integer);
    // UInt64 is printed from its own type because low turns negative above the Int64 range:
    // 18446744073709551615 would print as -1.
    return value.Kind() == K::UInt64 ? std::to_string(value.As<uint64_t>()) : std::to_string(low);
  }
  switch (value.Kind()) {
    case K::Text:
      return value.As<std::string>();
    case K::Boolean:
      return value.As<bool>() ? "True" : "False";
    case K::Single:
      return FloatText(value.As<float>());
    case K::Double:
      return InvariantNumber::FormatDouble(value.As<double>(), "R");
    case K::Decimal:
      return value.As<Decimal>().ToString();
    case K::Char: {
      std::string out;
      // A UTF-16 unit that cannot stand alone may be held in pending rather than written. No
      // second unit follows a single character, so whatever is held is appended here; otherwise
      // the text would come out empty.
      char16_t pending = 0;
      Utf8::AppendUtf16(out, value.As<char16_t>(), pending);
      if (pending != 0)
        Utf8::Append(out, pending);
      return out;
    }
    case K::DateTime:
      return InvariantDate::Format(value.As<DateTime>(), "G");
    case K::DateTimeOffset: {
      const auto& offset = value.As<DateTimeOffset>();
      // The sign is taken off before dividing: an offset of -30 minutes has -30 / 60 == 0, which
      // would lose it. With the sign apart, -90 gives 90, then 1 and 30, and the zone reads
      // -01:30.
      int minutes = offset.offset_minutes < 0 ? -offset.offset_minutes : offset.offset_minutes;
      std::string zone = std::string(offset.offset_minutes < 0 ? "-" : "+") +
                         (minutes / 60 < 10 ? "0" : "") + std::to_string(minutes / 60) + ":" +
                         (minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60);
      return InvariantDate::Format(offset.clock, "G") + " " + zone;
    }
    case K::TimeSpan:
      return ZoltException::FormatTimeSpanTicks(value.As<TimeSpan>().ticks);
    case K::Guid:
      return value.As<Guid>().ToString();
    case K::ObjectId:
      return value.As<ObjectId>().ToString();
    default:
      return std::nullopt;
  }
}

// The value a BSON value holds, as an interpreter value (absent for Null); nullopt for the kinds
// that hold no single platform value (binary, documents, arrays, MinValue, MaxValue).
std::optional<InterpreterValue> Unwrapped(const BsonValue& value) {
  switch (value.Type()) {
    case BsonType::Null:
      return InterpreterValue();
    case BsonType::Int32:
      return InterpreterValue(value.AsInt32());
    case BsonType::Int64:
      return InterpreterValue(value.AsInt64());
    case BsonType::Double:
      return InterpreterValue(value.AsDouble());
    case BsonType::Decimal:
      return InterpreterValue(value.AsDecimal());
    case BsonType::String:
      return InterpreterValue(value.AsString());
    case BsonType::Boolean:
      return InterpreterValue(value.AsBoolean());
    case BsonType::DateTime:
      return InterpreterValue(value.AsDateTime());
    case BsonType::Guid:
      return InterpreterValue(value.AsGuid());
    case BsonType::ObjectId:
      return InterpreterValue(value.AsObjectId());
    default:
      return std::nullopt;
  }
}

// As the object mapper stores platform values: small integers as Int32, unsigned 32-bit as Int64,
// unsigned 64-bit as the same 64 bits, floats as Double, a character as a one-character text,
// enumeration members as Int32.
std::optional<BsonValue> BsonOf(const InterpreterValue& value) {
  // A value that is BSON already goes back as it is, and must be caught here, since the switch
  // below lists platform kinds only.
  if (const BsonValue* bson = value.AsBsonValue())
    return *bson;
  switch (value.Kind()) {
    case K::Byte:
    case K::SByte:
    case K::Int16:
    case K::UInt16:
    case K::Int32:
      // IntegerOf has a value for every kind listed in this and the next group, so the result is
      // read without a test.
      return BsonValue(static_cast<int32_t>(*IntegerOf(value)));
    case K::UInt32:
    case K::Int64:
    case K::UInt64:
      // For UInt64 the bits are kept and not the number: 18446744073709551615 is stored as -1.
      return BsonValue(static_cast<int64_t>(*IntegerOf(value)));
    case K::Enum:
      return BsonValue(static_cast<int32_t>(value.As<EnumValue>().number));
    case K::Single:
      // Widening is exact, so the digits of the float's real value show up: 0.1f is stored as
      // about 0.10000000149.
      return BsonValue(static_cast<double>(value.As<float>()));
    case K::Double:
      return BsonValue(value.As<double>());
    case K::Decimal:
      return BsonValue(value.As<Decimal>());
    case K::Boolean:
      return BsonValue(value.As<bool>());
    case K::Text:
    case K::Char:
      return BsonValue(*TextOf(value));
    case K::DateTime:
      return BsonValue(value.As<DateTime>());
    case K::Guid:
      return BsonValue(value.As<Guid>());
    case K::ObjectId:
      return BsonValue(value.As<ObjectId>());
    // Among the kinds that end here are DateTimeOffset and TimeSpan, which have a text form in
    // TextOf but no BSON form; Convert reports them as an invalid cast.
    default:
      return std::nullopt;
  }
}

// Blanks, at most one sign, one digit or more, blanks: a well-formed integer text.
bool IsSignedDigits(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return false;
  // A non-blank character was found above, so the search from the end succeeds too and the length
  // is at least 1.
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  if (text.front() == '+' || text.front() == '-')
    text.remove_prefix(1);
  // The emptiness test refuses a lone sign: "-" has nothing left after the prefix is removed,
  // while " -12 " leaves "12" and passes.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

InterpreterValue FromText(const std::string& text, K to) {
  constexpr auto kIntegerStyle = NumberStyles::Integer;
  if (IsIntegerKind(to)) {
    // Integer texts are read as a decimal first and range-checked afterwards by IntegerAs. "300"
    // for Byte is thus reported as an overflow, not as a malformed text.
    Decimal number;
    if (!InvariantNumber::TryParseDecimal(text, kIntegerStyle, number)) {
      // Digits beyond the decimal range still read as a number: too large, not malformed.
      if (IsSignedDigits(text))
        ThrowOverflow(to);
      ThrowFormat();
    }
    return IntegerAs(RoundedOf(number), to);
  }
  switch (to) {
    case K::Boolean: {
      size_t first = text.find_first_not_of(" \t\r\n");
      size_t last = text.find_last_not_of(" \t\r\n");
      // A text of blanks only has no first character, and substr at npos would throw
      // std::out_of_range. The empty word matches neither name and leads to the FormatException
      // below.
      std::string word = first == std::string::npos ? "" : text.substr(first, last - first + 1);
      std::string upper = Utf8::ToUpper(word);
      // The comparison is made in upper case, so " tRuE " is accepted; numbers such as "1" are
      // not.
      if (upper == "TRUE" || upper == "FALSE")
        return InterpreterValue(upper == "TRUE");
      throw FormatException("String '" + text + "' was not recognized as a valid Boolean.");
    }
    case K::Char: {
      std::u16string units = Utf8::ToUtf16(text);
      // The length counts UTF-16 units, not bytes or code points: an accented letter is one unit
      // and passes, while a character beyond U+FFFF takes two and is refused, as is an empty text.
      if (units.size() != 1)
        throw FormatException("String must be exactly one character long.");
      return InterpreterValue(units[0]);
    }
    case K::Single:
    case K::Double: {
      double number;
      // Single and Double share this parse; for Single the number is narrowed afterwards.
      if (!InvariantNumber::TryParseDouble(text, NumberStyles::Float | NumberStyles::AllowThousands,
                                           number)) {
        ThrowFormat();
      }
      return to == K::Single ? InterpreterValue(static_cast<float>(number))
                             : InterpreterValue(number);
    }
    case K::Decimal: {
      Decimal number;
      if (!InvariantNumber::TryParseDecimal(text, NumberStyles::Number, number))
        ThrowFormat();
      return InterpreterValue(number);
    }
    case K::DateTime: {
      bool has_zone = false;
      auto date = InvariantDate::TryParse(text, has_zone);
      if (!date)
        throw FormatException("String '" + text + "' was not recognized as a valid DateTime.");
      return InterpreterValue(*date);
    }
    case K::Guid:
      // Guid::Parse throws FormatException itself, so no result is tested here.
      return InterpreterValue(Guid::Parse(text));
    case K::ObjectId:
      return InterpreterValue(ObjectId::FromHex(text));
    default:
      return InterpreterValue();  // not reached: the caller handles the other kinds
  }
}

InterpreterValue Convert(const InterpreterValue& value, K to);

// Converts a value that is not BSON to one of the kinds Convert lets through. Text is settled
// first, as target and then as source, so the numeric steps that follow meet no texts. A kind
// equal to the target is expected to have been returned by the caller.
InterpreterValue ConvertPlatform(const InterpreterValue& value, K to) {
  if (to == K::Text) {
    if (auto text = TextOf(value))
      return InterpreterValue(std::move(*text));
    ThrowCast(value, to);
  }
  if (value.Kind() == K::Text) {
    // This list mirrors the cases of FromText. A kind added here without a case there would come
    // back as an absent value instead of an error.
    if (IsIntegerKind(to) || to == K::Boolean || to == K::Char || to == K::Single ||
        to == K::Double || to == K::Decimal || to == K::DateTime || to == K::Guid ||
        to == K::ObjectId) {
      return FromText(value.As<std::string>(), to);
    }
    ThrowCast(value, to);
  }
  auto integer = IntegerOf(value);
  if (IsIntegerKind(to)) {
    // Enumeration members pass as their number for integer targets, whereas Char, Boolean,
    // floating and Decimal targets below refuse them.
    if (integer)
      return IntegerAs(*integer, to);
    switch (value.Kind()) {
      case K::Char:
        return IntegerAs(value.As<char16_t>(), to);
      case K::Boolean:
        return IntegerAs(value.As<bool>() ? 1 : 0, to);
      case K::Single:
        return IntegerAs(RoundedOf(static_cast<double>(value.As<float>()), to), to);
      case K::Double:
        // Two checks work together: 300.0 for Byte passes the wide bound of RoundedOf and is then
        // stopped by IntegerAs, while NaN is stopped in RoundedOf. The float case widens exactly
        // and takes the same way.
        return IntegerAs(RoundedOf(value.As<double>(), to), to);
      case K::Decimal:
        return IntegerAs(RoundedOf(value.As<Decimal>()), to);
      default:
        ThrowCast(value, to);
    }
  }
  switch (to) {
    case K::Char:
      // Only integers become characters, by their UTF-16 code: 65 gives A, and 70000 overflows.
      if (integer && value.Kind() != K::Enum)
        return IntegerAs(*integer, to);
      // ThrowCast does not return, so control cannot run on into the next case; the other cases of
      // this switch rely on that as well.
      ThrowCast(value, to);
    case K::Boolean:
      if (value.Kind() != K::Char && value.Kind() != K::Enum) {
        if (auto number = FloatingOf(value))
          return InterpreterValue(*number != 0);
      }
      ThrowCast(value, to);
    case K::Single:
    case K::Double:
      if (value.Kind() != K::Char && value.Kind() != K::Enum) {
        // A Boolean source gives 1 or 0. Large integers round to the nearest double:
        // 9007199254740993 becomes 9007199254740992.
        if (auto number = FloatingOf(value)) {
          return to == K::Single ? InterpreterValue(static_cast<float>(*number))
                                 : InterpreterValue(*number);
        }
      }
      ThrowCast(value, to);
    case K::Decimal:
      if (integer && value.Kind() != K::Enum) {
        // UInt64 keeps its own constructor because the cast to int64_t would make numbers above
        // 9223372036854775807 negative.
        return value.Kind() == K::UInt64
                   ? InterpreterValue(Decimal(value.As<uint64_t>()))
                   : InterpreterValue(Decimal(static_cast<int64_t>(*integer)));
      }
      if (value.Kind() == K::Boolean)
        return InterpreterValue(Decimal(value.As<bool>() ? 1 : 0));
      if (value.Kind() == K::Single || value.Kind() == K::Double)
        return InterpreterValue(Decimal::FromDouble(*FloatingOf(value)));
      ThrowCast(value, to);
    default:
      // DateTime, Guid and ObjectId arrive here: from another kind they can be made only out of
      // text, which was handled above.
      ThrowCast(value, to);
  }
}

// Works in three stages. BSON targets come first, because a document or array has no platform
// value to unwrap; then targets outside the list are refused; last, a BSON source is replaced by
// the value it holds and converted like a platform value.
InterpreterValue Convert(const InterpreterValue& value, K to) {
  const BsonValue* bson = value.AsBsonValue();
  switch (to) {
    case K::BsonValue:
      if (auto converted = BsonOf(value))
        return InterpreterValue(std::move(*converted));
      ThrowCast(value, to);
    case K::BsonDocument:
      if (bson != nullptr && bson->IsDocument())
        return InterpreterValue(bson->AsDocument());
      ThrowCast(value, to);
    case K::BsonArray:
      if (bson != nullptr && bson->IsArray())
        return InterpreterValue(bson->AsArray());
      ThrowCast(value, to);
    // These kinds leave the switch and share the code after it. A new target kind must be added
    // here, or it is refused by the default case.
    case K::Text:
    case K::Boolean:
    case K::Byte:
    case K::SByte:
    case K::Int16:
    case K::UInt16:
    case K::Int32:
    case K::UInt32:
    case K::Int64:
    case K::UInt64:
    case K::Single:
    case K::Double:
    case K::Decimal:
    case K::Char:
    case K::DateTime:
    case K::Guid:
    case K::ObjectId:
      break;
    default:
      ThrowCast(value, to);
  }
  if (bson == nullptr)
    return ConvertPlatform(value, to);
  // A BSON Int32 of 300 asked for as Byte is unwrapped to the platform Int32 300 and then
  // overflows in ConvertPlatform, just as a plain Int32 would.
  auto held = Unwrapped(*bson);
  if (!held)
    ThrowCast(value, to);
  if (held->IsAbsent()) {
    // Null converts to the kinds that may be absent, and to no number, date or flag.
    if (to == K::Text || to == K::ObjectId)
      return InterpreterValue();
    throw InvalidCastException("Null object cannot be converted to a value type.");
  }
  // The test for an equal kind is needed and not merely a shortcut: ConvertPlatform has no step
  // from DateTime to DateTime or from Guid to Guid and would throw.
  return held->Kind() == to ? std::move(*held) : ConvertPlatform(*held, to);
}

bool IsOfType(const InterpreterValue& value, const InterpreterType& type) {
  switch (type.kind) {
    case K::Object:
      return true;
    case K::Enum:
      // A member of another enumeration does not match, so ConvertValue goes on and makes a member
      // of the wanted type with the same number.
      return value.Kind() == K::Enum && value.As<EnumValue>().type == type.enumeration;
    case K::Array: {
      const auto* array = value.TryAs<std::shared_ptr<const InterpreterArray>>();
      // Element types are compared by name, so two separate descriptions of the same element type
      // still match. An empty array pointer matches nothing.
      return array != nullptr && *array && type.element &&
             (*array)->element.Name() == type.element->Name();
    }
    default:
      return value.Kind() == type.kind;
  }
}

}  // namespace

InterpreterValue BsonExpressionInterpreter::ConvertValue(const InterpreterValue& value,
                                                         const InterpreterType& type,
                                                         const InterpreterOperation* operation) {
  // A given operation replaces the built-in rules altogether; it is called even for an absent
  // value or one that already has the right kind.
  if (operation != nullptr)
    return InvokeMethod(*operation, nullptr, {value});
  // Without an operation an absent value stays absent for every target kind and never reaches
  // Convert.
  if (value.IsAbsent() || IsOfType(value, type))
    return value;
  // An optional kind converts as its underlying kind, which IsOfType already ignored.
  if (type.kind == K::Enum) {
    // Integers and members of other enumerations have a number here; text, Boolean and floating
    // values do not and are refused. Whether the enumeration names the number is not tested.
    auto number = IntegerOf(value);
    if (!number) {
      throw ArgumentException(
          "The value passed in must be an enum base or an underlying type for an enum, such as "
          "an Int32.");
    }
    return InterpreterValue(EnumValue{type.enumeration, static_cast<int64_t>(*number)});
  }
  return Convert(value, type.kind);
}

InterpreterValue BsonExpressionInterpreter::Negate(const InterpreterValue& value,
                                                   const InterpreterOperation* operation) {
  if (operation != nullptr)
    return InvokeMethod(*operation, nullptr, {value});
  switch (value.Kind()) {
    case K::Int32:  // the smallest value stays itself
      // Subtracts as unsigned because negating the smallest signed value is undefined in C++: 0 -
      // 0x80000000 wraps to 0x80000000, which is -2147483648 again.
      return InterpreterValue(
          static_cast<int32_t>(0u - static_cast<uint32_t>(value.As<int32_t>())));
    case K::Int64:
      return InterpreterValue(
          static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(value.As<int64_t>())));
    case K::Single:
      // Flipping the sign bit also works where 0 - x would not: 0 becomes -0, and a NaN keeps its
      // payload.
      return InterpreterValue(
          std::bit_cast<float>(std::bit_cast<uint32_t>(value.As<float>()) ^ 0x8000'0000u));
    case K::Double:
      return InterpreterValue(std::bit_cast<double>(std::bit_cast<uint64_t>(value.As<double>()) ^
                                                    0x8000'0000'0000'0000ull));
    case K::Decimal: {
      const Decimal& d = value.As<Decimal>();
      // Only the sign changes; magnitude and scale are carried over, so 1.50 becomes -1.50 and not
      // -1.5.
      return InterpreterValue(
          Decimal(d.Low(), d.Mid(), d.High(), !d.SignBit(), static_cast<uint8_t>(d.Scale())));
    }
    case K::Int16:
      // The negation is done in 32 bits, where it cannot overflow, and then narrowed: -32768 gives
      // 32768, which wraps back to -32768.
      return InterpreterValue(static_cast<int16_t>(-static_cast<int32_t>(value.As<int16_t>())));
    case K::SByte:
      return InterpreterValue(static_cast<int8_t>(-static_cast<int32_t>(value.As<int8_t>())));
    default:
      // Unsigned kinds, Char and Boolean are among those refused here.
      throw NotSupportedException("Unary negate is not supported for '" + value.TypeName() + "'.");
  }
}

InterpreterValue BsonExpressionInterpreter::Not(const InterpreterValue& value,
                                                const InterpreterOperation* operation) {
  if (operation != nullptr)
    return InvokeMethod(*operation, nullptr, {value});
  // Logical for Boolean and bitwise for the two integer kinds: not 5 is -6. Narrower integers are
  // refused, so they have to be converted before this step.
  switch (value.Kind()) {
    case K::Boolean:
      return InterpreterValue(!value.As<bool>());
    case K::Int32:
      return InterpreterValue(static_cast<int32_t>(~value.As<int32_t>()));
    case K::Int64:
      return InterpreterValue(static_cast<int64_t>(~value.As<int64_t>()));
    default:
      throw NotSupportedException("Unary not is not supported for '" + value.TypeName() + "'.");
  }
}

}  // namespace docdb
