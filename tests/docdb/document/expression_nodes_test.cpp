// The node kinds of the object mapper's trees (member, operation call, construction, array,
// indexer, conversion, negation, not) evaluated through EvaluateConstant and compiled forms:
// their results, the exact errors and where they are raised (build or evaluation), and which
// errors are wrapped.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/expression_library.h"
#include "docdb/document/platform_errors.h"
#include "tests/docdb/document/expression_cases.h"

namespace docdb {
namespace {

using K = InterpreterKind;
using I = BsonExpressionInterpreter;
using N = ExpressionNode;
using V = InterpreterValue;

// Namespace scope keeps this object alive for every row that runs later, since enumeration types
// and values refer to it by address (EnumValue{&kColor, 2}). Its name is also the kind name in
// expected texts such as "Color:2".
const InterpreterEnum kColor{"Color"};

// Called without a precision, std::to_chars writes the shortest text that reads back as the same
// value, so 0.1 gives "0.1" and 1.5f gives "1.5". A negative zero keeps its sign as "-0", which
// the negation rows depend on.
template <class T>
std::string Number(T value) {
  // 64 characters are ample for the shortest form of any float or double.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // std::to_chars writes no terminating zero, so the text has to be cut at the end pointer it
  // returns.
  return std::string(buffer, result.ptr);
}

// The kind and content of a value, with the sign of zeros and NaNs shown.
std::string Show(const V& value) {
  std::string kind = value.TypeName();
  // Absent is answered before any typed access. Its kind name is empty (see the negation and
  // complement rows), so a "kind:content" text would say nothing.
  if (value.IsAbsent())
    return "absent";
  // No later branch asks for a BsonDocument or a BsonArray, so texts such as BsonDocument:{"a":1}
  // and BsonArray:[1,2] come through here. The prefix still tells a document value from a
  // BsonValue that holds a document.
  if (const BsonValue* bson = value.AsBsonValue())
    return kind + ":" + bson->ToString();
  if (const auto* v = value.TryAs<std::string>())
    return kind + ":" + *v;
  if (const auto* v = value.TryAs<bool>())
    return kind + ":" + (*v ? "true" : "false");
  // Each integer width is tried on its own so that the right type is read. std::to_string promotes
  // the 8-bit types to int, so a Byte 1 shows as "1" and not as a control character.
  if (const auto* v = value.TryAs<uint8_t>())
    return kind + ":" + std::to_string(*v);
  if (const auto* v = value.TryAs<int8_t>())
    return kind + ":" + std::to_string(*v);
  if (const auto* v = value.TryAs<int16_t>())
    return kind + ":" + std::to_string(*v);
  if (const auto* v = value.TryAs<uint16_t>())
    return kind + ":" + std::to_string(*v);
  if (const auto* v = value.TryAs<int32_t>())
    return kind + ":" + std::to_string(*v);
  if (const auto* v = value.TryAs<uint32_t>())
    return kind + ":" + std::to_string(*v);
  if (const auto* v = value.TryAs<int64_t>())
    return kind + ":" + std::to_string(*v);
  if (const auto* v = value.TryAs<uint64_t>())
    return kind + ":" + std::to_string(*v);
  // A NaN compares unequal even to itself, so its sign bit is read with signbit and spelled out
  // here instead of being left to the library's own text for NaN. Without the sign, a negated NaN
  // would look like the one it came from.
  if (const auto* v = value.TryAs<float>())
    return kind + ":" + (std::isnan(*v) ? (std::signbit(*v) ? "-nan" : "nan") : Number(*v));
  if (const auto* v = value.TryAs<double>())
    return kind + ":" + (std::isnan(*v) ? (std::signbit(*v) ? "-nan" : "nan") : Number(*v));
  // The extra minus is added just for a zero whose sign flag is set, which gives "-0". Any other
  // negative decimal brings its sign from ToString, so -1.50 does not end up with two.
  if (const auto* v = value.TryAs<Decimal>())
    return kind + ":" + (v->SignBit() && v->IsZero() ? "-" : "") + v->ToString();
  // A character is shown as the number of its UTF-16 code unit, so u'B' appears as "Char:66" and
  // expected texts stay plain ASCII.
  if (const auto* v = value.TryAs<char16_t>())
    return kind + ":" + std::to_string(static_cast<int>(*v));
  if (const auto* v = value.TryAs<DateTime>())
    return kind + ":" + v->ToRoundTripString();
  if (const auto* v = value.TryAs<Guid>())
    return kind + ":" + v->ToString();
  if (const auto* v = value.TryAs<ObjectId>())
    return kind + ":" + v->ToString();
  // The member number is enough here, because the kind in front already names the enumeration.
  if (const auto* v = value.TryAs<EnumValue>())
    return kind + ":" + std::to_string(v->number);
  // The raw tick count is shown, so no clock formatting can hide a difference in the last digits.
  if (const auto* v = value.TryAs<TimeSpan>())
    return kind + ":" + std::to_string(v->ticks);
  // Elements go through Show again and carry their own kinds, which need not equal the element
  // kind of the array: a BsonValue[] can show a BsonDocument inside.
  if (const auto* v = value.TryAs<std::shared_ptr<const InterpreterArray>>()) {
    std::string out = kind + ":[";
    for (size_t i = 0; i < (*v)->items.size(); ++i)
      out += (i ? "," : "") + Show((*v)->items[i]);
    return out + "]";
  }
  // A kind without a branch above, such as DateTimeOffset, is shown by its name alone.
  return kind;
}

// The value, or the error kind and message ("TargetInvocation(<inner>)" for a wrapped one).
std::string Outcome(const std::function<V()>& run) {
  // This is a std::function and not a plain lambda because it has to call itself for the error
  // inside a wrapper. It captures itself by reference, which holds as long as it is used within
  // this call of Outcome.
  std::function<std::string(const std::exception_ptr&)> describe =
      [&](const std::exception_ptr& error) -> std::string {
    // Rethrowing the stored pointer recovers the concrete exception type. Handlers are tried in
    // order, so the std::exception one must stay last; placed earlier, it would take every class
    // derived from it and the specific texts would be lost.
    try {
      std::rethrow_exception(error);
    } catch (const TargetInvocationException& wrapped) {
      // The inner error is described by the same rules, so the expected text shows both that it
      // was wrapped and exactly what was raised. A doubly wrapped error would show two nested
      // "TargetInvocation(" texts.
      return "TargetInvocation(" + describe(wrapped.Inner()) + ")";
    } catch (const NotSupportedException& e) {
      return std::string("NotSupported: ") + e.what();
    } catch (const IndexOutOfRangeException& e) {
      return std::string("IndexOutOfRangeException: ") + e.what();
    } catch (const std::exception& e) {
      // The shared helper is given the exception pointer itself, not e, and supplies the kind name
      // that goes before the message, for example "FormatException" in "FormatException: boom".
      return testing_cases::ErrorKind(error) + ": " + e.what();
    }
  };
  try {
    // Show runs inside the try as well, so an error raised while the result is being described is
    // also reported as text.
    return Show(run());
  } catch (...) {
    return describe(std::current_exception());
  }
}

// Building and running both happen inside EvaluateConstant, so the text alone does not tell which
// of the two raised an error. Tests that need to know call I::Build separately.
std::string EvaluateTree(const ExpressionNodePtr& node) {
  return Outcome([&] { return I::EvaluateConstant(*node); });
}

ExpressionNodePtr C(V value) {
  return N::Constant(std::move(value));
}

// A node that fails with FormatException whenever it runs.
ExpressionNodePtr Failing() {
  // The return type is written out because a lambda that just throws would be deduced to return
  // void and would not fit the operation's signature. The throw sits in the operation, so creating
  // the node succeeds and the error appears when the call is evaluated.
  auto op = std::make_shared<InterpreterOperation>(InterpreterOperation{
      "Fail", [](const V*, const InterpreterValues&) -> V { throw FormatException("boom"); }});
  return N::Call(op, nullptr, {});
}

// The kind decides what happens around the read function: an error in a Property read is wrapped,
// one in a Field read is passed on as it is, and a Method is refused as a member. The read
// function gets a null pointer when the node has no target.
std::shared_ptr<const InterpreterMember> MemberOf(std::string name, InterpreterMember::Kind kind,
                                                  std::function<V(const V*)> read) {
  return std::make_shared<InterpreterMember>(
      InterpreterMember{std::move(name), kind, std::move(read)});
}

// The item of a BSON array at an Int32 position.
std::shared_ptr<const InterpreterIndexer> ItemIndexer() {
  // The indexer takes the first index value alone and expects it to be an Int32. A position past
  // the end makes the subscript raise IndexOutOfRangeException, which the indexer row below
  // expects to find wrapped.
  return std::make_shared<InterpreterIndexer>(
      InterpreterIndexer{"Item", [](const V& target, const InterpreterValues& indexes) {
                           return V(target.As<BsonValue>()[indexes[0].As<int32_t>()]);
                         }});
}

// The count is in bytes, which equals characters for the ASCII texts used here: "abcd" gives 4.
// The target pointer is dereferenced unchecked, so the member needs a target node. A target of
// another kind makes As raise InvalidCastException, which one row uses on purpose with the value
// 5.
V Length(const V* target) {
  return V(static_cast<int32_t>(target->As<std::string>().size()));
}

// One evaluated tree with the exact text Outcome must give for it. The name is printed when a row
// fails.
struct Row {
  const char* name;
  // A function instead of a finished node, so that each tree is built when its test runs and not
  // while the parameter tables are being set up.
  std::function<ExpressionNodePtr()> tree;
  const char* expected;
};

// GoogleTest finds this operator through the namespace of Row and prints the row's name for the
// parameter; without it the report would fall back to a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name;
}

class NodeRows : public ::testing::TestWithParam<Row> {};
TEST_P(NodeRows, Evaluate) {
  // tree() is called before EvaluateTree starts, so it is outside the try in Outcome. An exception
  // thrown by a node factory itself would therefore end the test instead of being compared with
  // the expected text; the errors expected in these rows come from EvaluateConstant.
  EXPECT_EQ(EvaluateTree(GetParam().tree()), GetParam().expected);
}

using P = InterpreterMember::Kind;

// These rows fix how the three member kinds differ when reading fails or is not allowed. The same
// cast error that Length raises would appear without "TargetInvocation(...)" if it were a field,
// so the kind passed to MemberOf matters as much as the function.
INSTANTIATE_TEST_SUITE_P(
    Members, NodeRows,
    ::testing::Values(
        Row{"property of the target",
            [] { return N::Member(MemberOf("Length", P::Property, Length), C(V("abcd"))); },
            "Int32:4"},
        Row{"field of no target",
            [] {
              // The read function answers whether its target pointer is null, so "Boolean:true"
              // confirms what a member without a target node is handed.
              return N::Member(
                  MemberOf("Zero", P::Field, [](const V* target) { return V(target == nullptr); }),
                  nullptr);
            },
            "Boolean:true"},
        Row{"property read error is wrapped with the raised error inside",
            [] { return N::Member(MemberOf("Length", P::Property, Length), C(V(5))); },
            "TargetInvocation(InvalidCastException: Unable to cast a value of kind 'Int32' to "
            "the kind asked for.)"},
        Row{"field read error is not wrapped",
            [] {
              return N::Member(
                  MemberOf("F", P::Field, [](const V*) -> V { throw OverflowException("big"); }),
                  nullptr);
            },
            "OverflowException: big"},
        Row{"a method is no readable member",
            [] { return N::Member(MemberOf("ToString", P::Method, Length), C(V("a"))); },
            "NotSupported: Unsupported BSON expression member 'ToString'."},
        Row{"the parser's own member read: AsBoolean of a non-Boolean",
            [] { return N::Unary(ExpressionNodeKind::AsBoolean, C(V(BsonValue(1)))); },
            "TargetInvocation(InvalidCastException: Unable to cast BsonValue of type Int32 to "
            "Boolean.)"}));

// Errors from operations and constructors arrive bare, while an indexer counts as a property read
// and has its errors wrapped. A change to the wrapping of one kind of node must leave the others
// as these rows have them.
INSTANTIATE_TEST_SUITE_P(
    CallsAndConstructors, NodeRows,
    ::testing::Values(
        Row{"operation on a target with arguments in order",
            [] {
              // Target and arguments are three different texts joined in the order received, so
              // any swap would change "t,a,b".
              auto op = std::make_shared<InterpreterOperation>(
                  InterpreterOperation{"Join", [](const V* target, const InterpreterValues& args) {
                                         std::string out = target->As<std::string>();
                                         for (const auto& arg : args)
                                           out += "," + arg.As<std::string>();
                                         return V(out);
                                       }});
              return N::Call(op, C(V("t")), {C(V("a")), C(V("b"))});
            },
            "String:t,a,b"},
        Row{"operation error reaches the caller unchanged",
            [] {
              return N::Call(std::make_shared<InterpreterOperation>(
                                 InterpreterOperation{"Divide",
                                                      [](const V*, const InterpreterValues&) -> V {
                                                        throw DivideByZeroException();
                                                      }}),
                             nullptr, {});
            },
            "DivideByZeroException: Attempted to divide by zero."},
        Row{"an argument that fails stops the call before the operation runs",
            [] {
              // The operation and the failing argument raise different errors, so the text shows
              // how far the call got: "FormatException: boom" means that the arguments were
              // evaluated first and the operation was not entered.
              auto op = std::make_shared<InterpreterOperation>(
                  InterpreterOperation{"Never", [](const V*, const InterpreterValues&) -> V {
                                         throw InvalidOperationException("operation ran");
                                       }});
              // The valid argument comes first, so the failure happens with the argument list
              // already partly evaluated.
              return N::Call(op, nullptr, {C(V(1)), Failing()});
            },
            "FormatException: boom"},
        Row{"constructor with arguments",
            [] {
              // Year, month and day are read by position. With 2024, 1 and 31, a mixed-up order
              // could not give the expected date.
              auto make = std::make_shared<InterpreterConstructor>(InterpreterConstructor{
                  "DateTime", [](const InterpreterValues& args) {
                    return V(DateTime(args[0].As<int32_t>(), args[1].As<int32_t>(),
                                      args[2].As<int32_t>()));
                  }});
              return N::New(make, {C(V(2024)), C(V(1)), C(V(31))});
            },
            "DateTime:2024-01-31T00:00:00.0000000"},
        Row{"constructor error reaches the caller unchanged",
            [] {
              auto make = std::make_shared<InterpreterConstructor>(
                  InterpreterConstructor{"DateTime", [](const InterpreterValues&) -> V {
                                           throw ArgumentOutOfRangeException("month");
                                         }});
              return N::New(make, {});
            },
            "ArgumentOutOfRangeException: Specified argument was out of the range of valid "
            "values. (Parameter 'month')"},
        Row{"indexer reads the target with the index values",
            [] {
              // Positions count from zero, so index 2 of [10, 20, 30] is 30.
              return N::Index(ItemIndexer(), C(V(BsonValue(BsonArray{10, 20, 30}))), {C(V(2))});
            },
            "BsonValue:30"},
        Row{"indexer error is wrapped as a property read",
            [] { return N::Index(ItemIndexer(), C(V(BsonValue(BsonArray{10}))), {C(V(3))}); },
            "TargetInvocation(IndexOutOfRangeException: Index was outside the bounds of the "
            "array.)"},
        Row{"a call that names no operation is no node to build",
            [] { return N::Call(std::shared_ptr<const InterpreterOperation>(), nullptr, {}); },
            "NotSupported: BSON expression interpreter does not support node 'Call': ()."},
        Row{"a binary operator is no node to build",
            [] {
              // Other makes a node that is known just by a name and its operands. The refusal
              // names the node and then writes it out with its operands, hence both 'Modulo' and
              // "Modulo(5, 2)" in the message.
              return N::Other("Modulo", {C(V(5)), C(V(2))});
            },
            "NotSupported: BSON expression interpreter does not support node 'Modulo': "
            "Modulo(5, 2)."},
        Row{"constant text hands out the text", [] { return N::Constant(std::string("name")); },
            "String:name"},
        Row{"constant keys are a text array",
            [] {
              return N::Constant(std::vector<std::string>{"a", "b"});
            },
            "String[]:[String:a,String:b]"}));

// One valid value and one value of another kind per supported element kind.
struct ElementKind {
  K kind;
  V valid;
  // Mostly a close neighbour of the valid value, often the same number in another width or
  // signedness, such as Int64 3 for an Int32 array. That shows that elements are checked by kind
  // and not converted. Object accepts any kind, so its entry is simply an absent value and is not
  // tested as wrong.
  V wrong;
  // True for Object, Text, ObjectId and the three BSON kinds; false for the numbers, Boolean,
  // Char, the date and time kinds and Guid.
  bool absent_allowed;
};

// The C++ type of each literal selects the kind: 3 is an Int32, 3u a UInt32, 1.5f a Single, 1.5 a
// Double and u'a' a Char. Dropping a suffix or a cast here silently changes what a row tests.
std::vector<ElementKind> ElementKinds() {
  return {
      {K::Object, V(7), V(), true},
      {K::Text, V("x"), V(1), true},
      {K::Boolean, V(true), V(BsonValue(true)), false},
      {K::Byte, V(uint8_t{1}), V(int8_t{1}), false},
      {K::SByte, V(int8_t{-1}), V(uint8_t{1}), false},
      {K::Int16, V(int16_t{-2}), V(1), false},
      {K::UInt16, V(uint16_t{2}), V(int16_t{2}), false},
      {K::Int32, V(3), V(int64_t{3}), false},
      {K::UInt32, V(3u), V(3), false},
      {K::Int64, V(int64_t{4}), V(4), false},
      {K::UInt64, V(uint64_t{4}), V(int64_t{4}), false},
      {K::Single, V(1.5f), V(1.5), false},
      {K::Double, V(2.5), V(2.5f), false},
      {K::Decimal, V(Decimal(5)), V(5.0), false},
      {K::Char, V(u'a'), V("a"), false},
      {K::DateTime, V(DateTime(2024, 1, 2)), V(DateTimeOffset{}), false},
      {K::DateTimeOffset, V(DateTimeOffset{DateTime(2024, 1, 2), 60}), V(DateTime()), false},
      {K::TimeSpan, V(TimeSpan{10}), V(int64_t{10}), false},
      {K::Guid, V(Guid::Empty()), V(ObjectId::Empty()), false},
      {K::ObjectId, V(ObjectId::Empty()), V(Guid::Empty()), true},
      {K::BsonValue, V(BsonValue(1)), V(1), true},
      {K::BsonDocument, V(BsonDocument()), V(BsonValue(1)), true},
      {K::BsonArray, V(BsonArray{1}), V(BsonDocument()), true},
  };
}

// Each kind is tried three times: with a second valid element, with one of the wrong kind and with
// an absent one.
TEST(ArrayNodeTest, EveryElementKindTakesExactlyItsOwnValues) {
  auto kinds = ElementKinds();
  // Pins the size of the table, so that a row dropped by mistake is noticed instead of quietly
  // narrowing the loop. Adding a kind means raising this number.
  ASSERT_EQ(kinds.size(), 23u);
  for (const auto& row : kinds) {
    std::string name = InterpreterKindName(row.kind);
    // The first element is valid in every array, so a failure is caused by the second one, the
    // element under test.
    auto array_of = [&](V element) {
      return N::NewArray(InterpreterType::ArrayOf(InterpreterType::Of(row.kind)),
                         {C(row.valid), C(std::move(element))});
    };
    // For Int32 this expects "Int32[]:[Int32:3,Int32:3]".
    EXPECT_EQ(EvaluateTree(array_of(row.valid)),
              name + "[]:[" + Show(row.valid) + "," + Show(row.valid) + "]");
    // Object is left out because there is no kind of value that it refuses.
    if (row.kind != K::Object) {
      // rfind with position 0 can match only at the start, so a result of 0 means that the text
      // begins with this prefix. The rest of the message is left open.
      EXPECT_EQ(EvaluateTree(array_of(row.wrong)).rfind("InvalidCastException: ", 0), 0u)
          << name << " took " << Show(row.wrong);
    }
    // The absent case has two outcomes: the element is kept as absent, or the array is refused
    // with a message that names the element kind.
    std::string absent = EvaluateTree(array_of(V()));
    if (row.absent_allowed) {
      EXPECT_EQ(absent, name + "[]:[" + Show(row.valid) + ",absent]");
    } else {
      EXPECT_EQ(absent,
                "InvalidCastException: An array of '" + name + "' cannot hold an absent value.");
    }
  }
}

TEST(ArrayNodeTest, BsonValuesHoldingContainersFillDocumentAndArrayArrays) {
  // The element goes in as a BsonValue and comes out with the kind BsonDocument, so the array
  // holds the document itself and not its BSON wrapper.
  auto document = N::NewArray(InterpreterType::ArrayOf(InterpreterType::Of(K::BsonDocument)),
                              {C(V(BsonValue(BsonDocument{{"a", 1}})))});
  EXPECT_EQ(EvaluateTree(document), R"(BsonDocument[]:[BsonDocument:{"a":1}])");
  auto array = N::NewArray(InterpreterType::ArrayOf(InterpreterType::Of(K::BsonArray)),
                           {C(V(BsonValue(BsonArray{1, 2})))});
  EXPECT_EQ(EvaluateTree(array), "BsonArray[]:[BsonArray:[1,2]]");
  // A document is a BSON value.
  auto values = N::NewArray(InterpreterType::ArrayOf(InterpreterType::Of(K::BsonValue)),
                            {C(V(BsonDocument())), C(V(BsonValue::Null))});
  // The document keeps its own kind inside the BsonValue array, and BSON null is a real value that
  // shows as "BsonValue:null", unlike an absent element.
  EXPECT_EQ(EvaluateTree(values), "BsonValue[]:[BsonDocument:{},BsonValue:null]");
}

TEST(ArrayNodeTest, ElementsRunFirstToLastAndTextArraysKeepTheirOrder) {
  auto texts = N::NewArray(InterpreterType::ArrayOf(InterpreterType::Of(K::Text)),
                           {C(V("c")), C(V("a")), C(V("b"))});
  EXPECT_EQ(EvaluateTree(texts), "String[]:[String:c,String:a,String:b]");
  auto empty = N::NewArray(InterpreterType::ArrayOf(InterpreterType::Of(K::Int32)), {});
  // No elements still gives an array of the right type, not an absent value.
  EXPECT_EQ(EvaluateTree(empty), "Int32[]:[]");
  // The first failing element ends the evaluation.
  auto failing = N::NewArray(InterpreterType::ArrayOf(InterpreterType::Of(K::Int32)),
                             {C(V("not a number")), Failing()});
  // The first element has the wrong kind and the second raises FormatException when it runs.
  // Seeing the cast error means that the first element was checked before the second was
  // evaluated.
  EXPECT_EQ(EvaluateTree(failing).rfind("InvalidCastException", 0), 0u);
}

TEST(ArrayNodeTest, UnsupportedElementKindsFailWhileTheTreeIsBuilt) {
  // Each type is paired with the name the refusal must quote, which also fixes how optional,
  // enumeration, array and sequence types are written in messages.
  const std::vector<std::pair<InterpreterType, std::string>> refused = {
      {InterpreterType::OptionalOf(K::Int32), "Nullable<Int32>"},
      {InterpreterType::EnumOf(kColor), "Color"},
      {InterpreterType::ArrayOf(InterpreterType::Of(K::Int32)), "Int32[]"},
      {InterpreterType::Of(K::Sequence), "IEnumerable<BsonValue>"},
      {InterpreterType::Of(K::Collation), "Collation"},
  };
  ExpressionContext context;
  for (const auto& [element, name] : refused) {
    // The element would fail if it ran: the refusal comes before any evaluation.
    auto node = N::NewArray(InterpreterType::ArrayOf(element), {Failing()});
    // Build is called without running the resulting form. If the refusal were moved to evaluation,
    // Build would succeed and the outcome would be "absent" instead of this error.
    EXPECT_EQ(
        Outcome([&] {
          I::Build(*node, context);
          // Needed to satisfy the signature that Outcome takes; the value is reached just when
          // Build raises nothing.
          return V();
        }),
        "NotSupported: BSON expression interpreter does not support arrays of '" + name + "'.");
  }
  // NewArray expects the array type, not the element type. Passing plain Int32 gives a different
  // error from an unsupported element kind, again while the tree is being built.
  auto no_element = N::NewArray(InterpreterType::Of(K::Int32), {Failing()});
  EXPECT_EQ(Outcome([&] {
              I::Build(*no_element, context);
              return V();
            }),
            "InvalidOperationException: Array type 'Int32' has no element type.");
  // The addresses are compared, not the contents: two requests with separately made but equal
  // types must return the same factory object.
  EXPECT_EQ(&I::GetArrayFactory(InterpreterType::Of(K::Int32)),
            &I::GetArrayFactory(InterpreterType::Of(K::Int32)));
}

// Like Row, but it calls the conversion and operator functions directly, with no tree around them.
struct StepRow {
  const char* name;
  // Passed to Outcome as it is, so everything the row does, including making its input values,
  // happens inside the try.
  std::function<V()> run;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const StepRow& row) {
  return out << row.name;
}

class StepRows : public ::testing::TestWithParam<StepRow> {};
TEST_P(StepRows, Result) {
  EXPECT_EQ(Outcome(GetParam().run), GetParam().expected);
}

// The null operation selects the built-in conversion rules; a non-null one would decide the result
// on its own, as the first conversion row shows.
V ConvertTo(V value, InterpreterType type) {
  return I::ConvertValue(value, type, nullptr);
}

V ConvertTo(V value, K kind) {
  return ConvertTo(std::move(value), InterpreterType::Of(kind));
}

// It doubles its argument only if it was called with no target and exactly one argument, and gives
// -1 otherwise. A doubled number in a row therefore also confirms the way the operation was
// called.
const InterpreterOperation kTwice{
    "Twice", [](const V* target, const InterpreterValues& args) {
      // The result stays an Int32 whatever type the conversion names: 21 converted "to Text" with
      // this operation is expected as "Int32:42", so the operation's result is not converted
      // again.
      return V(target == nullptr && args.size() == 1 ? args[0].As<int32_t>() * 2 : -1);
    }};

// Rounding to integers takes halves to the even neighbour (2.5 to 2, 3.5 to 4, -1.5 to -2), and
// the range applies to the rounded number: 18446744073709551615.5 would round to ...616 and
// overflows, while -9223372036854775808.4999 rounds to the smallest Int64 and fits. The time span
// of 90061 seconds is 1 day, 1 hour, 1 minute and 1 second; at ten million ticks per second, the 5
// extra ticks give the final .0000005. The bytes C3 A9 are the UTF-8 form of one character, code
// unit 233.
INSTANTIATE_TEST_SUITE_P(
    Conversions, StepRows,
    ::testing::Values(
        StepRow{"an operation converts, with the value as its one argument",
                [] { return I::ConvertValue(V(21), InterpreterType::Of(K::Text), &kTwice); },
                "Int32:42"},
        StepRow{"absent stays absent", [] { return ConvertTo(V(), K::Int32); }, "absent"},
        StepRow{"a value of the target kind stays itself",
                [] { return ConvertTo(V(int16_t{-3}), K::Int16); }, "Int16:-3"},
        StepRow{"any value is an object", [] { return ConvertTo(V(2.5f), K::Object); },
                "Single:2.5"},
        StepRow{"an optional kind converts to its underlying kind",
                [] { return ConvertTo(V(int64_t{7}), InterpreterType::OptionalOf(K::Int32)); },
                "Int32:7"},
        StepRow{"an integer becomes the enumeration member with that number",
                [] { return ConvertTo(V(uint8_t{2}), InterpreterType::EnumOf(kColor)); },
                "Color:2"},
        StepRow{"an optional enumeration too",
                [] { return ConvertTo(V(3), InterpreterType::EnumOf(kColor, true)); }, "Color:3"},
        StepRow{"an enumeration takes only integers",
                [] { return ConvertTo(V("Red"), InterpreterType::EnumOf(kColor)); },
                "ArgumentException: The value passed in must be an enum base or an underlying "
                "type for an enum, such as an Int32."},
        StepRow{"an enumeration member converts to its number",
                [] {
                  // The enumeration's address gives the value its kind, and the 2 is what the
                  // conversion returns.
                  return ConvertTo(V(EnumValue{&kColor, 2}), K::Int32);
                },
                "Int32:2"},
        StepRow{"narrowing in range", [] { return ConvertTo(V(int64_t{-128}), K::SByte); },
                "SByte:-128"},
        StepRow{"narrowing out of range overflows", [] { return ConvertTo(V(300), K::Byte); },
                "OverflowException: Value was either too large or too small for Byte."},
        StepRow{"a negative value is no unsigned one", [] { return ConvertTo(V(-1), K::UInt64); },
                "OverflowException: Value was either too large or too small for UInt64."},
        StepRow{
            "the largest unsigned 64-bit value",
            [] { return ConvertTo(V(Decimal(std::numeric_limits<uint64_t>::max())), K::UInt64); },
            "UInt64:18446744073709551615"},
        StepRow{"a double rounds halves to even", [] { return ConvertTo(V(2.5), K::Int32); },
                "Int32:2"},
        StepRow{"a float rounds halves to even", [] { return ConvertTo(V(3.5f), K::Int64); },
                "Int64:4"},
        StepRow{"NaN overflows an integer", [] { return ConvertTo(V(std::nan("")), K::Int32); },
                "OverflowException: Value was either too large or too small for Int32."},
        StepRow{"a decimal rounds halves to even",
                [] { return ConvertTo(V(Decimal::Parse("-1.5")), K::Int16); }, "Int16:-2"},
        StepRow{"a decimal with a scale keeps all 64 unsigned bits",
                [] { return ConvertTo(V(Decimal::Parse("18446744073709551615.0")), K::UInt64); },
                "UInt64:18446744073709551615"},
        StepRow{"a decimal half rounds down to an even value",
                [] { return ConvertTo(V(Decimal::Parse("18446744073709551614.5")), K::UInt64); },
                "UInt64:18446744073709551614"},
        StepRow{"a decimal half that rounds past the range overflows",
                [] { return ConvertTo(V(Decimal::Parse("18446744073709551615.5")), K::UInt64); },
                "OverflowException: Value was either too large or too small for UInt64."},
        StepRow{"a decimal just below the smallest Int64 rounds up to it",
                [] { return ConvertTo(V(Decimal::Parse("-9223372036854775808.4999")), K::Int64); },
                "Int64:-9223372036854775808"},
        StepRow{"a decimal above a half rounds away from zero",
                [] { return ConvertTo(V(Decimal::Parse("2.5000001")), K::Int32); }, "Int32:3"},
        StepRow{"a character is its code unit", [] { return ConvertTo(V(u'A'), K::Int32); },
                "Int32:65"},
        StepRow{"a code unit is a character", [] { return ConvertTo(V(66), K::Char); }, "Char:66"},
        StepRow{"no character beyond 16 bits", [] { return ConvertTo(V(70000), K::Char); },
                "OverflowException: Value was either too large or too small for Char."},
        StepRow{"a character is no number of another kind",
                [] { return ConvertTo(V(u'A'), K::Double); },
                "InvalidCastException: Invalid cast from 'Char' to 'Double'."},
        StepRow{"a float widens exactly", [] { return ConvertTo(V(0.5f), K::Double); },
                "Double:0.5"},
        StepRow{"a double becomes a decimal", [] { return ConvertTo(V(0.1), K::Decimal); },
                "Decimal:0.1"},
        StepRow{"a boolean is one or zero", [] { return ConvertTo(V(true), K::Int32); }, "Int32:1"},
        StepRow{"a number is true when not zero", [] { return ConvertTo(V(-0.5), K::Boolean); },
                "Boolean:true"},
        StepRow{"texts read by the invariant rules",
                [] { return ConvertTo(V(" -1,234.5 "), K::Double); }, "Double:-1234.5"},
        StepRow{"an integer text", [] { return ConvertTo(V("+42"), K::UInt16); }, "UInt16:42"},
        StepRow{"an integer text out of range",
                [] { return ConvertTo(V("99999999999999999999999999999999"), K::Int64); },
                "OverflowException: Value was either too large or too small for Int64."},
        StepRow{"a malformed number text", [] { return ConvertTo(V("12a"), K::Int32); },
                "FormatException: Input string was not in a correct format."},
        StepRow{"digits split by a blank are malformed",
                [] { return ConvertTo(V("1 2"), K::Int32); },
                "FormatException: Input string was not in a correct format."},
        StepRow{"a trailing sign is malformed", [] { return ConvertTo(V("5-"), K::Int32); },
                "FormatException: Input string was not in a correct format."},
        StepRow{"two signs are malformed", [] { return ConvertTo(V("--5"), K::Int32); },
                "FormatException: Input string was not in a correct format."},
        StepRow{"a negative integer text out of range between blanks",
                [] { return ConvertTo(V(" -99999999999999999999999999999999\t"), K::Int32); },
                "OverflowException: Value was either too large or too small for Int32."},
        StepRow{"a boolean text ignoring case", [] { return ConvertTo(V(" TRUE "), K::Boolean); },
                "Boolean:true"},
        StepRow{"a text of one character", [] { return ConvertTo(V("\xC3\xA9"), K::Char); },
                "Char:233"},
        StepRow{"a text of two characters is no character",
                [] { return ConvertTo(V("ab"), K::Char); },
                "FormatException: String must be exactly one character long."},
        StepRow{"a date text", [] { return ConvertTo(V("01/31/2024"), K::DateTime); },
                "DateTime:2024-01-31T00:00:00.0000000"},
        StepRow{"numbers written as texts", [] { return ConvertTo(V(-1.5f), K::Text); },
                "String:-1.5"},
        StepRow{"a double written to round-trip", [] { return ConvertTo(V(0.1), K::Text); },
                "String:0.1"},
        StepRow{"a boolean written as a word", [] { return ConvertTo(V(false), K::Text); },
                "String:False"},
        StepRow{"a time span written as a clock",
                [] { return ConvertTo(V(TimeSpan{-(90061LL * 10'000'000 + 5)}), K::Text); },
                "String:-1.01:01:01.0000005"},
        StepRow{"a platform value becomes the BSON value the mapper stores",
                [] { return ConvertTo(V(uint32_t{4000000000u}), K::BsonValue); },
                R"(BsonValue:{"$numberLong":"4000000000"})"},
        StepRow{"a character becomes a one-character BSON text",
                [] { return ConvertTo(V(u'x'), K::BsonValue); }, R"(BsonValue:"x")"},
        StepRow{"a BSON value converts through the value it holds",
                [] { return ConvertTo(V(BsonValue(int64_t{9})), K::Int16); }, "Int16:9"},
        StepRow{"a BSON text to a number", [] { return ConvertTo(V(BsonValue("12")), K::Int32); },
                "Int32:12"},
        StepRow{"a BSON value of the target kind",
                [] { return ConvertTo(V(BsonValue("s")), K::Text); }, "String:s"},
        StepRow{"BSON null to a text is absent",
                [] { return ConvertTo(V(BsonValue::Null), K::Text); }, "absent"},
        StepRow{"BSON null to a number", [] { return ConvertTo(V(BsonValue::Null), K::Int32); },
                "InvalidCastException: Null object cannot be converted to a value type."},
        StepRow{"a BSON document to a document",
                [] {
                  // The document is held by a BsonValue, and the conversion hands out what is
                  // inside it. The next row shows that a BsonValue holding a number has no such
                  // way and fails as an invalid cast.
                  return ConvertTo(V(BsonValue(BsonDocument{{"a", 1}})), K::BsonDocument);
                },
                R"(BsonDocument:{"a":1})"},
        StepRow{"a BSON number is no document",
                [] { return ConvertTo(V(BsonValue(1)), K::BsonDocument); },
                "InvalidCastException: Invalid cast from 'BsonValue' to 'BsonDocument'."},
        StepRow{"a date is no number", [] { return ConvertTo(V(DateTime()), K::Int64); },
                "InvalidCastException: Invalid cast from 'DateTime' to 'Int64'."},
        StepRow{"nothing converts to a sequence", [] { return ConvertTo(V(1), K::Sequence); },
                "InvalidCastException: Invalid cast from 'Int32' to 'IEnumerable<BsonValue>'."}));

// Signed integers wrap instead of overflowing: negating Int16 -32768 gives 32768, whose low 16
// bits are -32768 again, and SByte -128 returns to itself in the same way. Floating-point and
// decimal values have their sign flipped, which computing 0 - x would not do for zero, since 0.0 -
// 0.0 is +0. Unsigned, text, BSON and absent values are refused.
INSTANTIATE_TEST_SUITE_P(
    Negation, StepRows,
    ::testing::Values(
        StepRow{"an operation negates", [] { return I::Negate(V(4), &kTwice); }, "Int32:8"},
        StepRow{"Int32", [] { return I::Negate(V(5), nullptr); }, "Int32:-5"},
        StepRow{"the smallest Int32 stays itself",
                [] { return I::Negate(V(std::numeric_limits<int32_t>::min()), nullptr); },
                "Int32:-2147483648"},
        StepRow{"the smallest Int64 stays itself",
                [] { return I::Negate(V(std::numeric_limits<int64_t>::min()), nullptr); },
                "Int64:-9223372036854775808"},
        StepRow{"a float zero gets the sign bit", [] { return I::Negate(V(0.0f), nullptr); },
                "Single:-0"},
        StepRow{"a float NaN flips its sign bit",
                [] { return I::Negate(V(std::numeric_limits<float>::quiet_NaN()), nullptr); },
                "Single:-nan"},
        StepRow{"a double zero gets the sign bit", [] { return I::Negate(V(0.0), nullptr); },
                "Double:-0"},
        StepRow{"a negative double", [] { return I::Negate(V(-2.5), nullptr); }, "Double:2.5"},
        StepRow{"a decimal flips its sign flag",
                [] { return I::Negate(V(Decimal::Parse("1.50")), nullptr); }, "Decimal:-1.50"},
        StepRow{"a decimal zero flips its sign flag",
                [] { return I::Negate(V(Decimal(0)), nullptr); }, "Decimal:-0"},
        StepRow{"Int16 is cut to 16 bits", [] { return I::Negate(V(int16_t{-32768}), nullptr); },
                "Int16:-32768"},
        StepRow{"SByte is cut to 8 bits", [] { return I::Negate(V(int8_t{-128}), nullptr); },
                "SByte:-128"},
        StepRow{"SByte", [] { return I::Negate(V(int8_t{7}), nullptr); }, "SByte:-7"},
        StepRow{"an unsigned kind", [] { return I::Negate(V(1u), nullptr); },
                "NotSupported: Unary negate is not supported for 'UInt32'."},
        StepRow{"a BSON value", [] { return I::Negate(V(BsonValue(1)), nullptr); },
                "NotSupported: Unary negate is not supported for 'BsonValue'."},
        StepRow{"absent has an empty kind name", [] { return I::Negate(V(), nullptr); },
                "NotSupported: Unary negate is not supported for ''."}));

// Not is logical for a Boolean and flips all bits of an Int32 or Int64, so 0 becomes -1 and -1
// becomes 0. It accepts fewer kinds than Negate: an Int16 can be negated but not complemented. A
// BSON Boolean is not unwrapped first.
INSTANTIATE_TEST_SUITE_P(
    Complement, StepRows,
    ::testing::Values(
        StepRow{"an operation complements", [] { return I::Not(V(4), &kTwice); }, "Int32:8"},
        StepRow{"a boolean", [] { return I::Not(V(true), nullptr); }, "Boolean:false"},
        StepRow{"Int32 bitwise", [] { return I::Not(V(0), nullptr); }, "Int32:-1"},
        StepRow{"Int64 bitwise", [] { return I::Not(V(int64_t{-1}), nullptr); }, "Int64:0"},
        StepRow{"Int16", [] { return I::Not(V(int16_t{1}), nullptr); },
                "NotSupported: Unary not is not supported for 'Int16'."},
        StepRow{"a BSON Boolean", [] { return I::Not(V(BsonValue(true)), nullptr); },
                "NotSupported: Unary not is not supported for 'BsonValue'."},
        StepRow{"absent", [] { return I::Not(V(), nullptr); },
                "NotSupported: Unary not is not supported for ''."}));

// The same conversions and operators reached through tree nodes, which adds the evaluation of the
// operand and the passing of the optional operation from the node.
INSTANTIATE_TEST_SUITE_P(
    UnaryNodes, NodeRows,
    ::testing::Values(
        Row{"conversion node", [] { return N::Convert(C(V(2.5)), InterpreterType::Of(K::Int32)); },
            "Int32:2"},
        Row{"conversion node with an operation",
            [] {
              // The node takes shared ownership of its operation, so the namespace-level kTwice is
              // copied into a new shared object. The result 4 is 2 doubled, where a plain
              // conversion to Int32 would have left 2.
              return N::Convert(C(V(2)), InterpreterType::Of(K::Int32),
                                std::make_shared<InterpreterOperation>(kTwice));
            },
            "Int32:4"},
        Row{"negation node", [] { return N::Unary(ExpressionNodeKind::Negate, C(V(3)), nullptr); },
            "Int32:-3"},
        Row{"not node", [] { return N::Unary(ExpressionNodeKind::Not, C(V(false)), nullptr); },
            "Boolean:true"},
        Row{"negation of a member read",
            [] {
              // The operand is itself evaluated first: the length of "ab" is the Int32 2, which is
              // then negated to -2.
              return N::Unary(ExpressionNodeKind::Negate,
                              N::Member(MemberOf("Length", P::Property, Length), C(V("ab"))),
                              nullptr);
            },
            "Int32:-2"},
        Row{"an unsupported negation fails when it runs, not when built",
            [] { return N::Unary(ExpressionNodeKind::Negate, C(V("a")), nullptr); },
            "NotSupported: Unary negate is not supported for 'String'."}));

TEST(EvaluateConstantTest, ConstantsAndInputs) {
  BsonDocument document{{"a", 1}};
  auto constant = N::Constant(BsonValue(document));
  V value = I::EvaluateConstant(*constant);
  // An ASSERT, because the next line reads the value as a BsonValue, which makes sense just when
  // the kind matches.
  ASSERT_EQ(value.Kind(), K::BsonValue);
  EXPECT_EQ(value.As<BsonValue>(), BsonValue(document));
  // A tree that reads an input fails while it is built, so its operation never runs.
  ExpressionContext context;
  // Raises an error of its own, so that if the call were ever reached, the outcome would read
  // "operation ran" instead of the refusal.
  auto op = std::make_shared<InterpreterOperation>(
      InterpreterOperation{"Never", [](const V*, const InterpreterValues&) -> V {
                             throw InvalidOperationException("operation ran");
                           }});
  // Current() gives the node that stands for the input value. EvaluateConstant has no inputs to
  // offer, so it refuses that node as 'Parameter', although the call around it is supported.
  auto reads_input = N::Call(op, nullptr, {context.Current()});
  EXPECT_EQ(EvaluateTree(reads_input),
            "NotSupported: BSON expression interpreter does not support node 'Parameter': "
            "current.");
  // The same tree compiles against its own context.
  auto form = I::Build(*N::Member(MemberOf("Length", P::Property, Length),
                                  N::Convert(context.Current(), InterpreterType::Of(K::Text))),
                       context);
  // The current value "abc" is a BsonValue, but Length wants a text. The conversion node between
  // them unwraps it, and the length is 3.
  BsonValue current("abc");
  BsonDocument parameters;
  // The inputs hold plain pointers, so current and parameters are locals that outlive every use of
  // the compiled form in this test.
  EvaluationInputs in;
  in.current = &current;
  in.collation = &Collation::Binary();
  in.parameters = &parameters;
  // Any returns a pointer to its result, so scratch is declared outside the call and is still
  // alive when Show reads through that pointer.
  V scratch;
  EXPECT_EQ(Show(*form->Any(in, scratch)), "Int32:3");
}

TEST(CompiledFormTest, ValuesOfOtherKindsFailOnlyWhenTheScalarFormRuns) {
  ExpressionContext context;
  // Both variants have the same tree shape and differ just in what the operation returns, so
  // nothing about the kind of the result can be seen before it runs. The flag is captured by copy
  // because the operation outlives this call.
  auto text_or_bson = [](bool bson) {
    return N::Call(std::make_shared<InterpreterOperation>(
                       InterpreterOperation{"Pick",
                                            [bson](const V*, const InterpreterValues&) {
                                              return bson ? V(BsonValue(5)) : V("five");
                                            }}),
                   nullptr, {});
  };
  auto good = I::CreateScalar(*text_or_bson(true), context);
  // Compiled outside any EXPECT_THROW: if the text result were refused at this point, the
  // exception would end the test.
  auto bad = I::CreateScalar(*text_or_bson(false), context);
  BsonDocument parameters;
  // in.current is left unset, since none of the trees in this test reads the current value.
  EvaluationInputs in;
  in.collation = &Collation::Binary();
  in.parameters = &parameters;
  EXPECT_EQ(good(in).AsInt32(), 5);
  // The scalar form has to give a BsonValue. The plain text "five" is not wrapped into one, so the
  // mismatch shows up as a cast error on this call.
  EXPECT_THROW(bad(in), InvalidCastException);
  // An absent value passes through (the scalar form gives it as Null).
  auto absent = I::CreateScalar(*C(V()), context);
  EXPECT_TRUE(absent(in).IsNull());
}

TEST(CompiledFormTest, ConditionalOfAnyBranchRunsTheTestAndOneBranch) {
  // Shared by all counted nodes through a reference, so it must outlive the evaluation of the
  // tree.
  int runs = 0;
  // Makes a node that gives a fixed result and counts how often it runs. The result is captured by
  // copy, because the parameter is gone by the time the operation is called.
  auto counted = [&runs](V result) {
    return N::Call(std::make_shared<InterpreterOperation>(
                       InterpreterOperation{"Counted",
                                            [&runs, result](const V*, const InterpreterValues&) {
                                              ++runs;
                                              return result;
                                            }}),
                   nullptr, {});
  };
  // The branch not chosen is a failing node, so evaluating it would replace the result with
  // "FormatException: boom". The chosen branch gives a Single, a kind that must come through
  // without being turned into a BSON value.
  auto tree = N::Conditional(counted(V(true)), counted(V(1.5f)), Failing());
  EXPECT_EQ(EvaluateTree(tree), "Single:1.5");
  // One run for the test and one for the chosen branch; evaluating either of them twice would
  // raise the count.
  EXPECT_EQ(runs, 2);
  // The test of a conditional must be a boolean.
  EXPECT_EQ(EvaluateTree(N::Conditional(C(V(1)), C(V(1)), C(V(2)))),
            "InvalidCastException: Unable to cast object of type 'Int32' to type 'Boolean'.");
  // And-also of interpreter values: the right side is skipped after false.
  EXPECT_EQ(EvaluateTree(N::Binary(ExpressionNodeKind::AndAlso, C(V(false)), Failing())),
            "Boolean:false");
}

}  // namespace
}  // namespace docdb
