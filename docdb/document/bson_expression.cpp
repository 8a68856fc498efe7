/*
 * Turns expression text into an evaluable tree and runs it against documents. The text-based
 * Create overloads lead to ParseAndCompile, which parses by mode and compiles the resulting node
 * through CompileNow; compiled forms live in two process-wide caches keyed by source text, one for
 * scalar and one for enumerable expressions. Because forms are shared, parameter values travel in
 * EvaluationInputs instead of being fixed in a form. WithParameters copies a tree to bind other
 * values, and evaluation of the copy goes through Parsed(). ExecuteScalar evaluates at once to a
 * single value, while Execute returns a sequence that does its work when opened.
 */
#include "docdb/document/bson_expression.h"

#include <optional>

#include "docdb/document/block_pool.h"
#include "docdb/document/bson_expression_cache.h"
#include "docdb/document/bson_expression_parser.h"
#include "docdb/document/expression_library.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

namespace {

BsonExpressionCache& ScalarCache() {
  static BsonExpressionCache cache;
  return cache;
}

BsonExpressionCache& EnumerableCache() {
  static BsonExpressionCache cache;
  return cache;
}

// The argument count is part of the key, so overloads of one name stay distinct: "sum" with 1
// argument gives "SUM~1".
std::string LibraryKey(std::string_view name, int count) {
  return Utf8::ToUpper(name) + "~" + std::to_string(count);
}

}  // namespace

std::string BsonExpressionTypeName(BsonExpressionType type) {
  // Indexed by the enumerator's numeric value, so the order here has to follow BsonExpressionType;
  // the empty entry fills index 0. A value past the table prints as its number, for example 31 as
  // "31".
  static const char* const kNames[] = {"",
                                       "Double",
                                       "Int",
                                       "String",
                                       "Boolean",
                                       "Null",
                                       "Array",
                                       "Document",
                                       "Parameter",
                                       "Call",
                                       "Path",
                                       "Modulo",
                                       "Add",
                                       "Subtract",
                                       "Multiply",
                                       "Divide",
                                       "Equal",
                                       "Like",
                                       "Between",
                                       "GreaterThan",
                                       "GreaterThanOrEqual",
                                       "LessThan",
                                       "LessThanOrEqual",
                                       "NotEqual",
                                       "In",
                                       "Or",
                                       "And",
                                       "Map",
                                       "Filter",
                                       "Sort",
                                       "Source"};
  auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::to_string(index);
}

BsonExpressionPtr BsonExpression::Create(std::string_view expression) {
  return Create(expression, BsonDocument());
}

// Positional arguments become parameters named by their index, so two arguments are bound as "0"
// and "1".
BsonExpressionPtr BsonExpression::Create(std::string_view expression, std::vector<BsonValue> args) {
  BsonDocument parameters;
  for (size_t i = 0; i < args.size(); ++i)
    parameters.Set(std::to_string(i), std::move(args[i]));
  return Create(expression, parameters);
}

BsonExpressionPtr BsonExpression::Create(std::string_view expression,
                                         const BsonDocument& parameters) {
  if (StringExtensions::IsNullOrWhiteSpace(expression))
    throw ArgumentNullException("expression");
  // Checked before the tokenizer copies the text, so oversized input is refused without being
  // parsed. Text of exactly kMaxTextLength bytes is still accepted.
  if (expression.size() > kMaxTextLength) {
    throw ZoltException::UnexpectedToken(
        "Expression text longer than " + std::to_string(kMaxTextLength) + " bytes", nullptr);
  }
  Tokenizer tokenizer{std::string(expression)};
  auto result =
      ParseAndCompile(tokenizer, BsonExpressionParserMode::Full, parameters, DocumentScope::Root);
  // The parser stops where a complete expression ends, so anything but the end of text here is
  // left over and is rejected instead of being ignored.
  const Token& next = tokenizer.ReadToken();
  if (next.Type != TokenType::Eof)
    throw ZoltException::UnexpectedToken(&next);
  return result;
}

// Unlike the text overload, this leaves whatever follows the expression in the tokenizer for the
// caller, so an expression can be read from the middle of a longer statement.
BsonExpressionPtr BsonExpression::Create(Tokenizer& tokenizer, BsonExpressionParserMode mode,
                                         const BsonDocument& parameters) {
  return ParseAndCompile(tokenizer, mode, parameters, DocumentScope::Root);
}

// The scope reaches only the Full and Single parsers; the two document builders take none. Only
// the returned node is compiled here, its operands being compiled by EnsureCompiled when they are
// first needed.
BsonExpressionPtr BsonExpression::ParseAndCompile(Tokenizer& tokenizer,
                                                  BsonExpressionParserMode mode,
                                                  const BsonDocument& parameters,
                                                  DocumentScope scope) {
  auto context = std::make_shared<const ExpressionContext>();
  BsonExpressionPtr result;
  switch (mode) {
    case BsonExpressionParserMode::Full:
      result = BsonExpressionParser::ParseFullExpression(tokenizer, context, parameters, scope);
      break;
    case BsonExpressionParserMode::Single:
      result = BsonExpressionParser::ParseSingleExpression(tokenizer, context, parameters, scope);
      break;
    case BsonExpressionParserMode::SelectDocument:
      result = BsonExpressionParser::ParseSelectDocumentBuilder(tokenizer, context, parameters);
      break;
    case BsonExpressionParserMode::UpdateDocument:
      result = BsonExpressionParser::ParseUpdateDocumentBuilder(tokenizer, context, parameters);
      break;
  }
  // Nobody else holds the new node yet, which is what allows compiling it without the once-flag.
  result->CompileOwned();
  return result;
}

const BsonExpressionPtr& BsonExpression::Root() {
  static const BsonExpressionPtr root = Create("$");
  return root;
}

// The acquire load pairs with the release store below, so a thread that sees the flag set also
// sees the finished delegate. If CompileNow throws, the flag stays clear and call_once lets a
// later caller try again.
void BsonExpression::EnsureCompiled() const {
  if (compiled_.load(std::memory_order_acquire))
    return;
  std::call_once(compile_once_, [this] {
    CompileNow();
    compiled_.store(true, std::memory_order_release);
  });
}

// For a node still private to one thread. Calling it on a shared node could race with
// EnsureCompiled, since it bypasses compile_once_.
void BsonExpression::CompileOwned() const {
  if (compiled_.load(std::memory_order_relaxed))
    return;
  CompileNow();
  compiled_.store(true, std::memory_order_release);
}

// Fills just one of the two delegates, chosen by is_scalar_. The cache key is the source text
// alone, so a form must not depend on this node's parameter values. The form that Put returns is
// the one kept, not the one passed in.
void BsonExpression::CompileNow() const {
  if (is_scalar_) {
    EvaluatorPtr form = ScalarCache().Get(source_);
    if (!form) {
      form = ScalarCache().Put(
          source_, BsonExpressionInterpreter::CreateScalar(*tree_, *context_).Evaluator());
    }
    scalar_ = BsonExpressionScalarDelegate(std::move(form));
  } else {
    EvaluatorPtr form = EnumerableCache().Get(source_);
    if (!form) {
      form = EnumerableCache().Put(
          source_, BsonExpressionInterpreter::CreateEnumerable(*tree_, *context_).Evaluator());
    }
    enumerable_ = BsonExpressionEnumerableDelegate(std::move(form));
  }
}

BsonExpressionPtr BsonExpression::WithParameters(const BsonDocument& parameters) const {
  return CopyWithParameters(parameters_, parameters);
}

// Rebinds the whole tree recursively. Parameter documents are compared by their shared data, not
// their contents: an equal but separately built document does not count as from.
BsonExpressionPtr BsonExpression::CopyWithParameters(const BsonDocument& from,
                                                     const BsonDocument& to) const {
  // Compiled here once, the original hands its form to every copy: a copy compiling lazily
  // would pay its own once-flag (a system call on first use) in each query.
  EnsureCompiled();
  // Operands with a document of their own (none in a parse today) keep it.
  auto copy = detail::MakePooled<BsonExpression>(
      PrivateTag(), parameters_.DocData() == from.DocData() ? to : parameters_);
  // Copies of a copy point straight at the first parsed expression, so chains of origins do not
  // build up and that expression stays alive as long as a copy does.
  copy->origin_ = origin_ ? origin_ : shared_from_this();
  if (left_)
    copy->left_ = left_->CopyWithParameters(from, to);
  if (right_)
    copy->right_ = right_->CopyWithParameters(from, to);
  // Marks the copy as ready although its own delegates are left unset, which is why evaluation
  // must read them through Parsed(). Relaxed order is enough because the copy has not been handed
  // out yet.
  copy->compiled_.store(true, std::memory_order_relaxed);
  return copy;
}

size_t BsonExpression::CachedFormCount() {
  return ScalarCache().Size() + EnumerableCache().Size();
}

void BsonExpression::ThrowNotScalar() const {
  throw ZoltException(0, "Expression `" + Source() +
                             "` is not a scalar expression and can return more than one result");
}

// Relies on the comparison types being contiguous from Equal to In; going by the name table, Or
// and And lie just after and are excluded.
bool BsonExpression::IsPredicate() const {
  auto code = static_cast<int>(Type());
  return code >= static_cast<int>(BsonExpressionType::Equal) &&
         code <= static_cast<int>(BsonExpressionType::In);
}

// An index key has to follow from the document alone, so any bound parameter rules the expression
// out, as do mutable calls and expressions that read no field.
bool BsonExpression::IsIndexable() const {
  return !Fields().empty() && IsImmutable() && parameters_.Count() == 0;
}

bool BsonExpression::IsANY() const {
  return IsPredicate() && Tree()->TextContains("_ANY");
}

// Joins the field names with underscores, leaving out the root marker: "$", "a" and "b" give
// "a_b". With no other field the result is "expr".
std::string BsonExpression::DefaultFieldName() const {
  std::string name;
  for (const auto& field : Fields()) {
    if (field == "$")
      continue;
    if (!name.empty())
      name += "_";
    name += field;
  }
  return name.empty() ? "expr" : name;
}

std::string BsonExpression::ToString() const {
  return "`" + Source() + "` [" + BsonExpressionTypeName(Type()) + "]";
}

const ExpressionLibraryEntry* BsonExpression::GetMethod(std::string_view name, int count) {
  return ExpressionLibrary::Method(LibraryKey(name, count));
}

const ExpressionLibraryEntry* BsonExpression::GetFunction(std::string_view name, int count) {
  return ExpressionLibrary::Function(LibraryKey(name, count));
}

// The result may point into scratch, so scratch has to outlive its use; TakeValue turns the pair
// into an owned value.
const BsonValue* BsonExpression::Evaluate(const EvaluationInputs& in, BsonValue& scratch) const {
  if (!IsScalar())
    ThrowNotScalar();
  EnsureCompiled();
  return Parsed().scalar_.Evaluate(in, scratch);
}

BsonSequence BsonExpression::Enumerate(const EvaluationInputs& in) const {
  EnsureCompiled();
  const BsonExpression& parsed = Parsed();
  // A scalar expression is evaluated right here and wrapped as a sequence of one value.
  if (parsed.is_scalar_)
    return BsonSequence::Single(parsed.scalar_(in));
  return parsed.enumerable_(in);
}

BsonSequence BsonExpression::Execute(const BsonSequence* source, const BsonDocument* root,
                                     const BsonValue* current, const Collation* collation) const {
  // The sequence owns copies (shared handles) of its inputs, so it may outlive the caller's.
  struct State {
    BsonSequence source;
    bool has_source = false;
    std::optional<BsonDocument> root;
    std::optional<BsonValue> current;
    Collation collation = Collation::Binary();
  };
  auto state = std::make_shared<State>();
  if (source != nullptr) {
    state->source = *source;
    state->has_source = true;
  }
  if (root != nullptr)
    state->root = *root;
  if (current != nullptr)
    state->current = *current;
  if (collation != nullptr)
    state->collation = *collation;
  // Requires the expression to be owned by a shared_ptr; the sequence then keeps it alive along
  // with the parameters it reads.
  auto self = shared_from_this();
  return BsonSequence([state, self]() {
    EvaluationInputs in;
    in.source = state->has_source ? &state->source : nullptr;
    in.root = state->root ? &*state->root : nullptr;
    in.current = state->current ? &*state->current : nullptr;
    in.collation = &state->collation;
    // Parameters come from this node even when the compiled form belongs to its origin, which is
    // how copies give different results from one form.
    in.parameters = &self->parameters_;
    BsonSequence result = self->Enumerate(in);
    auto cursor = result.Open();
    return BsonSequence::MakeCursor(
        [state, self, result, cursor = std::shared_ptr<BsonSequence::Cursor>(std::move(cursor))]() {
          return cursor->Next();
        });
  });
}

BsonSequence BsonExpression::Execute(const Collation* collation) const {
  BsonDocument empty;
  BsonSequence source = BsonSequence::Single(empty);
  // Passing addresses of locals works because the called overload copies its inputs before
  // returning.
  return Execute(&source, &empty, &empty, collation);
}

BsonSequence BsonExpression::Execute(const BsonDocument& root, const Collation* collation) const {
  BsonSequence source = BsonSequence::Single(root);
  return Execute(&source, &root, &root, collation);
}

BsonSequence BsonExpression::Execute(const BsonSequence& source, const Collation* collation) const {
  return Execute(&source, nullptr, nullptr, collation);
}

BsonValue BsonExpression::ExecuteScalar(const BsonSequence* source, const BsonDocument* root,
                                        const BsonValue* current,
                                        const Collation* collation) const {
  if (!IsScalar())
    ThrowNotScalar();
  EvaluationInputs in;
  in.source = source;
  in.root = root;
  in.current = current;
  in.collation = collation != nullptr ? collation : &Collation::Binary();
  in.parameters = &parameters_;
  BsonValue scratch;
  return TakeValue(Evaluate(in, scratch), scratch);
}

BsonValue BsonExpression::ExecuteScalar(const Collation* collation) const {
  BsonDocument empty;
  // Default-constructed, whereas the matching Execute overload supplies one empty document as its
  // source.
  BsonSequence source;
  return ExecuteScalar(&source, &empty, &empty, collation);
}

BsonValue BsonExpression::ExecuteScalar(const BsonDocument& root,
                                        const Collation* collation) const {
  if (!IsScalar())
    ThrowNotScalar();
  EvaluationInputs in;
  // Hands the document over directly as the source, avoiding the sequence that Execute builds for
  // the same purpose; in.source is left unset.
  in.source_single = &root;
  in.root = &root;
  in.current = &root;
  in.collation = collation != nullptr ? collation : &Collation::Binary();
  in.parameters = &parameters_;
  BsonValue scratch;
  return TakeValue(Evaluate(in, scratch), scratch);
}

}  // namespace docdb
