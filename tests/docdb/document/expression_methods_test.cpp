// Exact results, result kinds and errors of the functions of the expression library.
#include "docdb/document/bson_expression_methods.h"

#include <gtest/gtest.h>

#include <string>

#include "docdb/document/bson_expression.h"
#include "tests/docdb/document/expression_cases.h"

namespace docdb {
namespace {

using testing_cases::Case;
using testing_cases::Check;
using B = BsonType;

// Each row becomes a test of its own, named by the suite prefix and the row's index, so a row
// inserted in the middle renumbers those after it. The evaluated text in the failure message is
// the steadier way to find a row.
class MethodCases : public ::testing::TestWithParam<Case> {};
TEST_P(MethodCases, Result) {
  Check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, MethodCases,
    ::testing::Values(
        Case{"INT32('12')", "12", B::Int32}, Case{"INT32(' -12 ')", "-12", B::Int32},
        Case{"INT32('12.5')", "null", B::Null}, Case{"INT32(12.5)", "12", B::Int32},
        Case{"INT32(13.5)", "14", B::Int32}, Case{"INT(true)", "null", B::Null},
        Case{"INT32('99999999999')", "null", B::Null},
        Case{"INT32(3000000000)", nullptr, B::Null, "OverflowException"},
        Case{"INT64('3000000000')", R"({"$numberLong":"3000000000"})", B::Int64},
        Case{"LONG(2.5)", R"({"$numberLong":"2"})", B::Int64},
        Case{"DOUBLE('1,234.5')", "1234.5", B::Double},
        Case{"DOUBLE('1,5', 'de-DE')", "15.0", B::Double}, Case{"DOUBLE('(5)')", "-5.0", B::Double},
        Case{"DOUBLE('5-')", "-5.0", B::Double}, Case{"DOUBLE(' 1e3 ')", "1000.0", B::Double},
        Case{"DOUBLE('\xC2\xA4"
             "12.50')",
             "12.5", B::Double},
        Case{"DOUBLE('abc')", "null", B::Null}, Case{"DOUBLE(3)", "3.0", B::Double},
        Case{"DOUBLE('1', 'a b')", nullptr, B::Null, "CultureNotFoundException"},
        Case{"DOUBLE(1, 'a b')", "1.0", B::Double},
        Case{"DECIMAL('1.50')", R"({"$numberDecimal":"1.50"})", B::Decimal},
        Case{"DECIMAL('2.5e2')", R"({"$numberDecimal":"250"})", B::Decimal},
        Case{"DECIMAL(0.1)", R"({"$numberDecimal":"0.1"})", B::Decimal},
        Case{"DECIMAL('x')", "null", B::Null}, Case{"STRING(null)", R"("")", B::String},
        Case{"STRING(12)", R"("12")", B::String}, Case{"STRING('a')", R"("a")", B::String},
        Case{"STRING({a: 1})", R"("{\"a\":1}")", B::String},
        Case{"STRING(MINVALUE())", R"("{\"$minValue\":\"1\"}")", B::String},
        Case{"BINARY('AQID')", R"({"$binary":"AQID"})", B::Binary},
        Case{"BINARY('***')", "null", B::Null}, Case{"OBJECTID('zz')", "null", B::Null},
        Case{"OBJECTID('0123456789ABCDEF01234567')", R"({"$oid":"0123456789abcdef01234567"})",
             B::ObjectId},
        Case{"GUID('not a guid')", "null", B::Null},
        Case{"GUID('{0A1B2C3D-0000-0000-0000-000000000001}')",
             R"({"$guid":"0a1b2c3d-0000-0000-0000-000000000001"})", B::Guid},
        Case{"BOOLEAN('TRUE')", "true", B::Boolean}, Case{"BOOL(' false ')", "false", B::Boolean},
        Case{"BOOLEAN('yes')", "null", B::Null}, Case{"BOOLEAN(null)", "false", B::Boolean},
        Case{"BOOLEAN(1)", "null", B::Null}, Case{"JSON('{a:1}')", R"({"a":1})", B::Document},
        Case{"JSON('{')", "null", B::Null}, Case{"JSON(5)", "null", B::Null},
        Case{"JSON('  ')", "null", B::Null},
        Case{"JSON('99999999999999999999')", nullptr, B::Null, "OverflowException"}));

// The type checks look at the exact kind: IS_DOUBLE(1) is false because 1 is an Int32, while
// IS_NUMBER also accepts a decimal. Functions whose value changes between runs are tested through
// something fixed: the kind of NOW(), the hour of TODAY(), the sign of RANDOM(). The upper bound
// of RANDOM is exclusive, so (3, 4) can only give 3; equal bounds return that bound, and a lower
// bound above the upper one raises ArgumentOutOfRangeException. A bound that is not a number gives
// null.
INSTANTIATE_TEST_SUITE_P(
    TypesAndConstants, MethodCases,
    ::testing::Values(
        Case{"IS_NULL(null)", "true", B::Boolean}, Case{"IS_STRING(null)", "false", B::Boolean},
        Case{"IS_NUMBER($.dec)", "true", B::Boolean}, Case{"IS_INT(1)", "true", B::Boolean},
        Case{"IS_LONG($.big)", "true", B::Boolean}, Case{"IS_DOUBLE(1)", "false", B::Boolean},
        Case{"IS_DECIMAL($.dec)", "true", B::Boolean}, Case{"IS_DOCUMENT($.d)", "true", B::Boolean},
        Case{"IS_ARRAY($.list)", "true", B::Boolean}, Case{"IS_BINARY($.bin)", "true", B::Boolean},
        Case{"IS_OBJECTID(OBJECTID())", "true", B::Boolean},
        Case{"IS_GUID(GUID())", "true", B::Boolean}, Case{"IS_BOOL(true)", "true", B::Boolean},
        Case{"IS_DATE($.at)", "true", B::Boolean},
        Case{"IS_MINVALUE(MINVALUE())", "true", B::Boolean},
        Case{"IS_MAXVALUE(MAXVALUE())", "true", B::Boolean},
        Case{"IS_DATETIME(NOW())", "true", B::Boolean},
        Case{"IS_DATETIME(NOW_UTC())", "true", B::Boolean}, Case{"HOUR(TODAY())", "0", B::Int32},
        Case{"RANDOM() >= 0", "true", B::Boolean}, Case{"RANDOM(4, 4)", "4", B::Int32},
        Case{"RANDOM(3, 4)", "3", B::Int32}, Case{"RANDOM('a', 4)", "null", B::Null},
        Case{"RANDOM(5, 4)", nullptr, B::Null, "ArgumentOutOfRangeException"}));

// Single-letter parts are case-sensitive: 'M' is month, 'm' is minute. Adding a month to 31
// January 2024 stops at 29 February, and an amount of 1.5 days is rounded to 2 first. DATEDIFF
// counts whole units and truncates towards zero: numbers added to dates are ticks of 100 ns, so
// 1296000000000 is 36 hours, or 1 day, and the negative gives -1. From 1900 to 2000 there are
// 36524 days, or 3155673600 seconds, too many for an Int32. Rows with nullptr and no error compare
// the kind only. An unknown part gives null.
INSTANTIATE_TEST_SUITE_P(
    Dates, MethodCases,
    ::testing::Values(
        Case{"DATETIME(2024, 2, 29)", nullptr, B::DateTime},
        Case{"YEAR(DATETIME(2024, 2, 29))", "2024", B::Int32},
        Case{"MONTH(DATETIME(2024, 2, 29))", "2", B::Int32},
        Case{"DAY(DATETIME(2024, 2, 29))", "29", B::Int32},
        Case{"DATETIME(2024, 2, 30)", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"DATETIME('x')", "null", B::Null}, Case{"DATE(1, 2, 'x')", "null", B::Null},
        Case{"HOUR(DATETIME_UTC('2024-01-31T10:20:30'))", nullptr, B::Int32},
        Case{"TO_UTC(DATETIME_UTC('2024-01-31T10:20:30'))",
             R"({"$date":"2024-01-31T10:20:30.0000000Z"})", B::DateTime},
        Case{"TO_UTC(DATETIME('2024-01-31T10:20:30Z'))",
             R"({"$date":"2024-01-31T10:20:30.0000000Z"})", B::DateTime},
        Case{"DAY(DATETIME('01/31/2024'))", "31", B::Int32},
        Case{"MINUTE(DATETIME('01/31/2024 10:20:30 PM'))", "20", B::Int32},
        Case{"HOUR(DATETIME('01/31/2024 10:20:30 PM'))", "22", B::Int32},
        Case{"MONTH(DATE('31 January 2024'))", "1", B::Int32},
        Case{"SECOND(DATETIME('2024-01-31 10:20:30.123', 'en-US'))", "30", B::Int32},
        Case{"DATETIME('2024-01-31', 'a b')", nullptr, B::Null, "CultureNotFoundException"},
        Case{"DAY(DATEADD('M', 1, DATETIME(2024, 1, 31)))", "29", B::Int32},
        Case{"MINUTE(DATEADD('m', 1, DATETIME(2024, 1, 31)))", "1", B::Int32},
        Case{"MONTH(DATEADD('MONTH', 1, DATETIME(2024, 1, 31)))", "2", B::Int32},
        Case{"YEAR(DATEADD('year', -1, DATETIME(2024, 1, 31)))", "2023", B::Int32},
        Case{"DAY(DATEADD('d', 1.5, DATETIME(2024, 1, 31)))", "2", B::Int32},
        Case{"DATEADD('w', 1, DATETIME(2024, 1, 31))", "null", B::Null},
        Case{"DATEADD('d', 1, 5)", "null", B::Null},
        Case{"DATEADD('y', 10000, DATETIME(2024, 1, 31))", nullptr, B::Null,
             "ArgumentOutOfRangeException"},
        Case{"DATEDIFF('d', DATETIME(2024, 1, 1), DATETIME(2024, 1, 1) + 1296000000000)", "1",
             B::Int32},
        Case{"DATEDIFF('d', DATETIME(2024, 1, 1), DATETIME(2024, 1, 1) - 1296000000000)", "-1",
             B::Int32},
        Case{"DATEDIFF('M', DATETIME(2024, 1, 31), DATETIME(2024, 2, 28))", "0", B::Int32},
        Case{"DATEDIFF('month', DATETIME(2024, 1, 15), DATETIME(2024, 3, 15))", "2", B::Int32},
        Case{"DATEDIFF('y', DATETIME(2020, 2, 29), DATETIME(2021, 2, 28))", "0", B::Int32},
        Case{"DATEDIFF('y', DATETIME(2020, 2, 29), DATETIME(2021, 3, 1))", "1", B::Int32},
        Case{"DATEDIFF('s', DATETIME(1900, 1, 1), DATETIME(2000, 1, 1))", nullptr, B::Null,
             "OverflowException"},
        Case{"DATEDIFF('x', DATETIME(1900, 1, 1), DATETIME(2000, 1, 1))", "null", B::Null},
        Case{"OID_CREATIONTIME(OBJECTID('000000010000000000000000'))",
             R"({"$date":"1970-01-01T00:00:01.0000000Z"})", B::DateTime},
        Case{"OID_CREATIONTIME(5)", "null", B::Null}));

// ROUND takes halves to the even digit: 2.5 gives 2.0 and 3.5 gives 4.0, and likewise the decimals
// 2.345 and 2.355 give 2.34 and 2.36. The double nearest to 1.005 lies just below it, so two
// digits give 1.0. Integers pass through as Int32. ABS(-2147483648) overflows because the largest
// Int32 is 2147483647. A minus sign before a path raises ZoltException, so the negative decimal is
// made from text. POW returns a Double even for whole numbers; POW(0, -1) is infinite, which JSON
// cannot write, hence the text null with kind Double.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, MethodCases,
    ::testing::Values(
        Case{"ABS(-5)", "5", B::Int32}, Case{"ABS(null)", "null", B::Null},
        Case{"ABS(-1.5)", "1.5", B::Double}, Case{"ABS(-$.dec)", nullptr, B::Null, "ZoltException"},
        Case{"ABS(DECIMAL('-1.50'))", R"({"$numberDecimal":"1.50"})", B::Decimal},
        Case{"ABS(-2147483648)", nullptr, B::Null, "OverflowException"},
        Case{"ROUND(2.5, 0)", "2.0", B::Double}, Case{"ROUND(3.5, 0)", "4.0", B::Double},
        Case{"ROUND(1.005, 2)", "1.0", B::Double}, Case{"ROUND(5, 2)", "5", B::Int32},
        Case{"ROUND(1.5, 16)", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"ROUND(DECIMAL('2.345'), 2)", R"({"$numberDecimal":"2.34"})", B::Decimal},
        Case{"ROUND(DECIMAL('2.355'), 2)", R"({"$numberDecimal":"2.36"})", B::Decimal},
        Case{"ROUND(1.5, 'x')", "null", B::Null}, Case{"POW(2, 10)", "1024.0", B::Double},
        Case{"POW(0, -1)", "null", B::Double}, Case{"POW('a', 1)", "null", B::Null}));

// COUNT takes every element, while SUM skips those that are not numbers: [1, null, 'a'] counts 3
// and sums to 1. One decimal makes the whole sum or average a decimal. On a tie MIN returns the
// later element, 1.0 out of [1, 1.0], but DISTINCT keeps the first. EXCEPT also drops duplicates
// from its left side. SORT is stable: x stays before z, both with key 1. An array returned by a
// MAP body is one element, whereas a sequence from ITEMS is flattened. FILTER keeps nothing when
// its body is not boolean. JOIN writes null as empty text.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MethodCases,
    ::testing::Values(
        Case{"COUNT([1, null, 'a'])", "3", B::Int32}, Case{"SUM([1, null, 'a'])", "1", B::Int32},
        Case{"AVG([1, 2])", "1.5", B::Double}, Case{"AVG([])", "0", B::Int32},
        Case{"SUM([1, DECIMAL('2.5')])", R"({"$numberDecimal":"3.5"})", B::Decimal},
        Case{"AVG([1, DECIMAL('2')])", R"({"$numberDecimal":"1.5"})", B::Decimal},
        Case{"MIN([])", R"({"$minValue":"1"})", B::MinValue},
        Case{"MAX([])", R"({"$maxValue":"1"})", B::MaxValue}, Case{"MIN([3, 1, 2])", "1", B::Int32},
        Case{"MIN(['b', 'B'])", R"("B")", B::String, nullptr, "/IgnoreCase"},
        Case{"MIN([1, 1.0])", "1.0", B::Double}, Case{"MAX([1, 3.0, 2])", "3.0", B::Double},
        Case{"FIRST([])", "null", B::Null}, Case{"LAST([])", "null", B::Null},
        Case{"FIRST($.list)", "10", B::Int32}, Case{"LAST($.list)", "30", B::Int32},
        Case{"ANY([])", "false", B::Boolean}, Case{"ANY($.list)", "true", B::Boolean},
        Case{"ARRAY(TOP([1, 2, 3], 2))", "[1,2]", B::Array},
        Case{"ARRAY(TOP([1, 2, 3], 2.0))", "[]", B::Array},
        Case{"ARRAY(TOP([1, 2, 3], 0))", "[]", B::Array},
        Case{"ARRAY(UNION([1, 2], [2, 3]))", "[1,2,3]", B::Array},
        Case{"ARRAY(EXCEPT([1, 2, 2, 3], [3]))", "[1,2]", B::Array},
        Case{"ARRAY(DISTINCT([1, 1.0]))", "[1]", B::Array},
        Case{"COUNT(DISTINCT([{a: 1}, {a: 1}]))", "1", B::Int32},
        Case{"ARRAY(CONCAT([1], [2, 3]))", "[1,2,3]", B::Array},
        Case{"ARRAY(ITEMS($.bin))", "[255,1]", B::Array}, Case{"ARRAY(ITEMS(5))", "[5]", B::Array},
        Case{"ARRAY(ITEMS(null))", "[null]", B::Array},
        Case{"ARRAY(KEYS({a: 1, b: 2}))", R"(["a","b"])", B::Array},
        Case{"ARRAY(KEYS(5))", "[]", B::Array},
        Case{"ARRAY(VALUES({a: 1, b: 2}))", "[1,2]", B::Array},
        Case{"JOIN([1, null, 'x'], '-')", R"("1--x")", B::String},
        Case{"JOIN(['a', 'b'])", R"("ab")", B::String}, Case{"JOIN(['a'], 1)", "null", B::Null},
        Case{"ARRAY(MAP([1, 2] => @ * 10))", "[10,20]", B::Array},
        Case{"ARRAY(MAP([1, 2] => [@, @]))", "[[1,1],[2,2]]", B::Array},
        Case{"ARRAY(MAP([1, 2] => ITEMS([@, @])))", "[1,1,2,2]", B::Array},
        Case{"ARRAY(FILTER([1, 5, 10] => @ > 4))", "[5,10]", B::Array},
        Case{"ARRAY(FILTER([1, 2] => @))", "[]", B::Array},
        Case{"ARRAY(SORT([3, 1, 2] => @, 'desc'))", "[3,2,1]", B::Array},
        Case{"ARRAY(SORT([3, 1, 2] => @, 1))", "[1,2,3]", B::Array},
        Case{"ARRAY(SORT([3, 1, 2] => @, 1.0))", "[3,2,1]", B::Array},
        Case{"ARRAY(SORT([3, 1, 2] => @))", "[1,2,3]", B::Array},
        Case{"ARRAY(SORT(['b', 'A', 'a'] => @))", R"(["A","a","b"])", B::Array},
        Case{"ARRAY(SORT([{k: 1, v: 'x'}, {k: 0, v: 'y'}, {k: 1, v: 'z'}] => @.k))",
             R"([{"k":0,"v":"y"},{"k":1,"v":"x"},{"k":1,"v":"z"}])", B::Array},
        Case{"ARRAY(MAP($.list => @ + $.a))", "[20,30,40]", B::Array},
        Case{"ARRAY(MAP([1] => 1 / 0 + 'x'))", R"(["nullx"])", B::Array}));

// A start equal to the length is allowed and gives empty text, SUBSTRING('hello', 5); anything
// beyond raises ArgumentOutOfRangeException. REPLACE scans from the left without overlap, so 'aaa'
// becomes 'ba'. Padding uses only the first character of its third argument. LENGTH counts UTF-16
// units: two for the four-byte character, one for é. SPLIT drops empty parts by default; with true
// the separator is a pattern, empty parts stay and captured groups are returned. MATCH gives null
// without a match but empty text for a group that does not exist. Four backslashes in the C++
// literal leave one for the pattern.
INSTANTIATE_TEST_SUITE_P(
    Texts, MethodCases,
    ::testing::Values(
        Case{"LOWER('ÀB')", R"("àb")", B::String}, Case{"UPPER('àb')", R"("ÀB")", B::String},
        Case{"UPPER(5)", "null", B::Null}, Case{"LTRIM('  a ')", R"("a ")", B::String},
        Case{"RTRIM('  a ')", R"("  a")", B::String}, Case{"TRIM(' \t a \n')", R"("a")", B::String},
        Case{"INDEXOF('hello', 'l')", "2", B::Int32},
        Case{"INDEXOF('hello', 'l', 3)", "3", B::Int32},
        Case{"INDEXOF('hello', 'z')", "-1", B::Int32}, Case{"INDEXOF('hello', '')", "0", B::Int32},
        Case{"INDEXOF('hello', 'l', 6)", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"SUBSTRING('hello', 1, 3)", R"("ell")", B::String},
        Case{"SUBSTRING('hello', 5)", R"("")", B::String},
        Case{"SUBSTRING('hello', 9)", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"SUBSTRING('hello', 2, 9)", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"SUBSTRING(5, 1)", "null", B::Null},
        Case{"REPLACE('aXbXc', 'X', '--')", R"("a--b--c")", B::String},
        Case{"REPLACE('aaa', 'aa', 'b')", R"("ba")", B::String},
        Case{"REPLACE('a', '', 'b')", nullptr, B::Null, "ArgumentException"},
        Case{"LPAD('7', 3, '0')", R"("007")", B::String},
        Case{"RPAD('7', 3, 'xy')", R"("7xx")", B::String},
        Case{"LPAD('1234', 3, '0')", R"("1234")", B::String},
        Case{"LPAD('7', 3, '')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"LPAD('7', -1, '0')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"ARRAY(SPLIT('a,,b', ','))", R"(["a","b"])", B::Array},
        Case{"ARRAY(SPLIT('a b\tc', ''))", R"(["a","b","c"])", B::Array},
        Case{"ARRAY(SPLIT('a,,b', ',', true))", R"(["a","","b"])", B::Array},
        Case{"ARRAY(SPLIT('a1b', '(1)', true))", R"(["a","1","b"])", B::Array},
        Case{"ARRAY(SPLIT('a1b', '1', false))", R"(["a","b"])", B::Array},
        Case{"ARRAY(SPLIT(5, ','))", "[]", B::Array},
        Case{"ARRAY(SPLIT('a', '(', true))", nullptr, B::Null, "ArgumentException"},
        Case{"IS_MATCH('abc', 'b')", "true", B::Boolean},
        Case{"IS_MATCH(5, '5')", "false", B::Boolean},
        Case{"IS_MATCH('abc', '^B')", "false", B::Boolean},
        Case{"MATCH('abc123', '[0-9]+', 0)", R"("123")", B::String},
        Case{"MATCH('abc', '[0-9]+', 0)", "null", B::Null},
        Case{"MATCH('abc', 'b', 5)", R"("")", B::String},
        Case{"MATCH('key=value', '(?<k>\\\\w+)=(?<v>\\\\w+)', 'v')", R"("value")", B::String},
        Case{"MATCH('abc', 'b', true)", "null", B::Null}, Case{"LENGTH(null)", "0", B::Int32},
        Case{"LENGTH(true)", "null", B::Null}, Case{"LENGTH({a: 1, b: 2, c: 3})", "3", B::Int32},
        Case{"LENGTH('h\xC3\xA9')", "2", B::Int32},
        Case{"LENGTH('\xF0\x9F\x98\x80')", "2", B::Int32}, Case{"LENGTH($.bin)", "2", B::Int32},
        Case{"LENGTH($.list)", "3", B::Int32}));

// The R"x(...)x" form is needed where the expected text holds a parenthesis followed by a quote,
// which would end a plain raw string. Custom number formats round halves away from zero, 0.25 to
// 0.3, unlike ROUND. Their sections serve positive, negative and zero values in that order; a
// trailing comma divides by 1000 and a percent sign multiplies by 100. 'X' writes -1 as its 32-bit
// pattern and rejects a double. The 486000000000 ticks are 13.5 hours, so the clock shows 1:30 PM.
// Booleans and strings ignore the format, and a format that is not a string gives null.
INSTANTIATE_TEST_SUITE_P(
    Formats, MethodCases,
    ::testing::Values(
        Case{"FORMAT(1234.5, 'N1')", R"("1,234.5")", B::String},
        Case{"FORMAT(1234.5, 'N2')", R"("1,234.50")", B::String},
        Case{"FORMAT(null, 'N1')", R"("")", B::String},
        Case{"FORMAT(1234.567, 'F0')", R"("1235")", B::String},
        Case{"FORMAT(-0.5, 'F2')", R"("-0.50")", B::String},
        Case{"FORMAT(1234.5, 'C')", R"("¤1,234.50")", B::String},
        Case{"FORMAT(-1234.5, 'C')", R"x("(¤1,234.50)")x", B::String},
        Case{"FORMAT(0.1234, 'P1')", R"("12.3 %")", B::String},
        Case{"FORMAT(255, 'X')", R"("FF")", B::String},
        Case{"FORMAT(255, 'x4')", R"("00ff")", B::String},
        Case{"FORMAT(-1, 'X')", R"("FFFFFFFF")", B::String},
        Case{"FORMAT(42, 'D5')", R"("00042")", B::String},
        Case{"FORMAT(1.5, 'X')", nullptr, B::Null, "FormatException"},
        Case{"FORMAT(12345.678, 'E2')", R"("1.23E+004")", B::String},
        Case{"FORMAT(0.5, 'G')", R"("0.5")", B::String},
        Case{"FORMAT(1e15, 'G')", R"("1E+15")", B::String},
        Case{"FORMAT(1234567.891, '#,##0.00')", R"("1,234,567.89")", B::String},
        Case{"FORMAT(5, '000')", R"("005")", B::String},
        Case{"FORMAT(0.25, '0.0')", R"("0.3")", B::String},
        Case{"FORMAT(-5, '0;(0)')", R"x("(5)")x", B::String},
        Case{"FORMAT(0, '0;(0);zero')", R"("zero")", B::String},
        Case{"FORMAT(1234, '0,')", R"("1")", B::String},
        Case{"FORMAT(0.5, '0%')", R"("50%")", B::String},
        Case{"FORMAT(12345, '0.0e+0')", R"("1.2e+4")", B::String},
        Case{"FORMAT(5, '\"n=\"0')", R"("n=5")", B::String},
        Case{"FORMAT(DECIMAL('1.50'), 'G')", R"("1.50")", B::String},
        Case{"FORMAT(DECIMAL('1234.5'), 'N2')", R"("1,234.50")", B::String},
        Case{"FORMAT($.big, 'N0')", R"("5")", B::String},
        Case{"FORMAT(DATETIME(2024, 1, 31), 'yyyy-MM-dd HH:mm:ss')", R"("2024-01-31 00:00:00")",
             B::String},
        Case{"FORMAT(DATETIME(2024, 1, 31), 'd')", R"("01/31/2024")", B::String},
        Case{"FORMAT(DATETIME(2024, 1, 31), 'D')", R"("Wednesday, 31 January 2024")", B::String},
        Case{"FORMAT(DATETIME(2024, 1, 31), 's')", R"("2024-01-31T00:00:00")", B::String},
        Case{"FORMAT(DATETIME_UTC(2024, 1, 31), 'o')", R"("2024-01-31T00:00:00.0000000Z")",
             B::String},
        Case{"FORMAT(DATETIME(2024, 1, 31) + 486000000000, 'h:mm tt')", R"("1:30 PM")", B::String},
        Case{"FORMAT(DATETIME(2024, 1, 31), 'q')", nullptr, B::Null, "FormatException"},
        Case{"FORMAT(GUID('0a1b2c3d-0000-0000-0000-000000000001'), 'N')",
             R"("0a1b2c3d000000000000000000000001")", B::String},
        Case{"FORMAT(GUID('0a1b2c3d-0000-0000-0000-000000000001'), 'B')",
             R"("{0a1b2c3d-0000-0000-0000-000000000001}")", B::String},
        Case{"FORMAT(GUID('0a1b2c3d-0000-0000-0000-000000000001'), 'P')",
             R"x("(0a1b2c3d-0000-0000-0000-000000000001)")x", B::String},
        Case{"FORMAT(GUID('0a1b2c3d-0000-0000-0000-000000000001'), 'D')",
             R"("0a1b2c3d-0000-0000-0000-000000000001")", B::String},
        Case{"FORMAT(true, 'N2')", R"("True")", B::String},
        Case{"FORMAT('text', 'N2')", R"("text")", B::String},
        Case{"FORMAT(MINVALUE(), 'N2')", R"("-oo")", B::String},
        Case{"FORMAT(MAXVALUE(), 'N2')", R"("+oo")", B::String},
        Case{"FORMAT(OBJECTID('0123456789abcdef01234567'), 'N')", R"("0123456789abcdef01234567")",
             B::String},
        Case{"FORMAT(1, 5)", "null", B::Null},
        Case{"FORMAT(1, '{0}')", nullptr, B::Null, "FormatException"}));

// EXTEND lets the second document win, so b becomes 3 but keeps its place. An argument that is not
// a document is passed over, and two of them leave an empty document. COALESCE replaces only null,
// so MINVALUE() is kept. In the IIF rows, 1 % 0 sits in the branch not chosen and would raise an
// error if it ran; a condition that is not boolean fails with TargetInvocationException.
INSTANTIATE_TEST_SUITE_P(
    Documents, MethodCases,
    ::testing::Values(
        Case{"EXTEND({a: 1, b: 2}, {b: 3, c: 4})", R"({"a":1,"b":3,"c":4})", B::Document},
        Case{"EXTEND({a: 1}, 5)", R"({"a":1})", B::Document},
        Case{"EXTEND(5, {a: 1})", R"({"a":1})", B::Document},
        Case{"EXTEND(5, 6)", "{}", B::Document}, Case{"COALESCE(null, 1)", "1", B::Int32},
        Case{"COALESCE(MINVALUE(), 1)", R"({"$minValue":"1"})", B::MinValue},
        Case{"COALESCE(2, 1)", "2", B::Int32}, Case{"IIF(true, 1, 1 % 0)", "1", B::Int32},
        Case{"IIF(false, 1 % 0, 2)", "2", B::Int32},
        Case{"IIF(1, 2, 3)", nullptr, B::Null, "TargetInvocationException"}));

// A direct call has both branch values computed before it starts, so it could not skip one. The
// entry therefore throws, while IIF inside an expression text evaluates just the branch it needs.
TEST(MethodErrorsTest, IifAsALibraryEntryIsNotImplemented) {
  EXPECT_THROW(BsonExpressionMethods::IIF(BsonValue(true), BsonValue(1), BsonValue(2)),
               NotImplementedException);
}

TEST(MethodVolatileTest, VolatileFunctionsAreNotImmutable) {
  // Each of these texts can give a different value on the next evaluation, so none may be treated
  // as a constant.
  for (const char* text :
       {"OBJECTID()", "GUID()", "NOW()", "NOW_UTC()", "TODAY()", "RANDOM()", "RANDOM(1, 2)"}) {
    EXPECT_FALSE(BsonExpression::Create(text)->IsImmutable()) << text;
  }
  // With an argument OBJECTID merely converts it, so the same name is immutable here; the flag
  // depends on the overload and not on the name.
  EXPECT_TRUE(BsonExpression::Create("OBJECTID('0123456789abcdef01234567')")->IsImmutable());
  // The lookup ignores case and selects by the number of parameters: DATE exists with 1 and with
  // 3, but not with 4, which returns nullptr.
  EXPECT_NE(BsonExpression::GetMethod("date", 1), nullptr);
  EXPECT_NE(BsonExpression::GetMethod("DATE", 3), nullptr);
  EXPECT_EQ(BsonExpression::GetMethod("DATE", 4), nullptr);
  // Functions that take a body after => are found through GetFunction, again whatever the case of
  // the name.
  EXPECT_NE(BsonExpression::GetFunction("sort", 1), nullptr);
}

}  // namespace
}  // namespace docdb
