/*
 * Evaluates the operators of the expression language: arithmetic, comparisons, paths into
 * documents and arrays, and the building of documents and arrays. Operands of unsuitable types
 * mostly give null instead of an error, so an expression can run over mixed data. Comparisons go
 * through CompareTo with the caller's collation, and their ANY and ALL forms apply the same tests
 * to a sequence, stopping at the first deciding item. Array indexes and filters evaluate a nested
 * expression with the root document and parameters passed along. Filtering is lazy and works on
 * its own copies of these inputs.
 */
#include "docdb/document/bson_expression_operators.h"

#include <limits>
#include <optional>

#include "docdb/document/bson_array.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_expression_methods.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

using Ops = BsonExpressionOperators;

namespace {

// The ticks a number stands for (halves to even; OverflowException beyond 64 bits).
DateTime Shift(const DateTime& date, const BsonValue& ticks, bool back) {
  int64_t amount = ticks.AsInt64();
  if (back) {
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow, which
    // is undefined behavior.
    if (amount == std::numeric_limits<int64_t>::min()) {
      throw ArgumentOutOfRangeException("value",
                                        "The added or subtracted value results in an "
                                        "un-representable DateTime.");
    }
    amount = -amount;
  }
  return date.AddTicks(amount);
}

// The sub-expression evaluated on one element: the root as source and root, the element as
// current, with the evaluation's collation and parameters.
BsonValue EvaluateOn(const BsonExpression& expression, const BsonValue* root,
                     const BsonValue* current, const Collation& collation,
                     const BsonValue* parameters) {
  // The inputs hold plain pointers to the caller's values, which therefore have to stay alive
  // until Evaluate returns.
  EvaluationInputs in;
  in.source_single = root;
  in.root = root;
  in.current = current;
  in.collation = &collation;
  in.parameters = parameters;
  // Evaluate gets this local as working space, so the result is taken out as a value of its own
  // before the local goes away.
  BsonValue scratch;
  return TakeValue(expression.Evaluate(in, scratch), scratch);
}

// Stops at the first item that passes; an empty sequence gives false.
template <class Predicate>
BsonValue Any(BsonSequence left, Predicate predicate) {
  auto cursor = left.Open();
  while (const BsonValue* item = cursor->Next()) {
    if (predicate(*item))
      return BsonValue(true);
  }
  return BsonValue(false);
}

// Stops at the first item that fails; an empty sequence gives true, as no item breaks the rule.
template <class Predicate>
BsonValue All(BsonSequence left, Predicate predicate) {
  auto cursor = left.Open();
  while (const BsonValue* item = cursor->Next()) {
    if (!predicate(*item))
      return BsonValue(false);
  }
  return BsonValue(true);
}

// A value that is not a text simply does not match, so mixed data raises no error here.
bool Like(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return left.IsString() && right.IsString() &&
         StringExtensions::SqlLike(left.AsString(), right.AsString(), c);
}

// Both bounds are included: 1 and 5 both lie between [1, 5]. The order of the bounds matters,
// since [5, 1] asks for a value of at least 5 and at most 1. Anything but an array of two values
// throws.
bool Between(const Collation& c, const BsonValue& left, const BsonValue& right) {
  if (!right.IsArray() || right.AsArray().Count() != 2) {
    throw InvalidOperationException("BETWEEN expression need an array with 2 values");
  }
  BsonArray bounds = right.AsArray();
  return left.CompareTo(bounds[0], c) >= 0 && left.CompareTo(bounds[1], c) <= 0;
}

// A right side that is not an array is treated as a list of one, so the test becomes plain
// equality.
bool In(const Collation& c, const BsonValue& left, const BsonValue& right) {
  if (!right.IsArray())
    return left.CompareTo(right, c) == 0;
  for (const BsonValue& item : right.AsArray().Items()) {
    if (item.CompareTo(left, c) == 0)
      return true;
  }
  return false;
}

BsonValue Concat(const std::string& left, const std::string& right) {
  // A text has at least as many bytes as UTF-16 code units, so short texts need no count.
  if (static_cast<int64_t>(left.size() + right.size()) > BsonExpressionMethods::kMaxTextLength) {
    // Reached only when the byte count is over the limit. The exact count may still pass: a
    // character of three UTF-8 bytes is a single UTF-16 unit.
    BsonExpressionMethods::CheckTextLength(
        static_cast<int64_t>(Utf8::Utf16Length(left) + Utf8::Utf16Length(right)), "right");
  }
  return BsonValue(left + right);
}

}  // namespace

// The text tests come first, so a text plus a date is joined and never shifts the date. A number
// counts as ticks when the other side is a date, in either order. Other pairs, such as a boolean
// and a number, give null.
BsonValue Ops::ADD(const BsonValue& left, const BsonValue& right) {
  if (left.IsString() && right.IsString())
    return Concat(left.AsString(), right.AsString());
  if (left.IsString() || right.IsString()) {
    return Concat(BsonExpressionMethods::STRING(left).AsString(),
                  BsonExpressionMethods::STRING(right).AsString());
  }
  if (left.IsDateTime() && right.IsNumber())
    return BsonValue(Shift(left.AsDateTime(), right, false));
  if (left.IsNumber() && right.IsDateTime())
    return BsonValue(Shift(right.AsDateTime(), left, false));
  if (left.IsNumber() && right.IsNumber())
    return left + right;
  return BsonValue::Null;
}

BsonValue Ops::MINUS(const BsonValue& left, const BsonValue& right) {
  if (left.IsDateTime() && right.IsNumber())
    return BsonValue(Shift(left.AsDateTime(), right, true));
  if (left.IsNumber() && right.IsDateTime())
    return BsonValue(Shift(right.AsDateTime(), left, true));
  if (left.IsNumber() && right.IsNumber())
    return left - right;
  return BsonValue::Null;
}

BsonValue Ops::MULTIPLY(const BsonValue& left, const BsonValue& right) {
  if (left.IsNumber() && right.IsNumber())
    return left * right;
  return BsonValue::Null;
}

// The null result covers operands that are not numbers; a zero divisor is left to the number
// division itself.
BsonValue Ops::DIVIDE(const BsonValue& left, const BsonValue& right) {
  if (left.IsNumber() && right.IsNumber())
    return left / right;
  return BsonValue::Null;
}

BsonValue Ops::MOD(const BsonValue& left, const BsonValue& right) {
  if (!left.IsNumber() || !right.IsNumber())
    return BsonValue::Null;
  // Numbers other than Int32 throw, while operands that are not numbers gave null above.
  if (!left.IsInt32() || !right.IsInt32())
    throw InvalidCastException();
  int32_t a = left.AsInt32();
  int32_t b = right.AsInt32();
  if (b == 0)
    throw DivideByZeroException();
  // The quotient of this pair does not fit 32 bits, which makes the remainder undefined in C++ and
  // can stop the process, so it is refused first.
  if (a == std::numeric_limits<int32_t>::min() && b == -1)
    throw OverflowException();
  // The sign follows the left operand: -7 % 3 gives -1.
  return BsonValue(a % b);
}

BsonValue Ops::EQ(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(left.CompareTo(right, c) == 0);
}
BsonValue Ops::NEQ(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(left.CompareTo(right, c) != 0);
}
BsonValue Ops::GT(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(left.CompareTo(right, c) > 0);
}
BsonValue Ops::GTE(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(left.CompareTo(right, c) >= 0);
}
BsonValue Ops::LT(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(left.CompareTo(right, c) < 0);
}
BsonValue Ops::LTE(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(left.CompareTo(right, c) <= 0);
}
BsonValue Ops::LIKE(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(Like(c, left, right));
}
BsonValue Ops::BETWEEN(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(Between(c, left, right));
}
BsonValue Ops::IN(const Collation& c, const BsonValue& left, const BsonValue& right) {
  return BsonValue(In(c, left, right));
}

// TEST is pasted into a lambda, so it may use the names `item`, `right` and `c`. Capturing by
// reference works because Any and All run the lambda before they return.
#define DOCDB_ANY_ALL(NAME, TEST)                                                            \
  BsonValue Ops::NAME##_ANY(const Collation& c, BsonSequence left, const BsonValue& right) { \
    return Any(std::move(left), [&](const BsonValue& item) { return TEST; });                \
  }                                                                                          \
  BsonValue Ops::NAME##_ALL(const Collation& c, BsonSequence left, const BsonValue& right) { \
    return All(std::move(left), [&](const BsonValue& item) { return TEST; });                \
  }

// For [1, 2, 3] against 2, EQ_ANY stops at the second item with true and EQ_ALL at the first with
// false. NEQ_ANY is not the opposite of EQ_ANY: for [1, 2] against 1 both are true.
DOCDB_ANY_ALL(EQ, item.CompareTo(right, c) == 0)
DOCDB_ANY_ALL(NEQ, item.CompareTo(right, c) != 0)
DOCDB_ANY_ALL(GT, item.CompareTo(right, c) > 0)
DOCDB_ANY_ALL(GTE, item.CompareTo(right, c) >= 0)
DOCDB_ANY_ALL(LT, item.CompareTo(right, c) < 0)
DOCDB_ANY_ALL(LTE, item.CompareTo(right, c) <= 0)
DOCDB_ANY_ALL(LIKE, Like(c, item, right))
DOCDB_ANY_ALL(BETWEEN, Between(c, item, right))
DOCDB_ANY_ALL(IN, In(c, item, right))

#undef DOCDB_ANY_ALL

BsonValue Ops::PARAMETER_PATH(const BsonValue* parameters, const std::string& name) {
  // Running without parameters is allowed, and every parameter then reads as null.
  if (parameters == nullptr)
    return BsonValue::Null;
  // No name means the whole parameter document.
  if (name.empty())
    return *parameters;
  return parameters->IsDocument() ? parameters->AsDocument().Get(name) : BsonValue::Null;
}

BsonValue Ops::MEMBER_PATH(const BsonValue* value, const std::string& name) {
  // A null pointer means there is no value to read from, which is an error; a value that is null
  // gives null further down.
  if (value == nullptr) {
    throw ZoltException(0, "Field '" + name +
                               "' is invalid in the select list because it is not contained in "
                               "either an aggregate function or the GROUP BY clause.");
  }
  if (name.empty())
    return *value;
  if (value->IsDocument())
    return value->AsDocument().Get(name);
  return BsonValue::Null;
}

// The index comes from the expression text, or from a parameter when `expr` is one. An index
// outside the array gives null rather than an error.
BsonValue Ops::ARRAY_INDEX(const BsonValue& value, int32_t index, const SubExpression& expr,
                           const BsonValue* root, const Collation& collation,
                           const BsonValue* parameters) {
  if (!value.IsArray())
    return BsonValue::Null;
  // Other kinds of sub-expression are ignored here and the fixed index is used.
  if (expr && expr->Type() == BsonExpressionType::Parameter) {
    BsonValue result = EvaluateOn(*expr, root, root, collation, parameters);
    if (!result.IsNumber()) {
      throw ZoltException(0,
                          "Parameter expression must return number when called inside an "
                          "array");
    }
    index = result.AsInt32();
  }
  BsonArray array = value.AsArray();
  // A negative index counts from the end: in an array of 3, -1 becomes 2, and -4 becomes -1, which
  // is out of range. The 64-bit sum cannot overflow.
  int64_t position = index < 0 ? static_cast<int64_t>(array.Count()) + index : index;
  if (position < 0 || position >= array.Count())
    return BsonValue::Null;
  return array[static_cast<int>(position)];
}

BsonSequence Ops::ARRAY_FILTER(const BsonValue& value, int32_t index, const SubExpression& filter,
                               const BsonValue* root, const Collation& collation,
                               const BsonValue* parameters) {
  if (!value.IsArray())
    return BsonSequence();
  BsonArray array = value.AsArray();
  // The largest int32 stands for all elements; the filter is not evaluated and may be empty in
  // that case.
  if (index == std::numeric_limits<int32_t>::max())
    return BsonSequence::FromArray(array);
  // The filter runs later, when the sequence is read, and the caller's pointers may be gone by
  // then, so root and parameters are copied. The optional keeps a missing root distinct from a
  // root that is null.
  std::optional<BsonValue> root_copy;
  if (root != nullptr)
    root_copy = *root;
  BsonValue parameters_copy = parameters != nullptr ? *parameters : BsonValue(BsonDocument());
  return BsonSequence([array, filter, root_copy, collation, parameters_copy] {
    return BsonSequence::MakeCursor([array, filter, root_copy, collation, parameters_copy,
                                     i = size_t{0}]() mutable -> const BsonValue* {
      const auto& items = array.Items();
      while (i < items.size()) {
        // The position moves on before the filter runs, so the next call resumes after this item.
        // The pointer returned below refers to the array held by the cursor.
        const BsonValue& item = items[i++];
        BsonValue keep = EvaluateOn(*filter, root_copy ? &*root_copy : nullptr, &item, collation,
                                    &parameters_copy);
        // Only a boolean true keeps the item; null or a number drops it.
        if (keep.IsBoolean() && keep.AsBoolean())
          return &item;
      }
      return nullptr;
    });
  });
}

// Builds a document, except that a single "$" key with a text value becomes the typed value it
// names: {"$numberLong": "42"} gives the INT64 conversion of "42". With a second key, a value that
// is not a text or an unknown "$" name, the result is an ordinary document.
BsonValue Ops::DOCUMENT_INIT(const std::vector<std::string>& keys, std::vector<BsonValue> values) {
  // The loop below reads both lists by the same index, so unequal lengths must be refused first.
  Constants::ENSURE(keys.size() == values.size(), "both keys/value must contains same length");
  if (keys.size() == 1 && keys[0].starts_with('$') && values[0].IsString()) {
    const std::string& key = keys[0];
    const BsonValue& text = values[0];
    if (key == "$oid")
      return BsonExpressionMethods::OBJECTID(text);
    if (key == "$date")
      return BsonExpressionMethods::DATETIME(Collation::Binary(), text);
    if (key == "$guid")
      return BsonExpressionMethods::GUID(text);
    if (key == "$binary")
      return BsonExpressionMethods::BINARY(text);
    // The text is not looked at for this key and the next; the key alone decides.
    if (key == "$maxValue")
      return BsonValue::MaxValue;
    if (key == "$minValue")
      return BsonValue::MinValue;
    if (key == "$numberLong")
      return BsonExpressionMethods::INT64(text);
    if (key == "$numberDecimal")
      return BsonExpressionMethods::DECIMAL(Collation::Binary(), text);
  }
  BsonDocument document;
  // The fields are set in the order of the keys, and the values can be moved because this method
  // owns the list.
  for (size_t i = 0; i < keys.size(); ++i)
    document.Set(keys[i], std::move(values[i]));
  return document;
}

BsonValue Ops::DOCUMENT_INIT_LIST(const std::vector<std::string>& keys,
                                  std::vector<BsonValue> values) {
  return DOCUMENT_INIT(keys, std::move(values));
}

std::vector<BsonValue> Ops::VALUES_INIT() {
  return {};
}

// Takes and returns the list by value, so calls can be chained from VALUES_INIT. Moving the list
// in avoids copying every element at each step.
std::vector<BsonValue> Ops::VALUES_ADD(std::vector<BsonValue> list, const BsonValue& value) {
  list.push_back(value);
  return list;
}

BsonValue Ops::ARRAY_INIT(std::vector<BsonValue> values) {
  return BsonArray(std::move(values));
}

BsonValue Ops::ARRAY_INIT_LIST(std::vector<BsonValue> values) {
  return BsonArray(std::move(values));
}

}  // namespace docdb
