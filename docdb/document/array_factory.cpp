/*
 * Builds the typed arrays that a BSON expression evaluates to, holding every item to the array's
 * element kind. GetArrayFactory checks the element type and picks that kind's factory from a table
 * built once; CreateArray then runs the element evaluators in order and passes each result through
 * Stored, which keeps, unwraps or rejects it. A rejected item throws, so no partly filled array is
 * returned.
 */
#include <vector>

#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

namespace {

// These bounds are both a range check and the base of the factory table, so the enumerators from
// Object to BsonArray must stay contiguous and each be a usable element kind.
constexpr size_t kFirstElementKind = static_cast<size_t>(InterpreterKind::Object);
constexpr size_t kLastElementKind = static_cast<size_t>(InterpreterKind::BsonArray);

// The kinds whose values may be absent (no value) in an array of them.
bool AllowsAbsent(InterpreterKind kind) {
  switch (kind) {
    case InterpreterKind::Object:
    case InterpreterKind::Text:
    case InterpreterKind::ObjectId:
    case InterpreterKind::BsonValue:
    case InterpreterKind::BsonDocument:
    case InterpreterKind::BsonArray:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void ThrowElement(const InterpreterValue& value, InterpreterKind element) {
  throw InvalidCastException("Unable to cast object of type '" + value.TypeName() + "' to type '" +
                             InterpreterKindName(element) + "'.");
}

// The value as stored in an array of `element`: a BSON value that holds a document or an array
// counts as one, as a document or array is a BSON value.
InterpreterValue Stored(InterpreterValue value, InterpreterKind element, bool absent_allowed) {
  if (value.IsAbsent()) {
    if (!absent_allowed)
      throw InvalidCastException(std::string("An array of '") + InterpreterKindName(element) +
                                 "' cannot hold an absent value.");
    return value;
  }
  // Null when the value is not a BSON value; the document and array cases below then fail the cast
  // unless the kind already matches.
  const BsonValue* bson = value.AsBsonValue();
  switch (element) {
    case InterpreterKind::Object:
      return value;
    case InterpreterKind::BsonValue:
      if (bson == nullptr)
        ThrowElement(value, element);
      return value;
    case InterpreterKind::BsonDocument:
      if (value.Kind() == InterpreterKind::BsonDocument)
        return value;
      if (bson == nullptr || !bson->IsDocument())
        ThrowElement(value, element);
      return InterpreterValue(bson->AsDocument());
    case InterpreterKind::BsonArray:
      if (value.Kind() == InterpreterKind::BsonArray)
        return value;
      if (bson == nullptr || !bson->IsArray())
        ThrowElement(value, element);
      return InterpreterValue(bson->AsArray());
    // The remaining kinds need an exact match: nothing is converted from one kind to another.
    default:
      if (value.Kind() != element)
        ThrowElement(value, element);
      return value;
  }
}

}  // namespace

ArrayFactory::ArrayFactory(InterpreterKind element)
    : element_(element), absent_allowed_(AllowsAbsent(element)) {}

InterpreterValue ArrayFactory::CreateArray(const std::vector<EvaluatorPtr>& elements,
                                           const EvaluationInputs& in) const {
  auto array = std::make_shared<InterpreterArray>();
  array->element = InterpreterType::Of(element_);
  array->items.reserve(elements.size());
  for (const auto& evaluator : elements) {
    InterpreterValue scratch;
    // The result may lie in scratch or in a value held elsewhere. Only scratch may be moved from;
    // the other is copied, as its owner still needs it.
    const InterpreterValue* value = evaluator->Any(in, scratch);
    array->items.push_back(
        Stored(value == &scratch ? std::move(scratch) : *value, element_, absent_allowed_));
  }
  return InterpreterValue(std::shared_ptr<const InterpreterArray>(std::move(array)));
}

const ArrayFactory& BsonExpressionInterpreter::GetArrayFactory(const InterpreterType& element) {
  size_t kind = static_cast<size_t>(element.kind);
  if (element.optional || kind < kFirstElementKind || kind > kLastElementKind) {
    throw NotSupportedException("BSON expression interpreter does not support arrays of '" +
                                element.Name() + "'.");
  }
  // Made once on first use, even with several threads, and not changed afterwards, so the returned
  // reference stays valid. The factory for kind k sits at k - kFirstElementKind, which puts Object
  // at 0.
  static const std::vector<ArrayFactory> factories = [] {
    std::vector<ArrayFactory> made;
    for (size_t k = kFirstElementKind; k <= kLastElementKind; ++k)
      made.emplace_back(static_cast<InterpreterKind>(k));
    return made;
  }();
  return factories[kind - kFirstElementKind];
}

}  // namespace docdb
