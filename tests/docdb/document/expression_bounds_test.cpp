// Hostile expressions stay bounded: a backtracking regular expression fails fast instead of
// holding the thread, and a text result beyond the longest text a document holds fails before it
// is allocated.
#include <gtest/gtest.h>

#include <string>

#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_expression_methods.h"
#include "docdb/document/platform_errors.h"
#include "tests/docdb/document/expression_cases.h"

namespace docdb {
namespace {

using testing_cases::Case;
using B = BsonType;

// Evaluates expressions that would take too much time or memory and checks that they stop with the
// right exception. A Case gives the expression, the expected result and its type, or no result and
// the name of the exception; the fixture passes it to the shared Check. Harmless expressions of
// similar shape stand beside the costly ones, so that a limit set too low fails as well. The last
// test runs two expressions directly, because it needs the exception objects to read their
// messages.
class BoundCases : public ::testing::TestWithParam<Case> {};
TEST_P(BoundCases, Result) {
  testing_cases::Check(GetParam());
}

// Nested quantifiers over a text that almost matches: the unbounded match takes exponential time
// (this one ran for longer than 20 s), so only the step limit ends it.
INSTANTIATE_TEST_SUITE_P(
    RegexSteps, BoundCases,
    ::testing::Values(Case{"IS_MATCH('aaaaaaaaaaaaaaaaaaaaaaaaaaaa!', '(a+)+$')", nullptr, B::Null,
                           "InvalidOperationException"},
                      Case{"MATCH('aaaaaaaaaaaaaaaaaaaaaaaaaaaa!', '(a+)+$', 0)", nullptr, B::Null,
                           "InvalidOperationException"},
                      Case{"ARRAY(SPLIT('xaaaaaaaaaaaaaaaaaaaaaaaaaaaa!', '(a+)+$', true))",
                           nullptr, B::Null, "InvalidOperationException"},
                      Case{"IS_MATCH('aaaaaaaaaaaaaaaaaaaaaaaaaaaa', '(a+)+$')", "true",
                           B::Boolean},
                      Case{"IS_MATCH(LPAD('!', 1000000, 'a'), '^a+!$')", "true", B::Boolean},
                      Case{"COUNT(SPLIT(LPAD('', 200000, ','), ',', true))", "200001", B::Int32}));

// The longest text is 16683050 characters: padding to that length works and one more fails.
// Characters are counted, not bytes, since the last case passes with about 24 million bytes of
// UTF-8. Inner results count too, so padding to 20000000 fails although the outer call wants 5. In
// REPLACE, 99999 letters y become 100000 characters each, about 10^10 in all, while doubling them
// gives 199998 + 1 = 199999. Adding 1 to a text of full length appends one character and fails.
INSTANTIATE_TEST_SUITE_P(
    TextLength, BoundCases,
    ::testing::Values(
        Case{"LPAD('x', 2000000000, 'y')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"RPAD('x', 16683051, 'y')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"LENGTH(RPAD('x', 16683050, 'y'))", "16683050", B::Int32},
        Case{"LPAD(LPAD('x', 20000000, 'y'), 5, 'z')", nullptr, B::Null,
             "ArgumentOutOfRangeException"},
        Case{"REPLACE(LPAD('x', 100000, 'y'), 'y', LPAD('x', 100000, 'z'))", nullptr, B::Null,
             "ArgumentOutOfRangeException"},
        Case{"LENGTH(REPLACE(LPAD('x', 100000, 'y'), 'y', 'zz'))", "199999", B::Int32},
        Case{"LENGTH(REPLACE(LPAD('x', 16000000, 'y'), 'y', ''))", "1", B::Int32},
        Case{"FORMAT(5, 'D999999999')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        // A precision beyond 999999999 makes the specifier malformed: a format error, raised
        // while the specifier is read, before any text is made.
        Case{"FORMAT(5, 'D1000000000')", nullptr, B::Null, "FormatException"},
        Case{"FORMAT(5, 'D99999999999999999999')", nullptr, B::Null, "FormatException"},
        Case{"FORMAT(INT64(5), 'X1000000000')", nullptr, B::Null, "FormatException"},
        Case{"FORMAT(5.5, 'F1000000000')", nullptr, B::Null, "FormatException"},
        Case{"FORMAT(DECIMAL(5), 'N1000000000')", nullptr, B::Null, "FormatException"},
        Case{"FORMAT(INT64(5), 'X16683051')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"FORMAT(5.5, 'F16683051')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"FORMAT(DECIMAL(5), 'N999999999')", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"FORMAT(5, 'D12')", R"("000000000005")", B::String},
        Case{"LENGTH(FORMAT(5, 'D100000'))", "100000", B::Int32},
        Case{"JOIN([LPAD('a', 9000000, 'a'), LPAD('b', 9000000, 'b')])", nullptr, B::Null,
             "ArgumentOutOfRangeException"},
        Case{"LENGTH(JOIN([LPAD('a', 8000000, 'a'), LPAD('b', 8000000, 'b')], ','))", "16000001",
             B::Int32},
        Case{"LPAD('a', 9000000, 'a') + LPAD('b', 9000000, 'b')", nullptr, B::Null,
             "ArgumentOutOfRangeException"},
        Case{"LPAD('a', 16683050, 'a') + 1", nullptr, B::Null, "ArgumentOutOfRangeException"},
        Case{"LENGTH(LPAD('a', 8000000, '\xC3\xA9') + LPAD('b', 8000000, 'b'))", "16000000",
             B::Int32}));

// The cases above match the kind of exception; this test also checks that the message tells the
// user which limit was met.
TEST(ExpressionBoundsTest, ErrorsSayWhichBoundWasMet) {
  try {
    BsonExpression::Create("IS_MATCH('aaaaaaaaaaaaaaaaaaaaaaaaaaaa!', '(a+)+$')")->ExecuteScalar();
    // FAIL returns from the test, so if the match is not stopped the padding half below does not
    // run.
    FAIL() << "the match was not stopped";
  } catch (const InvalidOperationException& error) {
    // Part of the message is searched for, so the wording around it may change freely.
    EXPECT_NE(std::string(error.what()).find("Regular expression timed out"), std::string::npos)
        << error.what();
  }
  try {
    BsonExpression::Create("LPAD('x', 2000000000, 'y')")->ExecuteScalar();
    FAIL() << "the text was built";
  } catch (const ArgumentOutOfRangeException& error) {
    // The parameter name points at the requested width as the argument at fault, not at the text
    // or the padding character.
    EXPECT_EQ(error.ParamName(), "totalWidth");
    // The message must quote the limit. Taking the number from the constant keeps this check in
    // step with it, while the lengths written out in the cases above have to be changed by hand.
    EXPECT_NE(std::string(error.what()).find(std::to_string(BsonExpressionMethods::kMaxTextLength)),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace docdb
