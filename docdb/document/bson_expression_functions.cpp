/*
 * Evaluates a sub-expression for the elements of a sequence to project, select or order them. Each
 * operation copies the root, collation and parameters into a shared Frame, then returns a sequence
 * whose factory opens the input anew for each enumeration. The factory and the MAP and FILTER
 * cursors hold the frame, so a result does not depend on the caller's root, collation or
 * parameters staying alive. MAP and FILTER take elements as they are asked for, while SORT reads
 * its whole input on opening.
 */
#include "docdb/document/bson_expression_functions.h"

#include <algorithm>
#include <optional>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/utf8.h"

namespace docdb {

namespace {

// What a lazy result keeps of the evaluation that made it.
struct Frame {
  // A null root stays absent and reaches the sub-expression as null, while null parameters become
  // an empty document, so Inputs has a parameter document to point at in either case.
  Frame(const BsonValue* root, const Collation& collation, const BsonValue* parameters)
      : collation(collation),
        parameters(parameters != nullptr ? *parameters : BsonValue(BsonDocument())) {
    if (root != nullptr)
      this->root = *root;
  }

  // The pointers lead into this frame and to the caller's element, so both must outlive the use of
  // the inputs.
  EvaluationInputs Inputs(const BsonValue* current) const {
    EvaluationInputs in;
    in.source_single = root ? &*root : nullptr;
    in.root = root ? &*root : nullptr;
    in.current = current;
    in.collation = &collation;
    in.parameters = &parameters;
    return in;
  }

  BsonValue Scalar(const BsonExpression& expression, const BsonValue* current) const {
    BsonValue scratch;
    return TakeValue(expression.Evaluate(Inputs(current), scratch), scratch);
  }

  std::optional<BsonValue> root;
  Collation collation;
  BsonValue parameters;
};

using CursorPtr = std::shared_ptr<BsonSequence::Cursor>;

}  // namespace

BsonSequence BsonExpressionFunctions::MAP(const BsonValue* root, const Collation& collation,
                                          const BsonValue* parameters, BsonSequence input,
                                          const SubExpression& expression) {
  auto frame = std::make_shared<const Frame>(root, collation, parameters);
  return BsonSequence([frame, input, expression] {
    return BsonSequence::MakeCursor([frame, expression, items = CursorPtr(input.Open()),
                                     inner = CursorPtr(), current = BsonValue(),
                                     value = BsonValue()]() mutable -> const BsonValue* {
      for (;;) {
        // An inner sequence left from an earlier call is drained first; when it ends, or was empty
        // from the start, the loop goes on to the next element instead of ending the result.
        if (inner) {
          if (const BsonValue* next = inner->Next())
            return next;
          inner.reset();
        }
        const BsonValue* item = items->Next();
        if (item == nullptr)
          return nullptr;
        // Copied into the cursor because the inner sequence is read over several later calls with
        // its inputs pointing here.
        current = *item;
        if (expression->IsScalar()) {
          value = frame->Scalar(*expression, &current);
          return &value;
        }
        inner = expression->Enumerate(frame->Inputs(&current)).Open();
      }
    });
  });
}

BsonSequence BsonExpressionFunctions::FILTER(const BsonValue* root, const Collation& collation,
                                             const BsonValue* parameters, BsonSequence input,
                                             const SubExpression& predicate) {
  auto frame = std::make_shared<const Frame>(root, collation, parameters);
  return BsonSequence([frame, input, predicate] {
    return BsonSequence::MakeCursor(
        [frame, predicate, items = CursorPtr(input.Open())]() mutable -> const BsonValue* {
          while (const BsonValue* item = items->Next()) {
            BsonValue keep = frame->Scalar(*predicate, item);
            // A result of another type, such as the number 1, drops the element without an error.
            if (keep.IsBoolean() && keep.AsBoolean())
              return item;
          }
          return nullptr;
        });
  });
}

BsonSequence BsonExpressionFunctions::SORT(const BsonValue* root, const Collation& collation,
                                           const BsonValue* parameters, BsonSequence input,
                                           const SubExpression& key) {
  return SORT(root, collation, parameters, std::move(input), key, BsonValue(1));
}

BsonSequence BsonExpressionFunctions::SORT(const BsonValue* root, const Collation& collation,
                                           const BsonValue* parameters, BsonSequence input,
                                           const SubExpression& key, const BsonValue& order) {
  bool ascending = (order.IsInt32() && order.AsInt32() > 0) ||
                   (order.IsString() && Utf8::ToLower(order.AsString()) == "asc");
  auto frame = std::make_shared<const Frame>(root, collation, parameters);
  return BsonSequence([frame, input, key, ascending] {
    // Every key is computed before the first element is passed on.
    std::vector<std::pair<BsonValue, BsonValue>> keyed;
    auto items = input.Open();
    while (const BsonValue* item = items->Next()) {
      keyed.emplace_back(frame->Scalar(*key, item), *item);
    }
    const Collation& c = frame->collation;
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      int compared = a.first.CompareTo(b.first, c);
      // Descending swaps the test rather than reversing the sorted result, so equal keys keep
      // their input order: keys 2, 1, 2 of elements a, b, c give a, c, b.
      return ascending ? compared < 0 : compared > 0;
    });
    return BsonSequence::MakeCursor(
        [sorted = std::move(keyed), i = size_t{0}]() mutable -> const BsonValue* {
          return i < sorted.size() ? &sorted[i++].second : nullptr;
        });
  });
}

}  // namespace docdb
