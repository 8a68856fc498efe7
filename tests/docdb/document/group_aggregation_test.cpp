// The one-pass evaluation of aggregates over a group against the evaluation over the group as a
// re-enumerable sequence: members with missing fields, nulls, texts and mixed number kinds, and
// the empty group; and the shapes that must be left to the sequence evaluation.
#include "docdb/document/group_aggregation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "docdb/document/json_reader.h"

namespace docdb {
namespace {

// Goes through the lenient reader and AsDocument, so the text has to hold a JSON object.
BsonDocument GroupJson(const std::string& text) {
  JsonReader reader(text);
  return reader.Deserialize().AsDocument();
}

// Each field exercises a different gap. Field a mixes Int32, Int64 and a text; b is absent from
// the second member; c is null once, 3 once and absent twice; s is null in the third and absent in
// the fourth; t has an empty array and one absence; d exists only in the last. Changing a value
// here shifts the expected texts in the case table and in the parameter test below.
std::vector<BsonValue> GroupMembers() {
  return {GroupJson(R"({"_id": 1, "a": 1, "b": 2.5, "c": null, "l": {"$numberLong": "5000000000"},
                  "s": "x", "t": [1, 2]})"),
          GroupJson(R"({"_id": 2, "a": 2, "c": 3, "l": 1, "s": "y", "t": []})"),
          GroupJson(R"({"_id": 3, "a": "t", "b": 1, "s": null, "t": [3]})"),
          GroupJson(R"({"_id": 4, "a": {"$numberLong": "7"}, "b": -0.5, "d": {"x": 1}})")};
}

// Folds the members one by one: Create builds the one-pass form, Start opens the state of one
// group, Add feeds it each member, and Value finishes the result.
std::string OnePassValue(const BsonExpressionPtr& expression,
                         const std::vector<BsonValue>& members) {
  std::shared_ptr<const GroupAggregation> form = GroupAggregation::Create({expression});
  EXPECT_NE(form, nullptr) << expression->Source();
  // EXPECT_NE does not stop the function, and ASSERT cannot be used where a value is returned, so
  // this check keeps the null form from being dereferenced.
  if (form == nullptr)
    return "";
  const Collation& collation = Collation::Binary();
  GroupAggregation::Group group = form->Start(collation);
  for (const BsonValue& member : members)
    group.Add(member);
  // The index is the expression's place in the list given to Create, which holds just one here.
  return group.Value(0).ToString();
}

// Uses the same binary collation as OnePassValue, so a difference between the two results cannot
// come from how texts are ordered.
std::string SequenceValue(const BsonExpressionPtr& expression,
                          const std::vector<BsonValue>& members) {
  BsonSequence source = BsonSequence::FromValues(members);
  return expression->ExecuteScalar(&source, nullptr, nullptr, &Collation::Binary()).ToString();
}

struct GroupCase {
  const char* expression;
  // What the sequence evaluation gives over GroupMembers(), and over no member.
  const char* over_members;
  const char* over_none;
};

class GroupAggregationCases : public ::testing::TestWithParam<GroupCase> {};

// Both evaluations are held to the same literal, not merely to each other, so a mistake they share
// still fails. With no members nothing is added, and the one-pass result has to come from the
// starting state alone.
TEST_P(GroupAggregationCases, OnePassGivesTheSequenceResult) {
  const GroupCase& c = GetParam();
  BsonExpressionPtr expression = BsonExpression::Create(c.expression);
  EXPECT_EQ(SequenceValue(expression, GroupMembers()), c.over_members);
  EXPECT_EQ(OnePassValue(expression, GroupMembers()), c.over_members);
  EXPECT_EQ(SequenceValue(expression, {}), c.over_none);
  EXPECT_EQ(OnePassValue(expression, {}), c.over_none);
}

// SUM(*.a) adds 1, 2 and 7, skips the text, and turns Int64 because of the last member. AVG(*.b)
// divides 3.0 by the three numbers, while COUNT(*.b) gives 4, since an absent field counts as a
// null. That null is also why MIN(*.b) is null. Over no member MIN and MAX give the extreme
// values, so MAX(*.b) * 2 becomes null there.
INSTANTIATE_TEST_SUITE_P(
    Aggregates, GroupAggregationCases,
    ::testing::Values(
        GroupCase{"SUM(*.a)", R"({"$numberLong":"10"})", "0"}, GroupCase{"SUM(*.b)", "3.0", "0"},
        GroupCase{"SUM(*.l)", R"({"$numberLong":"5000000001"})", "0"},
        GroupCase{"SUM(*.c)", "3", "0"}, GroupCase{"SUM(*.missing)", "0", "0"},
        GroupCase{"COUNT(*)", "4", "0"}, GroupCase{"COUNT(*.b)", "4", "0"},
        GroupCase{"COUNT(FILTER(* => @.b > 0))", "2", "0"},
        GroupCase{"MIN(*.a)", "1", R"({"$minValue":"1"})"},
        GroupCase{"MIN(*.b)", "null", R"({"$minValue":"1"})"},
        GroupCase{"MAX(*.a)", R"("t")", R"({"$maxValue":"1"})"},
        GroupCase{"MAX(*.c)", "3", R"({"$maxValue":"1"})"}, GroupCase{"FIRST(*.b)", "2.5", "null"},
        GroupCase{"LAST(*.b)", "-0.5", "null"},
        GroupCase{"COUNT(FILTER(* => @._id = 2))", "1", "0"}, GroupCase{"AVG(*.b)", "1.0", "0"},
        GroupCase{"AVG(*.a)", "3.333333333", "0"},
        GroupCase{"ANY(FILTER(* => @.s = 'y'))", "true", "false"},
        GroupCase{"ANY(FILTER(* => @.s = 'z'))", "false", "false"},
        GroupCase{"ARRAY(*.s)", R"(["x","y",null,null])", "[]"}, GroupCase{"SUM(*.t[*])", "6", "0"},
        GroupCase{"COUNT(*.t[*])", "3", "0"}, GroupCase{"MAX(*.d.x)", "1", R"({"$maxValue":"1"})"},
        GroupCase{"{n: COUNT(*), s: SUM(*.a) + SUM(*.c), m: MAX(*.b) * 2, k: 'k'}",
                  R"({"n":4,"s":{"$numberLong":"13"},"m":5.0,"k":"k"})",
                  R"({"n":0,"s":0,"m":null,"k":"k"})"}));

// @key stands outside the aggregate and @min inside its filter, so the parameters have to reach
// both places. With @min = 2 the filter keeps 2, the text "t", which ranks above numbers, and 7,
// hence n is 3.
TEST(GroupAggregationTest, ParametersReachTheFinishAndTheArguments) {
  BsonDocument parameters;
  parameters.Set("min", BsonValue(2));
  parameters.Set("key", BsonValue("g"));
  BsonExpressionPtr expression =
      BsonExpression::Create("{k: @key, n: COUNT(FILTER(* => @.a >= @min))}", parameters);
  EXPECT_EQ(SequenceValue(expression, GroupMembers()), R"({"k":"g","n":3})");
  EXPECT_EQ(OnePassValue(expression, GroupMembers()), R"({"k":"g","n":3})");
}

// Create answers null for these, which tells the caller to use the sequence evaluation. Among them
// are the bare sequence *.a, calls such as TOP, JOIN and SORT, a COUNT(*) nested in the mapping of
// each member, and aggregates under IIF or AND.
TEST(GroupAggregationTest, ShapesThatReadTheGroupOtherwiseAreLeftToTheSequence) {
  for (const char* text :
       {"*.a", "TOP(*, 2)", "JOIN(*.s)", "SUM(MAP(TOP(*, 2) => @.a))", "COUNT(DISTINCT(*.a))",
        "IIF(true, SUM(*.a), 0)", "COUNT(*) > 1 AND SUM(*.a) > 0", "SUM(MAP(* => COUNT(*)))",
        "ARRAY(SORT(* => @.a))", "IIF(COUNT(*) > 3, SUM(*.a) > 0, false)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(GroupAggregation::Create({BsonExpression::Create(text)}), nullptr);
  }
}

}  // namespace
}  // namespace docdb

namespace docdb {
namespace {

TEST(GroupAggregationTest, FieldNamesOnlyWhereEachAggregateReadsOneRootField) {
  // Dereferences the result of Create unchecked, so it suits only texts that have a one-pass form.
  auto names = [](const char* text) {
    return GroupAggregation::Create({BsonExpression::Create(text)})->FieldNames();
  };
  // COUNT(*) adds no name, and a is listed once though two aggregates read it.
  EXPECT_EQ(names("{n: COUNT(*), s: SUM(*.a), t: MAX(*.a), u: MIN(*.b)}"),
            (std::vector<std::string>{"a", "b"}));
  // No value means the fields cannot be narrowed to a list, unlike an empty list. An array path, a
  // nested path, a whole member and a filter each lead to it.
  EXPECT_EQ(names("SUM(*.t[*])"), std::nullopt);
  EXPECT_EQ(names("SUM(*.d.x)"), std::nullopt);
  EXPECT_EQ(names("FIRST(*)"), std::nullopt);
  EXPECT_EQ(names("COUNT(FILTER(* => @.a > 1))"), std::nullopt);
}

}  // namespace
}  // namespace docdb
