// Constants, conversions, type tests, dates and arithmetic of the expression library.
#include "docdb/document/bson_expression_methods.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <random>

#include "docdb/document/base64.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/date_extensions.h"
#include "docdb/document/guid.h"
#include "docdb/document/invariant_date.h"
#include "docdb/document/invariant_number.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/object_id.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

using M = BsonExpressionMethods;

namespace {

// A culture name is letters, digits, "-" and "_" (at most 85); every culture reads by the
// invariant rules.
void CheckCulture(const std::string& name) {
  // The length is counted in bytes, and a byte outside ASCII matches none of the ranges below, so
  // a name with accented letters is refused. An empty name never enters the loop and passes.
  bool ok = name.size() <= 85;
  for (char c : name) {
    if (!ok)
      break;
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
  }
  if (!ok)
    throw CultureNotFoundException(name);
}

// Text that cannot be parsed becomes Null instead of an error. The Any style is the same one
// ParseDecimal uses, while INT32 and INT64 pass the Integer style.
BsonValue ParseDouble(const std::string& text) {
  double value = 0;
  if (InvariantNumber::TryParseDouble(text, NumberStyles::Any, value))
    return BsonValue(value);
  return BsonValue::Null;
}

BsonValue ParseDecimal(const std::string& text) {
  Decimal value;
  if (InvariantNumber::TryParseDecimal(text, NumberStyles::Any, value))
    return BsonValue(value);
  return BsonValue::Null;
}

// A date text: without a zone local (or, for the UTC forms, UTC) time; the instant of a text with
// a zone, and every UTC form, is held as local time.
BsonValue ParseDate(const std::string& text, bool assume_utc) {
  // TryParse sets this through the reference, so it may be read only after a successful parse.
  bool has_zone = false;
  auto date = InvariantDate::TryParse(text, has_zone);
  if (!date)
    return BsonValue::Null;
  // Tested before assume_utc: a zone written in the text wins, so DATETIME and DATETIME_UTC give
  // the same result for such a text.
  if (has_zone)
    return BsonValue(date->ToLocalTime());
  // SpecifyKind relabels the clock reading as UTC without shifting it; only then does ToLocalTime
  // move it. Converting without the relabelling would start from a time not marked as UTC.
  if (assume_utc)
    return BsonValue(date->SpecifyKind(DateTimeKind::Utc).ToLocalTime());
  return BsonValue(*date);
}

// Shared by the three-part forms of DATETIME and DATETIME_UTC. All three parts must be numbers,
// otherwise the result is Null. The time of day is zero and the kind is attached as given: unlike
// the text path in ParseDate, nothing is shifted to local time here. Ranges of month and day are
// not checked before the DateTime constructor.
BsonValue MakeDate(const BsonValue& year, const BsonValue& month, const BsonValue& day,
                   DateTimeKind kind) {
  if (!year.IsNumber() || !month.IsNumber() || !day.IsNumber())
    return BsonValue::Null;
  return BsonValue(DateTime(year.AsInt32(), month.AsInt32(), day.AsInt32(), 0, 0, 0, 0, kind));
}

// "M" months; otherwise lower-cased: y/year, month, d/day, h/hour, m/minute, s/second.
enum class Interval { None, Year, Month, Day, Hour, Minute, Second };

// Shared by DATEADD and DATEDIFF, so both accept the same unit names. An unknown name gives None,
// which both turn into Null.
Interval ReadInterval(const std::string& text) {
  // Must come before the lower-casing, which would turn "M" into "m" and make it a minute. The
  // full words ignore case: "MONTH" and "Month" both reach the month test below.
  if (text == "M")
    return Interval::Month;
  std::string lower = Utf8::ToLower(text);
  if (lower == "y" || lower == "year")
    return Interval::Year;
  if (lower == "month")
    return Interval::Month;
  if (lower == "d" || lower == "day")
    return Interval::Day;
  if (lower == "h" || lower == "hour")
    return Interval::Hour;
  if (lower == "m" || lower == "minute")
    return Interval::Minute;
  if (lower == "s" || lower == "second")
    return Interval::Second;
  return Interval::None;
}

// Guards RandomGenerator, whose engine changes state with each number and may not be used by two
// threads at once. The function-local static is initialised once, even when the first calls are
// concurrent.
std::mutex& RandomLock() {
  static std::mutex lock;
  return lock;
}

// Call only while holding RandomLock, as Draw does. The engine is seeded once, on first use, and
// then shared by all threads.
std::mt19937& RandomGenerator() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

// Requires min < max_exclusive; the distribution is undefined for an empty range. Both RANDOM
// overloads keep to this.
int32_t Draw(int32_t min, int32_t max_exclusive) {
  std::lock_guard lock(RandomLock());
  // The distribution includes both of its bounds, hence the minus one: Draw(1, 7) gives 1 to 6.
  // The subtraction is done in 64 bits.
  std::uniform_int_distribution<int64_t> distribution(min, static_cast<int64_t>(max_exclusive) - 1);
  return static_cast<int32_t>(distribution(RandomGenerator()));
}

// Boolean.TryParse: "True"/"False" in any case, then again without surrounding white space and
// trailing NUL characters.
std::optional<bool> ParseBoolean(std::string_view text) {
  auto word = [](std::string_view t) -> std::optional<bool> {
    std::string upper = Utf8::ToUpper(t);
    if (upper == "TRUE")
      return true;
    if (upper == "FALSE")
      return false;
    return std::nullopt;
  };
  // Plain words are settled here, without the UTF-16 conversion that trimming needs.
  if (auto direct = word(text))
    return direct;
  // Trimming works on UTF-16 units because the white space test takes a unit, and a white space
  // character outside ASCII spans several UTF-8 bytes.
  std::u16string units = Utf8::ToUtf16(text);
  size_t start = 0;
  // Only white space is skipped at the front. A leading NUL stays and makes the text fail, whereas
  // a trailing one is dropped below.
  while (start < units.size() && Tokenizer::IsWhiteSpace(units[start]))
    ++start;
  size_t end = units.size();
  // The end > start test stops the scan for a text of nothing but white space; the empty remainder
  // then matches neither word.
  while (end > start && (Tokenizer::IsWhiteSpace(units[end - 1]) || units[end - 1] == 0))
    --end;
  return word(Utf8::FromUtf16(std::u16string_view(units).substr(start, end - start)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Constants and generators

BsonValue M::MINVALUE() {
  return BsonValue::MinValue;
}
BsonValue M::MAXVALUE() {
  return BsonValue::MaxValue;
}
BsonValue M::OBJECTID() {
  return BsonValue(ObjectId::NewObjectId());
}
BsonValue M::GUID() {
  return BsonValue(Guid::NewGuid());
}
BsonValue M::NOW() {
  return BsonValue(DateTime::Now());
}
BsonValue M::NOW_UTC() {
  return BsonValue(DateTime::UtcNow());
}
BsonValue M::TODAY() {
  // Local midnight: the clock is read once and its time of day cut off.
  return BsonValue(DateTime::Now().Date());
}

BsonValue M::RANDOM() {
  // The upper bound is exclusive, so the results run from 0 to 2147483646.
  return BsonValue(Draw(0, std::numeric_limits<int32_t>::max()));
}

BsonValue M::RANDOM(const BsonValue& min, const BsonValue& max) {
  if (!min.IsNumber() || !max.IsNumber())
    return BsonValue::Null;
  // Both bounds are reduced to Int32 before they are compared, so the checks below and the draw
  // see the same two values.
  int32_t low = min.AsInt32();
  int32_t high = max.AsInt32();
  if (low > high) {
    throw ArgumentOutOfRangeException("minValue",
                                      "'minValue' cannot be greater than maxValue. (Parameter "
                                      "'minValue')");
  }
  // An empty range is answered with its lower bound, because Draw cannot take one. For low < high
  // the upper bound is excluded: RANDOM(5, 6) is always 5, as is RANDOM(5, 5).
  if (low == high)
    return BsonValue(low);
  return BsonValue(Draw(low, high));
}

// ---------------------------------------------------------------------------------------------
// Conversions

BsonValue M::INT32(const BsonValue& value) {
  if (value.IsNumber())
    return BsonValue(value.AsInt32());
  // Only text is parsed. A failed parse, like a value of any other kind, falls through to Null.
  int32_t result = 0;
  if (value.IsString() &&
      InvariantNumber::TryParseInt32(value.AsString(), NumberStyles::Integer, result)) {
    return BsonValue(result);
  }
  return BsonValue::Null;
}

BsonValue M::INT64(const BsonValue& value) {
  if (value.IsNumber())
    return BsonValue(value.AsInt64());
  int64_t result = 0;
  if (value.IsString() &&
      InvariantNumber::TryParseInt64(value.AsString(), NumberStyles::Integer, result)) {
    return BsonValue(result);
  }
  return BsonValue::Null;
}

// The collation is accepted but not used; it has no influence on how a number is read.
BsonValue M::DOUBLE(const Collation&, const BsonValue& value) {
  if (value.IsNumber())
    return BsonValue(value.AsDouble());
  if (value.IsString())
    return ParseDouble(value.AsString());
  return BsonValue::Null;
}

// The culture is only checked for form and does not change the parsing. It matters for text alone:
// a number is converted before the culture is looked at, so even a malformed name goes unnoticed
// there.
BsonValue M::DOUBLE(const BsonValue& value, const BsonValue& culture) {
  if (value.IsNumber())
    return BsonValue(value.AsDouble());
  if (value.IsString() && culture.IsString()) {
    // Checked before parsing, so a malformed culture name throws even when the text itself would
    // only have given Null.
    CheckCulture(culture.AsString());
    return ParseDouble(value.AsString());
  }
  return BsonValue::Null;
}

BsonValue M::DECIMAL(const Collation&, const BsonValue& value) {
  if (value.IsNumber())
    return BsonValue(value.AsDecimal());
  if (value.IsString())
    return ParseDecimal(value.AsString());
  return BsonValue::Null;
}

// Follows the same order as DOUBLE with a culture: numbers first, then the culture check, then the
// text.
BsonValue M::DECIMAL(const BsonValue& value, const BsonValue& culture) {
  if (value.IsNumber())
    return BsonValue(value.AsDecimal());
  if (value.IsString() && culture.IsString()) {
    CheckCulture(culture.AsString());
    return ParseDecimal(value.AsString());
  }
  return BsonValue::Null;
}

BsonValue M::STRING(const BsonValue& value) {
  // Null becomes an empty text, so this function has no Null result of its own.
  if (value.IsNull())
    return BsonValue(std::string());
  // Text is handed back as it is, without passing through ToString.
  if (value.IsString())
    return value;
  return BsonValue(value.ToString());
}

BsonValue M::BINARY(const BsonValue& value) {
  if (value.IsBinary())
    return value;
  if (value.IsString()) {
    // Only the format error means "not Base64" and becomes Null; any other exception passes
    // through.
    try {
      return BsonValue(Base64::Decode(value.AsString()));
    } catch (const FormatException&) {
      return BsonValue::Null;
    }
  }
  return BsonValue::Null;
}

BsonValue M::OBJECTID(const BsonValue& value) {
  if (value.IsObjectId())
    return value;
  if (value.IsString()) {
    const std::string& text = value.AsString();
    // An object id is 12 bytes, hence 24 hexadecimal digits. Length and digits are both verified
    // here, so malformed text gives Null and never reaches FromHex.
    if (text.size() != 24)
      return BsonValue::Null;
    for (char c : text) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex)
        return BsonValue::Null;
    }
    return BsonValue(ObjectId::FromHex(text));
  }
  return BsonValue::Null;
}

BsonValue M::GUID(const BsonValue& value) {
  if (value.IsGuid())
    return value;
  Guid guid;
  if (value.IsString() && Guid::TryParse(value.AsString(), guid))
    return BsonValue(guid);
  return BsonValue::Null;
}

BsonValue M::BOOLEAN(const BsonValue& value) {
  if (value.IsBoolean())
    return value;
  // Null counts as false, while numbers are not converted at all: BOOLEAN(1) and BOOLEAN(0) are
  // both Null, as is text other than the two words.
  if (value.IsNull())
    return BsonValue(false);
  if (value.IsString()) {
    if (auto parsed = ParseBoolean(value.AsString()))
      return BsonValue(*parsed);
  }
  return BsonValue::Null;
}

BsonValue M::DATETIME(const Collation&, const BsonValue& value) {
  // An existing date is returned unchanged, kind included.
  if (value.IsDateTime())
    return value;
  if (value.IsString())
    return ParseDate(value.AsString(), false);
  return BsonValue::Null;
}

BsonValue M::DATETIME(const BsonValue& value, const BsonValue& culture) {
  // Comes before the culture check, so with a date as the value the culture is ignored, malformed
  // or not.
  if (value.IsDateTime())
    return value;
  if (value.IsString() && culture.IsString()) {
    CheckCulture(culture.AsString());
    return ParseDate(value.AsString(), false);
  }
  return BsonValue::Null;
}

BsonValue M::DATETIME(const BsonValue& year, const BsonValue& month, const BsonValue& day) {
  return MakeDate(year, month, day, DateTimeKind::Unspecified);
}

BsonValue M::DATETIME_UTC(const Collation&, const BsonValue& value) {
  // The UTC rule applies only to text. A value that already is a date is neither relabelled nor
  // shifted; TO_UTC is the function that converts one.
  if (value.IsDateTime())
    return value;
  if (value.IsString())
    return ParseDate(value.AsString(), true);
  return BsonValue::Null;
}

BsonValue M::DATETIME_UTC(const BsonValue& value, const BsonValue& culture) {
  if (value.IsDateTime())
    return value;
  if (value.IsString() && culture.IsString()) {
    CheckCulture(culture.AsString());
    return ParseDate(value.AsString(), true);
  }
  return BsonValue::Null;
}

// Yields a date of kind Utc, whereas the text forms of this function give local time.
BsonValue M::DATETIME_UTC(const BsonValue& year, const BsonValue& month, const BsonValue& day) {
  return MakeDate(year, month, day, DateTimeKind::Utc);
}

BsonValue M::JSON(const BsonValue& text) {
  if (!text.IsString())
    return BsonValue::Null;
  try {
    return JsonSerializer::Deserialize(text.AsString());
  } catch (const ZoltException& error) {
    // A syntax error in the text becomes Null; other error codes are rethrown as the original
    // exception.
    if (error.ErrorCode() == ZoltException::UNEXPECTED_TOKEN)
      return BsonValue::Null;
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// Type tests

BsonValue M::IS_MINVALUE(const BsonValue& v) {
  // This and the tests that follow look at the kind the value already has and convert nothing:
  // IS_NUMBER of the text "5" is false.
  return BsonValue(v.IsMinValue());
}
BsonValue M::IS_NULL(const BsonValue& v) {
  return BsonValue(v.IsNull());
}
BsonValue M::IS_INT32(const BsonValue& v) {
  return BsonValue(v.IsInt32());
}
BsonValue M::IS_INT64(const BsonValue& v) {
  return BsonValue(v.IsInt64());
}
BsonValue M::IS_DOUBLE(const BsonValue& v) {
  return BsonValue(v.IsDouble());
}
BsonValue M::IS_DECIMAL(const BsonValue& v) {
  return BsonValue(v.IsDecimal());
}
BsonValue M::IS_NUMBER(const BsonValue& v) {
  return BsonValue(v.IsNumber());
}
BsonValue M::IS_STRING(const BsonValue& v) {
  return BsonValue(v.IsString());
}
BsonValue M::IS_DOCUMENT(const BsonValue& v) {
  return BsonValue(v.IsDocument());
}
BsonValue M::IS_ARRAY(const BsonValue& v) {
  return BsonValue(v.IsArray());
}
BsonValue M::IS_BINARY(const BsonValue& v) {
  return BsonValue(v.IsBinary());
}
BsonValue M::IS_OBJECTID(const BsonValue& v) {
  return BsonValue(v.IsObjectId());
}
BsonValue M::IS_GUID(const BsonValue& v) {
  return BsonValue(v.IsGuid());
}
BsonValue M::IS_BOOLEAN(const BsonValue& v) {
  return BsonValue(v.IsBoolean());
}
BsonValue M::IS_DATETIME(const BsonValue& v) {
  return BsonValue(v.IsDateTime());
}
BsonValue M::IS_MAXVALUE(const BsonValue& v) {
  return BsonValue(v.IsMaxValue());
}

// ---------------------------------------------------------------------------------------------
// Dates

BsonValue M::YEAR(const BsonValue& d) {
  // The date parts are read from the date as it is held, without a zone conversion. Text is not
  // parsed, so a date in a string needs DATETIME first; otherwise the result is Null.
  return d.IsDateTime() ? BsonValue(d.AsDateTime().Year()) : BsonValue::Null;
}
BsonValue M::MONTH(const BsonValue& d) {
  return d.IsDateTime() ? BsonValue(d.AsDateTime().Month()) : BsonValue::Null;
}
BsonValue M::DAY(const BsonValue& d) {
  return d.IsDateTime() ? BsonValue(d.AsDateTime().Day()) : BsonValue::Null;
}
BsonValue M::HOUR(const BsonValue& d) {
  return d.IsDateTime() ? BsonValue(d.AsDateTime().Hour()) : BsonValue::Null;
}
BsonValue M::MINUTE(const BsonValue& d) {
  return d.IsDateTime() ? BsonValue(d.AsDateTime().Minute()) : BsonValue::Null;
}
BsonValue M::SECOND(const BsonValue& d) {
  return d.IsDateTime() ? BsonValue(d.AsDateTime().Second()) : BsonValue::Null;
}

BsonValue M::DATEADD(const BsonValue& interval, const BsonValue& number, const BsonValue& date) {
  if (!interval.IsString() || !number.IsNumber() || !date.IsDateTime())
    return BsonValue::Null;
  // The count is reduced to Int32 before it is applied, whatever number kind it came in; a
  // negative count is passed on unchanged.
  int32_t n = number.AsInt32();
  DateTime d = date.AsDateTime();
  // The case of a single letter matters here: 'M' adds months, 'm' adds minutes.
  switch (ReadInterval(interval.AsString())) {
    case Interval::Year:
      return BsonValue(d.AddYears(n));
    case Interval::Month:
      return BsonValue(d.AddMonths(n));
    case Interval::Day:
      return BsonValue(d.AddDays(n));
    case Interval::Hour:
      return BsonValue(d.AddHours(n));
    case Interval::Minute:
      return BsonValue(d.AddMinutes(n));
    case Interval::Second:
      return BsonValue(d.AddSeconds(n));
    case Interval::None:
      break;
  }
  return BsonValue::Null;
}

BsonValue M::DATEDIFF(const BsonValue& interval, const BsonValue& start, const BsonValue& end) {
  if (!interval.IsString() || !start.IsDateTime() || !end.IsDateTime())
    return BsonValue::Null;
  DateTime a = start.AsDateTime();
  DateTime b = end.AsDateTime();
  // Set by each case that reaches the division below; the others return from the switch, so the
  // divisor is never zero.
  int64_t unit = 0;
  switch (ReadInterval(interval.AsString())) {
    case Interval::Year:
      // Years and months have no fixed length in ticks, so they cannot use the division below.
      return BsonValue(DateExtensions::YearDifference(a, b));
    case Interval::Month:
      return BsonValue(DateExtensions::MonthDifference(a, b));
    case Interval::Day:
      unit = DateTime::kTicksPerDay;
      break;
    case Interval::Hour:
      unit = DateTime::kTicksPerHour;
      break;
    case Interval::Minute:
      unit = DateTime::kTicksPerMinute;
      break;
    case Interval::Second:
      unit = DateTime::kTicksPerSecond;
      break;
    case Interval::None:
      return BsonValue::Null;
  }
  // Counts whole units elapsed, not calendar boundaries crossed. Integer division drops the
  // fraction toward zero: 36 hours are 1 day, and with start and end swapped -1 day. The ticks are
  // compared as held, without bringing both dates to one zone.
  int64_t difference = (b.Ticks() - a.Ticks()) / unit;
  // Reachable with seconds: Int32 holds about 68 years of them, so a century in seconds throws,
  // while the same span in minutes fits.
  if (difference < std::numeric_limits<int32_t>::min() ||
      difference > std::numeric_limits<int32_t>::max()) {
    throw OverflowException("Value was either too large or too small for an Int32.");
  }
  return BsonValue(static_cast<int32_t>(difference));
}

BsonValue M::TO_LOCAL(const BsonValue& date) {
  return date.IsDateTime() ? BsonValue(date.AsDateTime().ToLocalTime()) : BsonValue::Null;
}

BsonValue M::TO_UTC(const BsonValue& date) {
  return date.IsDateTime() ? BsonValue(date.AsDateTime().ToUniversalTime()) : BsonValue::Null;
}

BsonValue M::OID_CREATIONTIME(const BsonValue& id) {
  return id.IsObjectId() ? BsonValue(id.AsObjectId().CreationTime()) : BsonValue::Null;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

BsonValue M::ABS(const BsonValue& value) {
  static const char* const kMinimum =
      "Negating the minimum value of a twos complement number is invalid.";
  switch (value.Type()) {
    case BsonType::Int32: {
      int32_t v = value.AsInt32();
      // The minimum has no positive counterpart (-2147483648 would need 2147483648), and negating
      // it would be signed overflow, which is undefined behaviour. The 64-bit case has the same
      // limit.
      if (v == std::numeric_limits<int32_t>::min())
        throw OverflowException(kMinimum);
      return BsonValue(v < 0 ? -v : v);
    }
    case BsonType::Int64: {
      int64_t v = value.AsInt64();
      if (v == std::numeric_limits<int64_t>::min())
        throw OverflowException(kMinimum);
      return BsonValue(v < 0 ? -v : v);
    }
    case BsonType::Double:
      return BsonValue(std::fabs(value.AsDouble()));
    case BsonType::Decimal: {
      Decimal d = value.AsDecimal();
      // Rebuilds the number from its own parts with the sign flag cleared, so digits and scale are
      // kept: -1.50 becomes 1.50.
      return BsonValue(Decimal(d.Low(), d.Mid(), d.High(), false, static_cast<uint8_t>(d.Scale())));
    }
    default:
      return BsonValue::Null;
  }
}

namespace {

// The decimal rounded to `digits` places, halves to even.
Decimal RoundDecimal(const Decimal& value, int digits) {
  // A value with few enough places is returned as it is, not padded: 1.5 to 3 places stays 1.5.
  // Past this point the scale exceeds digits, and the indexing below relies on ToString writing
  // every place of the scale, trailing zeros included.
  if (value.Scale() <= digits)
    return value;
  std::string text = value.ToString();
  // The sign is set aside so that rounding works on the magnitude; negative values mirror positive
  // ones.
  bool negative = !text.empty() && text[0] == '-';
  if (negative)
    text.erase(0, 1);
  size_t dot = text.find('.');
  std::string integer = text.substr(0, dot);
  std::string fraction = text.substr(dot + 1);
  // Integer and kept fraction digits form one string without the point, so a carry can run across
  // it. For 9.995 to 2 places, kept is "999" and next is '5'.
  std::string kept = integer + fraction.substr(0, static_cast<size_t>(digits));
  char next = fraction[static_cast<size_t>(digits)];
  // Tells an exact half from anything above it: 2.5 to 0 places is a tie, 2.5001 is not.
  bool rest_nonzero =
      fraction.find_first_not_of('0', static_cast<size_t>(digits) + 1) != std::string::npos;
  // Parity of the last kept digit, which is an integer digit when digits is 0. It decides ties
  // only: 2.345 to 2 places gives 2.34, 2.355 gives 2.36.
  bool odd = (kept.back() - '0') % 2 == 1;
  bool up = next > '5' || (next == '5' && (rest_nonzero || odd));
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    // Nines turn to zeros until a digit can take the carry. When all were nines a new leading 1 is
    // needed: "999" becomes "000" and then "1000".
    while (i >= 0 && kept[i] == '9')
      kept[i--] = '0';
    if (i < 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i];
    }
  }
  // Counted from the right because the carry may have added a digit: "1000" with 2 places splits
  // into "10" and "00", giving 10.00.
  size_t integer_length = kept.size() - static_cast<size_t>(digits);
  std::string result = negative ? "-" : "";
  result += kept.substr(0, integer_length);
  if (digits > 0) {
    result += '.';
    result += kept.substr(integer_length);
  }
  return Decimal::Parse(result);
}

}  // namespace

BsonValue M::ROUND(const BsonValue& value, const BsonValue& digits) {
  // Checked before the kind of the value, so a digits argument that is not a number gives Null
  // even for an integer.
  if (!digits.IsNumber())
    return BsonValue::Null;
  switch (value.Type()) {
    case BsonType::Int32:
    case BsonType::Int64:
      // Integers have nothing to round, and digits is not range-checked for them: ROUND(5, -1) is
      // 5, while the same digits throw for a double or decimal.
      return value;
    case BsonType::Double: {
      int32_t places = digits.AsInt32();
      if (places < 0 || places > 15) {
        throw ArgumentOutOfRangeException("digits",
                                          "Rounding digits must be between 0 and 15, "
                                          "inclusive. (Parameter 'digits')");
      }
      double v = value.AsDouble();
      // Doubles of this size have no fractional part, so scaling could only add error. Infinities
      // also leave here; NaN fails the comparison and comes out of the arithmetic below as NaN.
      if (std::fabs(v) >= 1e16)
        return value;
      double power = std::pow(10.0, places);
      // In the default rounding mode nearbyint takes halves to the even neighbour: 0.125 to 2
      // places is scaled to 12.5, rounded to 12 and returned as 0.12.
      return BsonValue(std::nearbyint(v * power) / power);
    }
    case BsonType::Decimal: {
      int32_t places = digits.AsInt32();
      if (places < 0 || places > 28) {
        throw ArgumentOutOfRangeException("decimals",
                                          "Decimal can only round to between 0 and "
                                          "28 digits of precision. (Parameter "
                                          "'decimals')");
      }
      return BsonValue(RoundDecimal(value.AsDecimal(), places));
    }
    default:
      return BsonValue::Null;
  }
}

BsonValue M::POW(const BsonValue& x, const BsonValue& y) {
  if (!x.IsNumber() || !y.IsNumber())
    return BsonValue::Null;
  // Both sides are computed as doubles, so the result is a double even for two integers, and
  // decimals lose digits a double cannot hold. A result too large becomes infinity rather than an
  // error.
  return BsonValue(std::pow(x.AsDouble(), y.AsDouble()));
}

}  // namespace docdb
