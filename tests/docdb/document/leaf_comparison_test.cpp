// Comparisons whose operands are both root members or parameters take a path of their own: each
// result must be the one the comparison defines (CompareTo under the collation, SqlLike for
// LIKE), whichever side each operand is on, an absent member reading as Null.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/collation.h"
#include "docdb/document/string_extensions.h"

namespace docdb {
namespace {

struct Operator {
  const char* text;
  bool (*expected)(const BsonValue& a, const BsonValue& b, const Collation& collation);
};

const Operator kOperators[] = {
    {"=", [](const BsonValue& a, const BsonValue& b,
             const Collation& c) { return a.CompareTo(b, c) == 0; }},
    {"!=", [](const BsonValue& a, const BsonValue& b,
              const Collation& c) { return a.CompareTo(b, c) != 0; }},
    {">", [](const BsonValue& a, const BsonValue& b,
             const Collation& c) { return a.CompareTo(b, c) > 0; }},
    {">=", [](const BsonValue& a, const BsonValue& b,
              const Collation& c) { return a.CompareTo(b, c) >= 0; }},
    {"<", [](const BsonValue& a, const BsonValue& b,
             const Collation& c) { return a.CompareTo(b, c) < 0; }},
    {"<=", [](const BsonValue& a, const BsonValue& b,
              const Collation& c) { return a.CompareTo(b, c) <= 0; }},
    {"LIKE",
     [](const BsonValue& a, const BsonValue& b, const Collation& c) {
       return a.IsString() && b.IsString() &&
              StringExtensions::SqlLike(a.AsString(), b.AsString(), c);
     }},
};

// The operands: the source text of each side and where its value comes from.
struct Shape {
  const char* left;
  const char* right;
  bool left_is_parameter;
  bool right_is_parameter;
};

const Shape kShapes[] = {
    {"$.a", "@0", false, true},
    {"@0", "$.a", true, false},
    {"$.a", "$.b", false, false},
    {"@0", "@1", true, true},
};

TEST(LeafComparisonTest, EveryOperatorAndOperandSideGivesTheDefinedResult) {
  const std::vector<BsonValue> values = {
      BsonValue(),     BsonValue(1),     BsonValue(int64_t{2}),
      BsonValue(2.5),  BsonValue("abc"), BsonValue("ABC"),
      BsonValue("a%"), BsonValue(true),  BsonValue(BsonDocument{{"x", 1}}),
  };
  const Collation* collations[] = {&Collation::Default(), &Collation::Binary()};
  for (const Operator& op : kOperators) {
    for (const Shape& shape : kShapes) {
      std::string text = std::string(shape.left) + " " + op.text + " " + shape.right;
      for (size_t i = 0; i < values.size(); ++i) {
        for (size_t j = 0; j < values.size(); ++j) {
          // Values of the member sides in the document (Null: the member is absent), of the
          // parameter sides in the parameters, in order.
          BsonDocument root;
          std::vector<BsonValue> parameters;
          auto place = [&](bool parameter, const char* member, const BsonValue& value) {
            if (parameter)
              parameters.push_back(value);
            else if (!value.IsNull())
              root.Set(member, value);
          };
          place(shape.left_is_parameter, "a", values[i]);
          place(shape.right_is_parameter, shape.left_is_parameter ? "a" : "b", values[j]);
          auto expression = BsonExpression::Create(text, parameters);
          for (const Collation* collation : collations) {
            SCOPED_TRACE(text + " with " + values[i].ToString() + ", " + values[j].ToString());
            BsonValue result = expression->ExecuteScalar(root, collation);
            ASSERT_TRUE(result.IsBoolean());
            EXPECT_EQ(result.AsBoolean(), op.expected(values[i], values[j], *collation));
          }
        }
      }
    }
  }
}

TEST(LeafComparisonTest, AMemberOfARootThatIsNotADocumentIsNull) {
  auto expression = BsonExpression::Create("$.a = @0", {BsonValue()});
  BsonDocument parameters{{"0", BsonValue()}};
  BsonValue root(5);
  EvaluationInputs in;
  in.root = &root;
  in.current = &root;
  in.collation = &Collation::Binary();
  in.parameters = &parameters;
  BsonValue scratch;
  const BsonValue* result = expression->Evaluate(in, scratch);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->AsBoolean());
}

}  // namespace
}  // namespace docdb
