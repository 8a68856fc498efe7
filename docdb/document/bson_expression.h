#pragma once
// One parsed and compiled expression: a path, an operator, a literal or a library call, with its
// canonical Source text, kind, parameter document, the root fields it reads and its flags.
//
// An expression never changes once created (the parameter document is a shared handle that the
// engine's grouping step may set "key" in) and may be evaluated from any number of threads at
// once. Compiled forms are kept in two process-wide caches keyed by Source, bounded in entries
// and in key length, so a process that creates millions of distinct texts keeps a fixed amount
// of them; an evicted form stays alive as long as an expression holds it. A compiled form reads
// its five inputs only from its arguments, parameters included, so one form serves every
// expression of its text whatever parameter values each carries.
//
// Parsing is bounded: nesting depth, tree depth, node count and the length of the texts built
// are limited, and a text beyond a limit fails with the unexpected-token error (code 203), as a
// syntax error does. No parse or evaluation recurses deeper than those limits allow.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/bson_expression_type.h"
#include "docdb/document/bson_sequence.h"
#include "docdb/document/collation.h"
#include "docdb/document/expression_evaluator.h"
#include "docdb/document/expression_node.h"
#include "docdb/document/tokenizer.h"

namespace docdb {

class BsonExpression;
using BsonExpressionPtr = std::shared_ptr<const BsonExpression>;

class BsonExpression : public std::enable_shared_from_this<BsonExpression> {
 public:
  static constexpr size_t kMaxTextLength = 16u << 20;

  // Creation from text. A text that is empty or only white space fails with ArgumentNullException
  // "expression"; after the expression only white space may follow, else the unexpected-token
  // error. Positional values become the parameters "0", "1", ... (@0, @1).
  static BsonExpressionPtr Create(std::string_view expression);
  static BsonExpressionPtr Create(std::string_view expression, std::vector<BsonValue> args);
  static BsonExpressionPtr Create(std::string_view expression, const BsonDocument& parameters);
  // One expression from the middle of a longer text; the following tokens stay unread.
  static BsonExpressionPtr Create(Tokenizer& tokenizer, BsonExpressionParserMode mode,
                                  const BsonDocument& parameters);
  static BsonExpressionPtr ParseAndCompile(Tokenizer& tokenizer, BsonExpressionParserMode mode,
                                           const BsonDocument& parameters, DocumentScope scope);

  // The shared expression `$` (the whole root document), with an empty parameter document.
  static const BsonExpressionPtr& Root();

  const std::string& Source() const { return Parsed().source_; }
  BsonExpressionType Type() const { return Parsed().type_; }
  const BsonDocument& Parameters() const { return parameters_; }
  // Root field names read, case-insensitively distinct, in the order added; "$" is the whole root.
  const std::vector<std::string>& Fields() const { return Parsed().fields_; }
  bool IsImmutable() const { return Parsed().is_immutable_; }
  bool UseSource() const { return Parsed().use_source_; }
  bool IsScalar() const { return Parsed().is_scalar_; }
  // The operands of binary operators, AND and OR; null otherwise.
  const BsonExpressionPtr& Left() const { return left_; }
  const BsonExpressionPtr& Right() const { return right_; }
  const ExpressionNodePtr& Tree() const { return Parsed().tree_; }
  // The input nodes of the parse that made Tree(), for compiling trees built from it.
  const ExpressionContext& Context() const { return *Parsed().context_; }

  bool IsPredicate() const;  // Equal through In
  bool IsIndexable() const;  // reads a field, immutable, no parameters
  bool IsANY() const;        // a predicate whose written-out tree contains "_ANY"
  // Fields other than "$" joined with "_"; "expr" when none.
  std::string DefaultFieldName() const;
  // "`Source` [Type]".
  std::string ToString() const;

  // Method and function entries by name (any case) and argument count; nullptr when absent.
  static const ExpressionLibraryEntry* GetMethod(std::string_view name, int count);
  static const ExpressionLibraryEntry* GetFunction(std::string_view name, int count);

  // Evaluation; an absent collation is the binary one. Execute is lazy: each enumeration runs
  // the compiled form again. The results own what they read.
  BsonSequence Execute(const BsonSequence* source, const BsonDocument* root,
                       const BsonValue* current, const Collation* collation) const;
  // Root and current an empty document, the source a sequence holding it.
  BsonSequence Execute(const Collation* collation = nullptr) const;
  // The source holds the root; current is the root.
  BsonSequence Execute(const BsonDocument& root, const Collation* collation = nullptr) const;
  // Root and current absent.
  BsonSequence Execute(const BsonSequence& source, const Collation* collation = nullptr) const;

  // ZoltException code 0 "Expression `...` is not a scalar expression and can return more than
  // one result" for a sequence expression.
  BsonValue ExecuteScalar(const BsonSequence* source, const BsonDocument* root,
                          const BsonValue* current, const Collation* collation) const;
  // Root and current an empty document, the source empty.
  BsonValue ExecuteScalar(const Collation* collation = nullptr) const;
  BsonValue ExecuteScalar(const BsonDocument& root, const Collation* collation = nullptr) const;

  // The compiled forms with prepared inputs, for callers that evaluate in a loop (the engine's
  // filters, the library's sub-expressions). The inputs must be complete (collation and
  // parameters set). Evaluate returns nullptr for an absent result and may point to scratch or
  // into the inputs. Both throw the not-scalar error / InvalidCastException for the wrong kind.
  const BsonValue* Evaluate(const EvaluationInputs& in, BsonValue& scratch) const;
  BsonSequence Enumerate(const EvaluationInputs& in) const;

  // This parsed and compiled expression over another parameter document, as a fresh parse of
  // Source with those parameters gives it, without parsing again: the operands share the new
  // document as the operands of a parse share theirs.
  BsonExpressionPtr WithParameters(const BsonDocument& parameters) const;

  // Entries held by the two compiled-form caches together.
  static size_t CachedFormCount();

  BsonExpression(const BsonExpression&) = delete;
  BsonExpression& operator=(const BsonExpression&) = delete;

 private:
  // Lets this class build its copies with make_shared (one allocation) while only it and the
  // parser create expressions.
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // A copy's parameters are given at construction: a default document would be built only to
  // be replaced.
  BsonExpression(PrivateTag, BsonDocument parameters) : parameters_(std::move(parameters)) {}

 private:
  friend class BsonExpressionParser;
  BsonExpression() = default;

  // What a parse made of this expression: itself, or for a copy the parsed expression it was
  // copied from, whose form the copy shares whole but for the parameters and the operands.
  const BsonExpression& Parsed() const { return origin_ ? *origin_ : *this; }
  // Compiles this expression against the context of its parse (once; thread-safe).
  void EnsureCompiled() const;
  // The same while no other thread can see the expression yet (during its parse).
  void CompileOwned() const;
  void CompileNow() const;
  [[noreturn]] void ThrowNotScalar() const;
  // The copy for WithParameters: this expression's own document (`from`) becomes `to`.
  BsonExpressionPtr CopyWithParameters(const BsonDocument& from, const BsonDocument& to) const;

  std::string source_;
  BsonExpressionType type_ = BsonExpressionType::Path;
  BsonDocument parameters_;
  std::vector<std::string> fields_;
  bool is_immutable_ = true;
  bool use_source_ = false;
  bool is_scalar_ = true;
  BsonExpressionPtr left_;
  BsonExpressionPtr right_;
  ExpressionNodePtr tree_;
  int32_t depth_ = 1;  // height in expressions, bounded by the parser

  std::shared_ptr<const ExpressionContext> context_;
  // Set in copies only: each query's builder makes one, which copying the form would slow.
  BsonExpressionPtr origin_;
  mutable std::once_flag compile_once_;
  mutable std::atomic<bool> compiled_{false};
  mutable BsonExpressionScalarDelegate scalar_;
  mutable BsonExpressionEnumerableDelegate enumerable_;
};

}  // namespace docdb
