// Predicate builders (parameters, canonical texts, renumbering) and the command text of a query.
#include "docdb/document/query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// The lenient reader allows the unquoted names used below, as in {n: 5}.
BsonDocument Doc(const std::string& json) {
  return JsonSerializer::Deserialize(json).AsDocument();
}

// The value goes into parameter "0" and the text holds only @0, so one canonical text stands for
// every value compared with the same field.
TEST(QueryBuildersTest, ComparisonsCarryTheValueAsAParameter) {
  auto eq = Query::EQ("$.Uid", BsonValue("abc"));
  EXPECT_EQ(eq->Type(), BsonExpressionType::Equal);
  EXPECT_EQ(eq->Source(), "$.Uid=@0");
  EXPECT_EQ(eq->Parameters().ToString(), R"({"0":"abc"})");
  EXPECT_EQ(eq->Right()->Type(), BsonExpressionType::Parameter);
  // The right operand reads no field, which is what lets it be evaluated without a document.
  EXPECT_EQ(eq->Right()->Fields().size(), 0u);
  EXPECT_TRUE(eq->ExecuteScalar(Doc(R"({Uid: "abc"})")).AsBoolean());
  // The value is evaluated by the right operand alone, as the planner does for index seeks.
  EXPECT_EQ(eq->Right()->ExecuteScalar().AsString(), "abc");

  // A field may be given without the $. prefix, and an Int64 5 matches the Int32 5 of the
  // document. The next check shows that the parameter itself keeps its Int64 kind.
  EXPECT_TRUE(
      Query::EQ("Size", BsonValue(int64_t{5}))->ExecuteScalar(Doc("{Size: 5}")).AsBoolean());
  EXPECT_TRUE(Query::EQ("$.Size", BsonValue(int64_t{5}))->Right()->ExecuteScalar().IsInt64());
  // An absent field reads as null, so comparing it with null holds for an empty document.
  EXPECT_TRUE(Query::EQ("$.a", BsonValue::Null)->ExecuteScalar(Doc("{}")).AsBoolean());

  BsonDocument doc = Doc("{n: 5}");
  EXPECT_TRUE(Query::LT("$.n", BsonValue(6))->ExecuteScalar(doc).AsBoolean());
  EXPECT_TRUE(Query::LTE("$.n", BsonValue(5))->ExecuteScalar(doc).AsBoolean());
  EXPECT_TRUE(Query::GTE("$.n", BsonValue(5))->ExecuteScalar(doc).AsBoolean());
  EXPECT_TRUE(Query::Not("$.n", BsonValue(4))->ExecuteScalar(doc).AsBoolean());
  EXPECT_EQ(Query::LT("$.n", BsonValue(6))->Type(), BsonExpressionType::LessThan);
  EXPECT_EQ(Query::Not("$.n", BsonValue(6))->Source(), "$.n!=@0");
}

// Contains becomes a LIKE whose parameter is the text between two percent signs. An empty list
// given to In matches nothing instead of failing. QueryAny adds [*] to the field, so the
// comparison runs over the array's items.
TEST(QueryBuildersTest, ContainsInAndAny) {
  auto contains = Query::Contains("$.Name", "ab");
  EXPECT_EQ(contains->Type(), BsonExpressionType::Like);
  EXPECT_EQ(contains->Right()->ExecuteScalar().AsString(), "%ab%");
  EXPECT_TRUE(contains->ExecuteScalar(Doc(R"({Name: "xaby"})")).AsBoolean());

  auto in = Query::In("$.n", BsonArray{BsonValue(1), BsonValue(2)});
  EXPECT_EQ(in->Type(), BsonExpressionType::In);
  EXPECT_TRUE(in->ExecuteScalar(Doc("{n: 2}")).AsBoolean());
  EXPECT_FALSE(Query::In("$.n", BsonArray())->ExecuteScalar(Doc("{n: 2}")).AsBoolean());

  auto any = QueryAny::EQ("$.tags", BsonValue("x"));
  EXPECT_EQ(any->Source(), "$.tags[*] ANY=@0");
  EXPECT_TRUE(any->IsANY());
  EXPECT_TRUE(any->ExecuteScalar(Doc(R"({tags: ["a", "x"]})")).AsBoolean());
}

// What a parse gives, operand by operand.
void ExpectSameExpression(const BsonExpressionPtr& actual, const BsonExpressionPtr& expected) {
  // Both sides must be null together. After that the null test ends the recursion, which walks
  // down the left and right operands.
  ASSERT_EQ(actual == nullptr, expected == nullptr);
  if (!expected)
    return;
  EXPECT_EQ(actual->Source(), expected->Source());
  EXPECT_EQ(actual->Type(), expected->Type());
  EXPECT_EQ(actual->Parameters().ToString(), expected->Parameters().ToString());
  EXPECT_EQ(actual->Fields(), expected->Fields());
  EXPECT_EQ(actual->IsImmutable(), expected->IsImmutable());
  EXPECT_EQ(actual->UseSource(), expected->UseSource());
  EXPECT_EQ(actual->IsScalar(), expected->IsScalar());
  EXPECT_EQ(actual->IsANY(), expected->IsANY());
  ExpectSameExpression(actual->Left(), expected->Left());
  ExpectSameExpression(actual->Right(), expected->Right());
}

// A builder called again for the same field reuses its parse: every value, of whatever kind,
// must give what a fresh parse of the text with that value gives.
TEST(QueryBuildersTest, RepeatedBuildsMatchAFreshParse) {
  struct Case {
    const char* field;
    const char* op;
    BsonExpressionPtr (*build)(std::string_view, const BsonValue&);
  };
  // The last entry's operator has a leading space because op serves only for the trace text; the
  // comparison itself comes from the build function.
  const Case cases[] = {
      {"$.v", "=", Query::EQ},           {"$.v", "<", Query::LT},   {"$.v", "<=", Query::LTE},
      {"$.v", ">=", Query::GTE},         {"$.v", "!=", Query::Not}, {"UPPER($.s)", "=", Query::EQ},
      {"$.list", " ANY=", QueryAny::EQ},
  };
  // Neighbouring values change kind on purpose, as with Int32 5, Int64 5 and 5.5, so anything kept
  // from the previous build of the same field would show up as a wrong type or value.
  const BsonValue values[] = {BsonValue(5),          BsonValue(int64_t{5}), BsonValue(5.5),
                              BsonValue("abc"),      BsonValue("ABC"),      BsonValue::Null,
                              BsonValue(true),       Doc("{x: 1}"),         BsonArray{BsonValue(5)},
                              BsonValue(int64_t{-1})};
  const BsonDocument docs[] = {Doc("{v: 5, s: 'abc', list: [5, 'abc']}"), Doc("{v: 'abc'}"),
                               Doc("{v: 5.5, list: [{x: 1}]}"), Doc("{}"), Doc("{v: true}")};
  for (const Case& c : cases) {
    // In the second round every field and value has been built before, so reuse is tested for each
    // of them and not just for the first value.
    for (int round = 0; round < 2; ++round) {
      for (const BsonValue& value : values) {
        SCOPED_TRACE(std::string(c.field) + c.op + value.ToString());
        auto built = c.build(c.field, value);
        BsonDocument parameters;
        parameters.Set("0", value);
        // Parses the canonical text of the built expression, such as $.list[*] ANY=@0, with a
        // parameter document of its own, to serve as the reference.
        auto fresh = BsonExpression::Create(built->Source(), parameters);
        ExpectSameExpression(built, fresh);
        EXPECT_EQ(built->Right()->ExecuteScalar().ToString(),
                  fresh->Right()->ExecuteScalar().ToString());
        // The documents cover a match, a value of another kind and absent fields.
        for (const BsonDocument& doc : docs) {
          EXPECT_EQ(built->ExecuteScalar(doc).ToString(), fresh->ExecuteScalar(doc).ToString())
              << doc.ToString();
        }
      }
    }
  }
}

// The engine sets "key" in an expression's parameters while grouping: that must reach the
// expression's operands, as in a parse, and no other expression of the same builder.
TEST(QueryBuildersTest, RepeatedBuildsShareNoParameterDocument) {
  auto first = Query::EQ("$.g", BsonValue(1));
  auto second = Query::EQ("$.g", BsonValue(2));
  // The copy still shares its content with the expression: setting "0" to 7 through it changes
  // what the right operand of first yields.
  BsonDocument parameters = first->Parameters();
  parameters.Set("0", BsonValue(7));
  EXPECT_EQ(first->Right()->ExecuteScalar().AsInt32(), 7);
  EXPECT_EQ(second->Right()->ExecuteScalar().AsInt32(), 2);
  // A build made after the change must give 3, so the 7 may not have reached whatever the builder
  // keeps for reuse.
  EXPECT_EQ(Query::EQ("$.g", BsonValue(3))->Right()->ExecuteScalar().AsInt32(), 3);
  EXPECT_TRUE(second->ExecuteScalar(Doc("{g: 2}")).AsBoolean());
}

// Builds of one text on many threads at once share its parse and compiled form: each must
// still read only its own value.
TEST(QueryBuildersTest, ConcurrentBuildsKeepTheirOwnValues) {
  constexpr int kThreads = 4;
  constexpr int kBuilds = 200;
  std::vector<std::thread> threads;
  // The threads only count mismatches here, and the one check is made after all of them have been
  // joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kBuilds; ++i) {
        // Each build gets a number of its own: thread 1 starts at 200 and the last value is 799,
        // so a value leaking in from another thread cannot pass as the right one.
        int value = t * kBuilds + i;
        auto built = Query::EQ("$.concurrent", BsonValue(value));
        BsonDocument match;
        match.Set("concurrent", BsonValue(value));
        // Tests the operand alone and the whole expression, since each has to read the value of
        // this build.
        if (built->Right()->ExecuteScalar().AsInt32() != value ||
            !built->ExecuteScalar(match).AsBoolean()) {
          wrong++;
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A field that fails to parse fails on every call, not only the first.
TEST(QueryBuildersTest, AFieldThatFailsToParseFailsEveryTime) {
  // The second pass would notice a failed parse that had been kept and handed out as a result.
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(Query::EQ("$.a +", BsonValue(1)), ZoltException);
}

// Both sides start with their own @0, so the right one has to become @1 when the parameter
// documents are merged. Without that the two values would collide under one name.
TEST(QueryBuildersTest, AndOrRenumberTheRightParameters) {
  auto both = Query::And(Query::EQ("$.a", BsonValue(1)), Query::EQ("$.b", BsonValue(2)));
  EXPECT_EQ(both->Source(), "($.a=@0 AND $.b=@1)");
  EXPECT_EQ(both->Parameters().ToString(), R"({"0":1,"1":2})");
  EXPECT_TRUE(both->ExecuteScalar(Doc("{a: 1, b: 2}")).AsBoolean());
  EXPECT_FALSE(both->ExecuteScalar(Doc("{a: 1, b: 1}")).AsBoolean());

  // The list form joins from the left, which gives the nested parentheses. The third value
  // contains the characters @0 itself; as a parameter value it must stay as it is.
  auto three = Query::And({Query::EQ("$.a", BsonValue(1)), Query::EQ("$.b", BsonValue(2)),
                           Query::EQ("$.c", BsonValue("@0 \"x\""))});
  EXPECT_EQ(three->Source(), "(($.a=@0 AND $.b=@1) AND $.c=@2)");
  EXPECT_TRUE(three->ExecuteScalar(Doc(R"({a: 1, b: 2, c: "@0 \"x\""})")).AsBoolean());

  // Texts inside the right side are not touched, named parameters are kept unless they clash.
  auto named = Query::Or(BsonExpression::Create("$.s = '@0' OR $.t = @k", BsonDocument{{"k", 1}}),
                         BsonExpression::Create("$.u = @k", BsonDocument{{"k", 2}}));
  EXPECT_EQ(named->Source(), "($.s=\"@0\" OR $.t=@k OR $.u=@0)");
  EXPECT_TRUE(named->ExecuteScalar(Doc("{u: 2}")).AsBoolean());
  // If the right side read the left side's k, which is 1, this document would match.
  EXPECT_FALSE(named->ExecuteScalar(Doc("{u: 1}")).AsBoolean());

  // One text serves every value.
  auto other = Query::And(Query::EQ("$.a", BsonValue(7)), Query::EQ("$.b", BsonValue(8)));
  EXPECT_EQ(other->Source(), both->Source());
  EXPECT_TRUE(other->ExecuteScalar(Doc("{a: 7, b: 8}")).AsBoolean());
}

// A blank field, an empty search text and a missing operand all count as null arguments, while a
// list with a single predicate is an argument error with a fixed message.
TEST(QueryBuildersTest, ArgumentErrors) {
  EXPECT_THROW(Query::EQ(" ", BsonValue(1)), ArgumentNullException);
  EXPECT_THROW(Query::Contains("$.a", ""), ArgumentNullException);
  EXPECT_THROW(QueryAny::EQ("", BsonValue(1)), ArgumentNullException);
  EXPECT_THROW(Query::And(nullptr, Query::EQ("a", BsonValue(1))), ArgumentNullException);
  EXPECT_THROW(Query::Or(Query::EQ("a", BsonValue(1)), nullptr), ArgumentNullException);
  try {
    Query::And(std::vector<BsonExpressionPtr>{Query::EQ("a", BsonValue(1))});
    FAIL();
  } catch (const ArgumentException& error) {
    EXPECT_STREQ(error.what(), "At least two Query should be passed");
  }
  // The field has to be one complete expression: the b left over after $.a is a parse error, not
  // something to ignore.
  EXPECT_THROW(Query::EQ("$.a b", BsonValue(1)), ZoltException);
}

TEST(QueryToSqlTest, NewQueryAndEveryClause) {
  Query query;
  EXPECT_EQ(query.ToSQL("col"), "SELECT $\nFROM col");
  // Compares the pointers, so a new query must hold the shared root expression itself and not an
  // equal copy.
  EXPECT_EQ(query.Select.get(), BsonExpression::Root().get());
  EXPECT_EQ(query.Order, Query::Ascending);
  EXPECT_EQ(query.IntoAutoId, BsonAutoId::ObjectId);

  query.ExplainPlan = true;
  query.Into = "other";
  query.IntoAutoId = BsonAutoId::Int64;
  query.Includes = {BsonExpression::Create("$.ref"), BsonExpression::Create("$.ref2")};
  query.Where = {BsonExpression::Create("$.a = 1"), BsonExpression::Create("$.b > 2")};
  query.GroupBy = BsonExpression::Create("$.g");
  query.Having = BsonExpression::Create("COUNT(*) > 1");
  query.OrderBy = BsonExpression::Create("$.o");
  query.Order = Query::Descending;
  query.Limit = 10;
  query.Offset = 5;
  query.ForUpdate = true;
  // The clauses come out in a fixed order, with the predicates of Where joined by AND and the
  // expressions in canonical form, so $.a = 1 is printed as $.a=1. A missing collection name is
  // printed as <null>.
  EXPECT_EQ(query.ToSQL(std::nullopt),
            "EXPLAIN\nSELECT $\nINTO other:int64\nFROM <null>\nINCLUDE $.ref, $.ref2\n"
            "WHERE $.a=1 AND $.b>2\nGROUP BY $.g\nHAVING COUNT(*)>1\nORDER BY $.o DESC\n"
            "LIMIT 10\nOFFSET 5\nFOR UPDATE");
  // Zero is neither of the two directions; the text shows it as invalid and no exception is
  // raised, so a badly filled query can still be printed.
  query.Order = 0;
  EXPECT_NE(query.ToSQL("c").find("ORDER BY $.o INVALID(0)"), std::string::npos);
  query.Select = nullptr;
  EXPECT_NE(query.ToSQL("c").find("SELECT <null>"), std::string::npos);
}

}  // namespace
}  // namespace docdb
