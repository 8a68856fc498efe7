#pragma once
// The functions a user calls by name in an expression (UPPER(name), DATEADD('d', 1, $.at), ...).
// Lookup is by name in any case and argument count; a leading collation parameter is passed by
// the parser. A function returns Null for arguments of kinds it does not handle rather than
// failing, except where noted. Numbers and dates are read and written by invariant rules.
// RANDOM draws from one generator under a lock; compiled regular expressions are kept in a
// bounded cache. Everything else is a pure function, safe on any number of threads.
//
// Results are bounded: no text result is longer than kMaxTextLength UTF-16 code units (a text
// that long could not be stored in any document); a call that would build a longer one fails with
// ArgumentOutOfRangeException before allocating it. A regular expression match that backtracks
// beyond its step limit (kRegexTimeLimit, more for long texts) or kRegexStackBytes of memory
// fails with InvalidOperationException, so a hostile pattern cannot hold a worker.
#include <cstdint>
#include <memory>
#include <string>

#include "docdb/document/bson_sequence.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/buffer_reader.h"
#include "docdb/document/collation.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

// A culture name that is not well formed (DOUBLE, DECIMAL, DATETIME with a culture).
class CultureNotFoundException : public ArgumentException {
 public:
  explicit CultureNotFoundException(const std::string& name)
      : ArgumentException("Culture is not supported. " + name +
                              " is an invalid culture identifier. (Parameter 'name')",
                          "name") {}
};

struct BsonExpressionMethods {
  static constexpr int64_t kMaxTextLength = BufferReader::kMaxDocumentLength;
  // In the regular expression engine's units of about ten thousand match steps each, plus one
  // unit per kRegexCharactersPerUnit characters of the text.
  static constexpr int32_t kRegexTimeLimit = 1000;
  static constexpr int32_t kRegexCharactersPerUnit = 500;
  static constexpr int32_t kRegexStackBytes = 8 << 20;

  // Fails naming `parameter` when a text of `length` UTF-16 code units is beyond kMaxTextLength.
  static void CheckTextLength(int64_t length, const char* parameter);

  // Constants and generators.
  static BsonValue MINVALUE();
  static BsonValue MAXVALUE();
  static BsonValue OBJECTID();
  static BsonValue GUID();
  static BsonValue NOW();
  static BsonValue NOW_UTC();
  static BsonValue TODAY();
  static BsonValue RANDOM();
  static BsonValue RANDOM(const BsonValue& min, const BsonValue& max);

  // Conversions.
  static BsonValue INT32(const BsonValue& value);
  static BsonValue INT64(const BsonValue& value);
  static BsonValue DOUBLE(const Collation& collation, const BsonValue& value);
  static BsonValue DOUBLE(const BsonValue& value, const BsonValue& culture);
  static BsonValue DECIMAL(const Collation& collation, const BsonValue& value);
  static BsonValue DECIMAL(const BsonValue& value, const BsonValue& culture);
  static BsonValue STRING(const BsonValue& value);
  static BsonValue BINARY(const BsonValue& value);
  static BsonValue OBJECTID(const BsonValue& value);
  static BsonValue GUID(const BsonValue& value);
  static BsonValue BOOLEAN(const BsonValue& value);
  static BsonValue DATETIME(const Collation& collation, const BsonValue& value);
  static BsonValue DATETIME(const BsonValue& value, const BsonValue& culture);
  static BsonValue DATETIME(const BsonValue& year, const BsonValue& month, const BsonValue& day);
  static BsonValue DATETIME_UTC(const Collation& collation, const BsonValue& value);
  static BsonValue DATETIME_UTC(const BsonValue& value, const BsonValue& culture);
  static BsonValue DATETIME_UTC(const BsonValue& year, const BsonValue& month,
                                const BsonValue& day);
  static BsonValue JSON(const BsonValue& text);

  // Type tests; never Null.
  static BsonValue IS_MINVALUE(const BsonValue& value);
  static BsonValue IS_NULL(const BsonValue& value);
  static BsonValue IS_INT32(const BsonValue& value);
  static BsonValue IS_INT64(const BsonValue& value);
  static BsonValue IS_DOUBLE(const BsonValue& value);
  static BsonValue IS_DECIMAL(const BsonValue& value);
  static BsonValue IS_NUMBER(const BsonValue& value);
  static BsonValue IS_STRING(const BsonValue& value);
  static BsonValue IS_DOCUMENT(const BsonValue& value);
  static BsonValue IS_ARRAY(const BsonValue& value);
  static BsonValue IS_BINARY(const BsonValue& value);
  static BsonValue IS_OBJECTID(const BsonValue& value);
  static BsonValue IS_GUID(const BsonValue& value);
  static BsonValue IS_BOOLEAN(const BsonValue& value);
  static BsonValue IS_DATETIME(const BsonValue& value);
  static BsonValue IS_MAXVALUE(const BsonValue& value);

  // Dates.
  static BsonValue YEAR(const BsonValue& date);
  static BsonValue MONTH(const BsonValue& date);
  static BsonValue DAY(const BsonValue& date);
  static BsonValue HOUR(const BsonValue& date);
  static BsonValue MINUTE(const BsonValue& date);
  static BsonValue SECOND(const BsonValue& date);
  static BsonValue DATEADD(const BsonValue& interval, const BsonValue& number,
                           const BsonValue& date);
  static BsonValue DATEDIFF(const BsonValue& interval, const BsonValue& start,
                            const BsonValue& end);
  static BsonValue TO_LOCAL(const BsonValue& date);
  static BsonValue TO_UTC(const BsonValue& date);
  static BsonValue OID_CREATIONTIME(const BsonValue& id);

  // Arithmetic.
  static BsonValue ABS(const BsonValue& value);
  static BsonValue ROUND(const BsonValue& value, const BsonValue& digits);
  static BsonValue POW(const BsonValue& x, const BsonValue& y);

  // Aggregates and sequences.
  static BsonValue COUNT(BsonSequence values);
  static BsonValue MIN(BsonSequence values);
  static BsonValue MAX(BsonSequence values);
  static BsonValue FIRST(BsonSequence values);
  static BsonValue LAST(BsonSequence values);
  static BsonValue AVG(BsonSequence values);
  static BsonValue SUM(BsonSequence values);
  static BsonValue ANY(BsonSequence values);
  static BsonValue ARRAY(BsonSequence values);
  static BsonValue JOIN(BsonSequence values);
  static BsonValue JOIN(BsonSequence values, const BsonValue& separator);
  static BsonSequence CONCAT(BsonSequence first, BsonSequence second);
  static BsonSequence TOP(BsonSequence values, const BsonValue& count);
  static BsonSequence UNION(BsonSequence first, BsonSequence second);
  static BsonSequence EXCEPT(BsonSequence first, BsonSequence second);
  static BsonSequence DISTINCT(BsonSequence values);
  static BsonSequence ITEMS(const BsonValue& value);
  static BsonSequence KEYS(const BsonValue& document);
  static BsonSequence VALUES(const BsonValue& document);

  // Texts. Positions and lengths count UTF-16 code units.
  static BsonValue LOWER(const BsonValue& text);
  static BsonValue UPPER(const BsonValue& text);
  static BsonValue LTRIM(const BsonValue& text);
  static BsonValue RTRIM(const BsonValue& text);
  static BsonValue TRIM(const BsonValue& text);
  static BsonValue INDEXOF(const BsonValue& text, const BsonValue& search);
  static BsonValue INDEXOF(const BsonValue& text, const BsonValue& search, const BsonValue& start);
  static BsonValue SUBSTRING(const BsonValue& text, const BsonValue& start);
  static BsonValue SUBSTRING(const BsonValue& text, const BsonValue& start,
                             const BsonValue& length);
  static BsonValue REPLACE(const BsonValue& text, const BsonValue& old_text,
                           const BsonValue& new_text);
  static BsonValue LPAD(const BsonValue& text, const BsonValue& width, const BsonValue& padding);
  static BsonValue RPAD(const BsonValue& text, const BsonValue& width, const BsonValue& padding);
  static BsonSequence SPLIT(const BsonValue& text, const BsonValue& separator);
  static BsonSequence SPLIT(const BsonValue& text, const BsonValue& pattern,
                            const BsonValue& use_pattern);
  static BsonValue FORMAT(const BsonValue& value, const BsonValue& format);
  static BsonValue IS_MATCH(const BsonValue& text, const BsonValue& pattern);
  static BsonValue MATCH(const BsonValue& text, const BsonValue& pattern, const BsonValue& group);
  static BsonValue LENGTH(const BsonValue& value);

  // Documents and control.
  static BsonValue EXTEND(const BsonValue& source, const BsonValue& extend);
  static BsonValue COALESCE(const BsonValue& left, const BsonValue& right);
  // The parser builds IIF itself; invoking the library entry fails (NotImplementedException).
  static BsonValue IIF(const BsonValue& test, const BsonValue& if_true, const BsonValue& if_false);
};

}  // namespace docdb
