// Exact results, result kinds and errors of the operators, path steps and literal builders.
#include "docdb/document/bson_expression_operators.h"

#include <gtest/gtest.h>

#include <string>

#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/zolt_exception.h"
#include "tests/docdb/document/expression_cases.h"

namespace docdb {
namespace {

using testing_cases::Case;
using testing_cases::Check;
using B = BsonType;

// Feeds rows of expression text to one parameterized test, where Check evaluates the text and
// compares the outcome with the row. A row gives the expected JSON and result kind, or an
// exception name when evaluation must fail, and may end with a collation. Rows carry no document,
// so the values of fields such as $.at come from behind Check and are shared by the three suites.
// The plain tests below call operators directly or bind parameters, for conditions a row cannot
// express.
class OperatorCases : public ::testing::TestWithParam<Case> {};
TEST_P(OperatorCases, Result) {
  Check(GetParam());
}

// Int32 sums wrap, while a wider operand widens the result, so 1 + 0.5 is a Double. Next to a
// string, + joins texts and null adds nothing; otherwise null makes the sum null. Numbers added to
// dates are 100 ns ticks cut to whole milliseconds: 10000 ticks move .006 to .007, 9999 leave it
// at .006. Date subtraction ignores operand order. 1 / 0 stays a Double that JSON can only print
// as null, whereas a decimal division or a remainder by zero throws. The remainder takes the
// dividend's sign.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, OperatorCases,
    ::testing::Values(
        Case{"1 + 2", "3", B::Int32}, Case{"2147483647 + 1", "-2147483648", B::Int32},
        Case{"1 + $.big", R"({"$numberLong":"6"})", B::Int64}, Case{"1 + 0.5", "1.5", B::Double},
        Case{"1 + $.dec", R"({"$numberDecimal":"2.5"})", B::Decimal},
        Case{"'a' + 'b'", R"("ab")", B::String}, Case{"'a' + 1", R"("a1")", B::String},
        Case{"2 + 'a'", R"("2a")", B::String}, Case{"'a' + null", R"("a")", B::String},
        Case{"null + 'a'", R"("a")", B::String}, Case{"null + null", "null", B::Null},
        Case{"null + 1", "null", B::Null}, Case{"'a' + $.d", R"("a{\"x\":1}")", B::String},
        Case{"$.at + 10000", R"({"$date":"2024-01-02T03:04:05.0070000Z"})", B::DateTime},
        Case{"10000 + $.at", R"({"$date":"2024-01-02T03:04:05.0070000Z"})", B::DateTime},
        Case{"$.at + 9999", R"({"$date":"2024-01-02T03:04:05.0060000Z"})", B::DateTime},
        Case{"$.at - 10000", R"({"$date":"2024-01-02T03:04:05.0050000Z"})", B::DateTime},
        Case{"10000 - $.at", R"({"$date":"2024-01-02T03:04:05.0050000Z"})", B::DateTime},
        Case{"'a' - 1", "null", B::Null}, Case{"5 - 7", "-2", B::Int32},
        Case{"3 * 4", "12", B::Int32}, Case{"'a' * 2", "null", B::Null},
        Case{"7 / 2", "3.5", B::Double},
        Case{"7 / $.dec", R"({"$numberDecimal":"4.6666666666666666666666666667"})", B::Decimal},
        Case{"1 / 0", "null", B::Double}, Case{"7 % 2", "1", B::Int32},
        Case{"-7 % 2", "-1", B::Int32}, Case{"'a' % 2", "null", B::Null},
        Case{"7.5 % 2", nullptr, B::Null, "InvalidCastException"},
        Case{"7 % 0", nullptr, B::Null, "DivideByZeroException"},
        Case{"-2147483648 % -1", nullptr, B::Null, "OverflowException"},
        Case{"$.dec / 0", nullptr, B::Null, "DivideByZeroException"}));

// Values of different kinds still compare, by an order of kinds: null is below numbers and strings
// are above them, so 'x' > 5 holds. BETWEEN does not swap reversed bounds, and IN against a
// non-array is plain equality. On an empty array ANY is false and ALL is true. AND and OR skip the
// right side once the left decides, so false AND 5 succeeds, while true AND 5 must read 5 as a
// boolean and throws.
INSTANTIATE_TEST_SUITE_P(
    Comparison, OperatorCases,
    ::testing::Values(
        Case{"null = null", "true", B::Boolean}, Case{"null < 1", "true", B::Boolean},
        Case{"1 = 1.0", "true", B::Boolean}, Case{"2 > 1.5", "true", B::Boolean},
        Case{"'a' = 'A'", "false", B::Boolean},
        Case{"'a' = 'A'", "true", B::Boolean, nullptr, "/IgnoreCase"},
        Case{"'b' >= 'a'", "true", B::Boolean}, Case{"1 != 2", "true", B::Boolean},
        Case{"1 <= 1", "true", B::Boolean}, Case{"'x' > 5", "true", B::Boolean},
        Case{"'abc' LIKE 'a%'", "true", B::Boolean}, Case{"5 LIKE '5'", "false", B::Boolean},
        Case{"'ABC' LIKE 'a_c'", "true", B::Boolean, nullptr, "/IgnoreCase"},
        Case{"5 BETWEEN 1 AND 10", "true", B::Boolean},
        Case{"5 BETWEEN 10 AND 1", "false", B::Boolean}, Case{"2 IN [1, 2, 3]", "true", B::Boolean},
        Case{"2 IN 2", "true", B::Boolean}, Case{"2 IN '2'", "false", B::Boolean},
        Case{"$.tags ANY = 2", "true", B::Boolean}, Case{"$.tags ALL = 2", "false", B::Boolean},
        Case{"$.empty ANY = 2", "false", B::Boolean}, Case{"$.empty ALL = 2", "true", B::Boolean},
        Case{"$.tags ALL > 0", "true", B::Boolean}, Case{"$.tags ANY >= 2", "true", B::Boolean},
        Case{"$.tags ANY < 2", "true", B::Boolean}, Case{"$.tags ALL <= 1", "false", B::Boolean},
        Case{"$.tags ANY != 1", "true", B::Boolean},
        Case{"$.tags ANY IN [2, 9]", "true", B::Boolean},
        Case{"$.tags ALL BETWEEN 1 AND 2", "true", B::Boolean},
        Case{"['ab', 'cd'] ANY LIKE 'c%'", "true", B::Boolean},
        Case{"5 ANY = 5", "true", B::Boolean},
        Case{"true AND 5", nullptr, B::Null, "TargetInvocationException"},
        Case{"false AND 5", "false", B::Boolean}, Case{"true OR 5", "true", B::Boolean},
        Case{"null OR true", nullptr, B::Null, "TargetInvocationException"}));

// The grammar insists on both bounds, so an array with one bound can only be passed by calling the
// operators directly.
TEST(OperatorErrorsTest, BetweenNeedsTwoBounds) {
  BsonValue low_only = BsonArray{BsonValue(1)};
  EXPECT_THROW(BsonExpressionOperators::BETWEEN(Collation::Binary(), BsonValue(5), low_only),
               InvalidOperationException);
  EXPECT_THROW(BsonExpressionOperators::BETWEEN_ANY(Collation::Binary(),
                                                    BsonSequence::Single(BsonValue(1)), low_only),
               InvalidOperationException);
}

// With three elements, index -1 counts back to position 2 and reads 30, while 3 and -4 fall
// outside and give null instead of an error. Member names ignore case, so a repeated key keeps its
// first spelling and takes the last value. A key such as $oid turns a document into another kind
// only when its case matches exactly and its value has the right kind; $minValue and $maxValue
// ignore their value.
INSTANTIATE_TEST_SUITE_P(
    Paths, OperatorCases,
    ::testing::Values(
        Case{"$.list[0]", "10", B::Int32}, Case{"$.list[-1]", "30", B::Int32},
        Case{"$.list[3]", "null", B::Null}, Case{"$.list[-4]", "null", B::Null},
        Case{"$.a[0]", "null", B::Null}, Case{"$.s.x", "null", B::Null},
        Case{"$.D.X", "1", B::Int32}, Case{"$.missing", "null", B::Null},
        Case{"ARRAY($.list[@ > 15])", "[20,30]", B::Array},
        Case{"ARRAY($.list[*])", "[10,20,30]", B::Array}, Case{"ARRAY($.d[*])", "[]", B::Array},
        Case{"ARRAY($.list[*].x)", "[null,null,null]", B::Array}, Case{"@missing", "null", B::Null},
        Case{"$", nullptr, B::Document}, Case{"{a: 1, A: 2}", R"({"a":2})", B::Document},
        Case{"{'$oid': '0123456789abcdef01234567'}", R"({"$oid":"0123456789abcdef01234567"})",
             B::ObjectId},
        Case{"{'$OID': '0123456789abcdef01234567'}", R"({"$OID":"0123456789abcdef01234567"})",
             B::Document},
        Case{"{'$oid': 5}", R"({"$oid":5})", B::Document},
        Case{"{'$numberLong': '5'}", R"({"$numberLong":"5"})", B::Int64},
        Case{"{'$numberDecimal': '1.50'}", R"({"$numberDecimal":"1.50"})", B::Decimal},
        Case{"{'$minValue': 'x'}", R"({"$minValue":"1"})", B::MinValue},
        Case{"{'$maxValue': 'x'}", R"({"$maxValue":"1"})", B::MaxValue},
        Case{"{'$guid': '0a1b2c3d-0000-0000-0000-000000000001'}",
             R"({"$guid":"0a1b2c3d-0000-0000-0000-000000000001"})", B::Guid},
        Case{"{'$binary': 'AQID'}", R"({"$binary":"AQID"})", B::Binary},
        Case{"{'$date': '2024-01-02T03:04:05Z'}", R"({"$date":"2024-01-02T03:04:05.0000000Z"})",
             B::DateTime},
        Case{"{'$foo': 1}", R"({"$foo":1})", B::Document},
        Case{"[1, null, 'x']", R"([1,null,"x"])", B::Array}));

// A null pointer means no value at all, unlike a BSON null or a missing field, whose paths quietly
// give null.
TEST(OperatorPathTest, MemberOfAnAbsentValueFails) {
  try {
    BsonExpressionOperators::MEMBER_PATH(nullptr, "name");
    FAIL();
  } catch (const ZoltException& error) {
    EXPECT_EQ(error.ErrorCode(), 0);
    EXPECT_STREQ(error.what(),
                 "Field 'name' is invalid in the select list because it is not contained in "
                 "either an aggregate function or the GROUP BY clause.");
  }
  // Root absent: grouped evaluations read fields only through aggregates.
  auto expression = BsonExpression::Create("$.a");
  // The empty sequence stands in for the source, and the first nullptr after it is the root that
  // `$` would read.
  BsonSequence source;
  EXPECT_THROW(expression->ExecuteScalar(&source, nullptr, nullptr, nullptr), ZoltException);
}

TEST(OperatorPathTest, ParameterIndexMustBeANumber) {
  BsonDocument doc = JsonSerializer::Deserialize(R"({"list": [10, 20, 30]})").AsDocument();
  EXPECT_EQ(BsonExpression::Create("$.list[@0]", {BsonValue(-1)})->ExecuteScalar(doc).AsInt32(),
            30);
  // Truncation would pick index 1 and give 20, so 30 shows that the parameter is rounded.
  EXPECT_EQ(BsonExpression::Create("$.list[@0]", {BsonValue(1.5)})->ExecuteScalar(doc).AsInt32(),
            30);  // 1.5 rounds to 2
  try {
    BsonExpression::Create("$.list[@0]", {BsonValue("x")})->ExecuteScalar(doc);
    FAIL();
  } catch (const ZoltException& error) {
    EXPECT_STREQ(error.what(),
                 "Parameter expression must return number when called inside an "
                 "array");
  }
}

// Keys and values are paired by position, so two keys with one value must be refused instead of
// leaving b without a value.
TEST(OperatorLiteralTest, DocumentInitNeedsEqualLengths) {
  try {
    BsonExpressionOperators::DOCUMENT_INIT({"a", "b"}, {BsonValue(1)});
    FAIL();
  } catch (const ZoltException& error) {
    EXPECT_EQ(error.ErrorCode(), 999);
    EXPECT_STREQ(error.what(), "both keys/value must contains same length");
  }
}

// The added number is one day in ticks (86400 s times 10000000), which moves the last day of year
// 9999 past the largest date.
TEST(OperatorTableTest, AdditionShiftsDatesOutOfRangeWithAnError) {
  EXPECT_THROW(testing_cases::Evaluate("DATETIME_UTC(9999, 12, 31) + 864000000000", "{}"),
               ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace docdb
