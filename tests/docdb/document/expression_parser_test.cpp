// Grammar, precedence, canonical Source texts, flags and field sets, and syntax errors.
#include "docdb/document/bson_expression_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// Checks what the parser makes of a text, mostly without evaluating it. Two tables drive most of
// the grammar: one pins the canonical text and kind of valid expressions, the other the code and
// message of invalid ones. The later tests inspect the parsed tree, its field list and flags, the
// select and update modes that read from a caller's tokenizer, and the limits on depth and length.
// Where a result matters, literals are evaluated alone or against a small document built from
// JSON.
BsonDocument Doc(const std::string& json) {
  return JsonSerializer::Deserialize(json).AsDocument();
}

struct SourceCase {
  const char* text;
  // Must be a fixed point: the test parses this text again and expects the same text back.
  const char* source;
  BsonExpressionType type;
};

// GoogleTest finds this overload through the namespace of the argument, so a failing row is shown
// by its expression text instead of as raw bytes.
void PrintTo(const SourceCase& c, std::ostream* out) {
  *out << c.text;
}

class ParserSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ParserSources, CanonicalTextAndKind) {
  const auto& c = GetParam();
  auto expression = BsonExpression::Create(c.text);
  EXPECT_EQ(expression->Source(), c.source) << c.text;
  EXPECT_EQ(expression->Type(), c.type) << c.text;
  // The canonical text reads back as itself.
  EXPECT_EQ(BsonExpression::Create(expression->Source())->Source(), c.source) << c.text;
}

using E = BsonExpressionType;
// Canonical text drops optional spaces, uppercases function names and keywords, and spells out
// shortcuts: ANY adds [*], a bare x becomes $.x, and a member after [*] becomes a MAP. Doubles
// keep a decimal point or an exponent, so -2.0 is not read back as an Int. The space in `$.a- -2`
// is needed because two adjacent dashes start a comment, as the last row shows.
INSTANTIATE_TEST_SUITE_P(
    Golden, ParserSources,
    ::testing::Values(
        SourceCase{"$.age > 18", "$.age>18", E::GreaterThan},
        SourceCase{"1 + 2 * 3", "1+2*3", E::Add},
        SourceCase{"$.a BETWEEN 1 AND 5", "$.a BETWEEN 1 AND 5", E::Between},
        SourceCase{"$.tags ANY = 1", "$.tags[*] ANY=1", E::Equal},
        SourceCase{"$.tags all like 'a%'", "$.tags[*] ALL LIKE \"a%\"", E::Like},
        SourceCase{"x", "$.x", E::Path},
        SourceCase{"$.items[*].price", "MAP($.items[*]=>@.price)", E::Map},
        SourceCase{"$.items[price > 4]", "$.items[@.price>4]", E::Path},
        SourceCase{"$.items[-1]", "$.items[-1]", E::Path},
        SourceCase{"$.items[@0]", "$.items[@0]", E::Path},
        SourceCase{"$.['first name']", "$.[\"first name\"]", E::Path},
        SourceCase{"$.a.['b c'].d", "$.a.[\"b c\"].d", E::Path}, SourceCase{"$", "$", E::Path},
        SourceCase{"@", "@", E::Path}, SourceCase{"$.null", "$.null", E::Path},
        SourceCase{"true", "true", E::Boolean}, SourceCase{"FALSE", "false", E::Boolean},
        SourceCase{"Null", "null", E::Null}, SourceCase{"'it\\'s'", "\"it's\"", E::String},
        SourceCase{"1.50", "1.5", E::Double}, SourceCase{"-2.0", "-2.0", E::Double},
        SourceCase{"1e20", "100000000000000000000.0", E::Double},
        SourceCase{"1.00000000001", "1.00000000001", E::Double},
        SourceCase{"1e-10", "1e-10", E::Double}, SourceCase{"2147483647", "2147483647", E::Int},
        SourceCase{"2147483648", "2147483648", E::Int}, SourceCase{"-5", "-5", E::Int},
        SourceCase{"{a: 1, 'b c': $.x, d}", "{a:1,\"b c\":$.x,d:$.d}", E::Document},
        SourceCase{"{1:2}", "{\"1\":2}", E::Document}, SourceCase{"{}", "{}", E::Document},
        SourceCase{"[1, 'a', $.x]", "[1,\"a\",$.x]", E::Array}, SourceCase{"[]", "[]", E::Array},
        SourceCase{"@name", "@name", E::Parameter}, SourceCase{"@0", "@0", E::Parameter},
        SourceCase{"(1 + 2)", "(1+2)", E::Add},
        SourceCase{"upper($.name)", "UPPER($.name)", E::Call},
        SourceCase{"UPPER($.a[*])", "UPPER($.a[*])", E::Call},
        SourceCase{"COUNT(*)", "COUNT(*)", E::Call},
        SourceCase{"COUNT($.a)", "COUNT($.a)", E::Call},
        SourceCase{"SUM(ITEMS($.a))", "SUM(ITEMS($.a))", E::Call},
        SourceCase{"IIF($.a > 1, 'x', 'y')", "IIF($.a>1,\"x\",\"y\")", E::Call},
        SourceCase{"*", "*", E::Source}, SourceCase{"*.name", "MAP(*=>@.name)", E::Map},
        SourceCase{"map($.a => @ * 2)", "MAP($.a[*]=>@*2)", E::Map},
        SourceCase{"FILTER($.a => @ > 1)", "FILTER($.a[*]=>@>1)", E::Filter},
        SourceCase{"SORT($.a => @, 'desc')", "SORT($.a[*]=>@,\"desc\")", E::Sort},
        SourceCase{"$.a = 1 AND $.b = 2 OR $.c = 3", "$.a=1 AND $.b=2 OR $.c=3", E::Or},
        SourceCase{"$.a IN [1, 2]", "$.a IN [1,2]", E::In},
        SourceCase{"$.a != null", "$.a!=null", E::NotEqual},
        SourceCase{"$.a - -2", "$.a- -2", E::Subtract},
        SourceCase{"1 -- trailing comment", "1", E::Int}));

// a - b + c is (a - b) + c and a * b / c is (a * b) / c: arithmetic binds from the left.
TEST(ParserPrecedenceTest, ArithmeticBindsFromTheLeft) {
  struct Case {
    const char* text;
    int expected;
  };
  // Most rows give another number if grouped from the right: 10 - 4 + 3 would be 3 instead of 9,
  // 12 / 6 * 2 would be 1 instead of 4, and 7 % 4 * 2 would be 7 instead of 6.
  for (const Case& c : {Case{"10 - 4 + 3", 9}, Case{"10 - 4 - 3", 3}, Case{"2 * 6 / 3", 4},
                        Case{"12 / 6 * 2", 4}, Case{"7 % 4 * 2", 6}, Case{"9 % 4 % 3", 1},
                        Case{"1 + 2 * 3", 7}, Case{"10 - 2 * 3 + 1", 5}}) {
    BsonValue value = BsonExpression::Create(c.text)->ExecuteScalar();
    EXPECT_EQ(value.AsInt32(), c.expected) << c.text;
  }
}

TEST(ParserPrecedenceTest, OperandsOfTheFold) {
  auto e = BsonExpression::Create("$.a - $.b + $.c");
  // ASSERT stops the test here, since the next line dereferences the left operand.
  ASSERT_TRUE(e->Left());
  EXPECT_EQ(e->Left()->Source(), "$.a-$.b");
  EXPECT_EQ(e->Right()->Source(), "$.c");

  // AND binds tighter, so OR is the root and its right operand holds the whole AND. Plain
  // left-to-right grouping would leave only `$.c=3` on the right.
  auto logic = BsonExpression::Create("$.a = 1 OR $.b = 2 AND $.c = 3");
  EXPECT_EQ(logic->Type(), BsonExpressionType::Or);
  EXPECT_EQ(logic->Right()->Source(), "$.b=2 AND $.c=3");
}

struct ErrorCase {
  const char* text;
  // Syntax errors carry 203; the rows where a multi-valued path stands in a single-value place
  // carry 0.
  int code;
  const char* message;  // nullptr: any message
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.text;
}

class ParserErrors : public ::testing::TestWithParam<ErrorCase> {};

// FAIL returns from the test instead of throwing, so the catch block cannot swallow it. An
// exception of another type escapes and is reported as a failure of the row.
TEST_P(ParserErrors, FailsWithCodeAndMessage) {
  const auto& c = GetParam();
  try {
    BsonExpression::Create(c.text);
    FAIL() << "no error for " << c.text;
  } catch (const ZoltException& error) {
    EXPECT_EQ(error.ErrorCode(), c.code) << c.text << ": " << error.what();
    // EXPECT_STREQ treats a null pointer as different from any text, so rows that leave the
    // message open must skip it.
    if (c.message != nullptr) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
}

// A BETWEEN bound is a single operand, so `1 + 1` stops at the plus sign. A minus sign belongs to
// a number only when it touches it: `-5` parses, `- 5` does not. ANY and ALL lift the single-value
// rule for the left side only; the right side must still yield one value.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParserErrors,
    ::testing::Values(
        ErrorCase{"$.a b", 203, "Unexpected token `b` in position 5."},
        ErrorCase{"$.a BETWEEN 1 + 1 AND 5", 203,
                  "Unexpected token `+` in position 14. Expected `AND`."},
        ErrorCase{"$.a ANY + 1", 203, "Expected valid operand"},
        ErrorCase{"$.a ALL AND 1", 203, "Expected valid operand"},
        ErrorCase{"$.a ANY x", 203, "Expected valid operand"}, ErrorCase{"- $.a", 203, nullptr},
        ErrorCase{"- 5", 203, nullptr},
        ErrorCase{"IIF(true, 1)", 203,
                  "Method 'IIF' does not exist or contains invalid parameters"},
        ErrorCase{"NOPE(1)", 203, "Method 'NOPE' does not exist or contains invalid parameters"},
        ErrorCase{"$.a[*] = 1", 0,
                  "Left expression `$.a[*]` returns more than one result. Try use ANY or ALL "
                  "before operant."},
        ErrorCase{"1 = $.a[*]", 0, "Right expression `$.a[*]` must return a single value"},
        ErrorCase{"$.a ANY = $.b[*]", 0, "Right expression `$.b[*]` must return a single value"},
        ErrorCase{"(1", 203, nullptr}, ErrorCase{"[1 2]", 203, nullptr},
        ErrorCase{"{a 1}", 203, nullptr}, ErrorCase{"UPPER(", 203, nullptr},
        ErrorCase{"$.a[1", 203, nullptr}, ErrorCase{"?", 203, nullptr},
        ErrorCase{"'a' +", 203, nullptr}));

// These errors are not ZoltException, the type the table test catches, so they are checked apart.
TEST(ParserErrorsTest, BlankTextAndBadNumbers) {
  EXPECT_THROW(BsonExpression::Create("  "), ArgumentNullException);
  // Twenty nines exceed the 64-bit integer range, and a literal without a point or exponent does
  // not fall back to a double.
  EXPECT_THROW(BsonExpression::Create("99999999999999999999"), OverflowException);
  EXPECT_THROW(BsonExpression::Create("1e5.3"), FormatException);
  EXPECT_THROW(BsonExpression::Create("MAP($.a)"), ArgumentException);
  EXPECT_THROW(BsonExpression::Create("MAP($.a, 1)"), ArgumentException);
}

TEST(ParserFlagsTest, FieldsImmutabilityAndScalars) {
  auto sum = BsonExpression::Create("$.a + $.B + $.A");
  // Names are compared without case and keep the first spelling and order, so $.A adds nothing
  // after $.a.
  EXPECT_EQ(sum->Fields(), (std::vector<std::string>{"a", "B"}));
  EXPECT_EQ(sum->DefaultFieldName(), "a_B");
  EXPECT_EQ(BsonExpression::Create("$")->DefaultFieldName(), "expr");
  EXPECT_EQ(BsonExpression::Create("5")->DefaultFieldName(), "expr");
  EXPECT_EQ(BsonExpression::Create("$")->Fields(), (std::vector<std::string>{"$"}));

  EXPECT_TRUE(BsonExpression::Create("UPPER($.name)")->IsIndexable());
  // An indexable expression must read a field and depend on the document alone. A parameter, a
  // random value or a pure constant rules it out, and so does a bound parameter that the text
  // never uses, as two lines below.
  EXPECT_FALSE(BsonExpression::Create("$.a + @0", {BsonValue(1)})->IsIndexable());
  EXPECT_FALSE(BsonExpression::Create("$.a + RANDOM()")->IsIndexable());
  EXPECT_FALSE(BsonExpression::Create("$.a", {BsonValue(1)})->IsIndexable());
  EXPECT_FALSE(BsonExpression::Create("5")->IsIndexable());

  // Inside an array filter a bare word reads the current value, not a root field.
  auto filter = BsonExpression::Create("$.items[price > $.min]");
  EXPECT_EQ(filter->Fields(), (std::vector<std::string>{"items", "min"}));
  // A filter can match several elements, so the path yields a sequence even when just one matches.
  EXPECT_FALSE(filter->IsScalar());

  EXPECT_TRUE(BsonExpression::Create("*")->UseSource());
  EXPECT_TRUE(BsonExpression::Create("$.a = 1")->IsPredicate());
  // Only a single comparison counts as a predicate; joining two with AND does not.
  EXPECT_FALSE(BsonExpression::Create("$.a = 1 AND $.b = 1")->IsPredicate());
  EXPECT_TRUE(BsonExpression::Create("$.a ANY = 1")->IsANY());
  EXPECT_FALSE(BsonExpression::Create("$.a = 1")->IsANY());
  EXPECT_EQ(BsonExpression::Create("$.age > 18")->ToString(), "`$.age>18` [GreaterThan]");
}

TEST(ParserBuildersTest, SelectListNamesAndShortcuts) {
  // The tokenizer is destroyed when the lambda returns, while the expression is used afterwards,
  // so the expression must hold no reference to it.
  auto select = [](const char* text) {
    Tokenizer tokenizer(text);
    return BsonExpression::Create(tokenizer, BsonExpressionParserMode::SelectDocument,
                                  BsonDocument());
  };
  // A repeated default name gets a number, so the second column becomes a1 instead of overwriting
  // the first.
  EXPECT_EQ(select("$.a, $.a")->Source(), "{a:$.a,a1:$.a}");
  // Parsing ends at FROM, and an unnamed call is named after the field it reads.
  EXPECT_EQ(select("$.a AS x, UPPER($.b) FROM col")->Source(), "{x:$.a,b:UPPER($.b)}");
  // A column holds one value, so a multi-valued path is wrapped in ARRAY.
  EXPECT_EQ(select("$.items[*] AS all")->Source(), "{all:ARRAY($.items[*])}");
  // Compares pointers: a lone `$` gives back the shared root expression, not an equal copy. A lone
  // document literal or EXTEND call, below, is likewise used directly instead of being wrapped in
  // a column.
  EXPECT_EQ(select("$").get(), BsonExpression::Root().get());
  EXPECT_EQ(select("{a: 1}")->Source(), "{a:1}");
  EXPECT_EQ(select("EXTEND($, {b: 2})")->Type(), BsonExpressionType::Call);
  EXPECT_THROW(select("$.a AS 5"), ZoltException);

  Tokenizer update("a = $.a + 1, 'b c' = 2");
  auto document =
      BsonExpression::Create(update, BsonExpressionParserMode::UpdateDocument, BsonDocument());
  EXPECT_EQ(document->Source(), "{a:$.a+1,\"b c\":2}");
  // The right side reads the old document, so a goes from 4 to 5, and the result holds just the
  // assigned fields.
  EXPECT_EQ(document->ExecuteScalar(Doc("{a: 4}")).ToString(), "{\"a\":5,\"b c\":2}");
}

TEST(ParserBuildersTest, OneExpressionFromALongerText) {
  Tokenizer tokenizer("$.a + 1 FROM col");
  auto expression =
      BsonExpression::Create(tokenizer, BsonExpressionParserMode::Full, BsonDocument());
  EXPECT_EQ(expression->Source(), "$.a+1");
  // The parser may look at the token after the expression but must not consume it, because the
  // caller goes on reading from there.
  EXPECT_TRUE(tokenizer.ReadToken().Is("FROM"));
}

// Hostile texts fail with the syntax error code, without exhausting the stack or memory.
TEST(ParserLimitsTest, DeepNestingFailsWithCode203) {
  // The brackets are never closed, so each text is invalid at any depth; the point is that 100000
  // levels end in an ordinary error instead of exhausting the stack.
  for (std::string open : {"(", "[", "{a:", "UPPER(", "$.a["}) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
      text += open;
    text += "1";
    try {
      BsonExpression::Create(text);
      FAIL() << open;
    } catch (const ZoltException& error) {
      EXPECT_EQ(error.ErrorCode(), 203) << open;
    }
  }
}

// Nothing is nested in this text, but grouping from the left puts each sum inside the next, so the
// tree grows one level per operator and length needs a limit too.
TEST(ParserLimitsTest, LongOperatorChainsFailWithCode203) {
  std::string chain = "1";
  for (int i = 0; i < 200000; ++i)
    chain += "+1";
  try {
    BsonExpression::Create(chain);
    FAIL();
  } catch (const ZoltException& error) {
    EXPECT_EQ(error.ErrorCode(), 203);
  }
  // Well inside the bounds a chain evaluates.
  std::string ok = "1";
  for (int i = 0; i < 500; ++i)
    ok += "+1";
  EXPECT_EQ(BsonExpression::Create(ok)->ExecuteScalar().AsInt32(), 501);
}

// Width is not limited like depth: 100000 sibling elements parse, while as many nested brackets
// are refused. The value looked up, 99999, is the last element, so a shortened array would make
// the test fail.
TEST(ParserLimitsTest, LargeLiteralsParse) {
  std::string array = "[";
  for (int i = 0; i < 100000; ++i)
    array += (i ? "," : "") + std::to_string(i);
  array += "]";
  auto expression = BsonExpression::Create("$.a IN " + array);
  EXPECT_TRUE(expression->ExecuteScalar(Doc("{a: 99999}")).AsBoolean());
}

}  // namespace
}  // namespace docdb
