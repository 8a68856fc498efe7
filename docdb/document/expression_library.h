#pragma once
// The process-wide tables of library operations that call nodes name: the operators, the methods
// (keyed NAME~argument count, a leading collation not counted) and the functions MAP, FILTER and
// SORT (keyed NAME~argument count minus 5). The tables are built once on first use and never
// change, so any thread may read them.
//
// A library operation is a plain C++ function; its parameter types say how the interpreter
// produces each argument and tell the parser what the operation takes:
//   const Collation&                          the evaluation's collation (passed by the parser)
//   const BsonValue&                          one value (an absent value reads as Null)
//   const BsonValue*                          one value, nullptr when absent
//   BsonSequence                              a sequence of values
//   std::vector<BsonValue>                    the values of a literal (a value list)
//   const std::string&, int32_t,
//   const std::vector<std::string>&,
//   const std::shared_ptr<const BsonExpression>&   a constant node's name, index, keys or
//                                             sub-expression
// The result type is the kind of the call: BsonValue (a value), BsonSequence (a sequence) or
// std::vector<BsonValue> (a value list). Arguments are evaluated first to last before the call.
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "docdb/document/expression_evaluator.h"
#include "docdb/document/expression_node.h"

namespace docdb {

// Builds the evaluators of a call's argument nodes; the interpreter implements it.
class EvaluatorBuilder {
 public:
  virtual ~EvaluatorBuilder() = default;
  virtual EvaluatorPtr Build(const ExpressionNode& node) = 0;
  virtual bool IsInput(const ExpressionNode& node, ExpressionInput input) const = 0;
};

struct ExpressionLibraryEntry {
  using BuildFn = EvaluatorPtr (*)(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
                                   EvaluatorBuilder& builder);

  std::string name;                  // upper case: "EQ", "UPPER"
  bool collation_first = false;      // the first parameter takes the collation
  std::vector<bool> takes_sequence;  // per parameter after a leading collation
  std::vector<bool> takes_expression;
  bool returns_sequence = false;
  bool is_volatile = false;
  BuildFn build = nullptr;
  // The operation itself, stored as a plain function pointer and cast back to its own type by
  // the `build` made for that type; one evaluator class then serves every operation of a
  // signature.
  void (*operation)() = nullptr;

  size_t ParameterCount() const { return takes_sequence.size(); }
};

namespace library_detail {

[[noreturn]] void ThrowArgumentMismatch(const ExpressionLibraryEntry& entry, size_t index);
void RequireKind(const ExpressionLibraryEntry& entry, size_t index, const EvaluatorPtr& evaluator,
                 EvaluatorKind kind);

template <class T>
struct Arg;

struct NoScratch {};

template <>
struct Arg<const BsonValue&> {
  using Scratch = BsonValue;
  EvaluatorPtr evaluator;
  void Init(const ExpressionLibraryEntry& e, size_t i, const ExpressionNode& n,
            EvaluatorBuilder& b) {
    evaluator = b.Build(n);
    RequireKind(e, i, evaluator, EvaluatorKind::Value);
  }
  const BsonValue& Get(const EvaluationInputs& in, Scratch& s) const {
    const BsonValue* v = evaluator->Value(in, s);
    return v ? *v : BsonValue::Null;
  }
};

template <>
struct Arg<const BsonValue*> {
  using Scratch = BsonValue;
  EvaluatorPtr evaluator;
  void Init(const ExpressionLibraryEntry& e, size_t i, const ExpressionNode& n,
            EvaluatorBuilder& b) {
    evaluator = b.Build(n);
    RequireKind(e, i, evaluator, EvaluatorKind::Value);
  }
  const BsonValue* Get(const EvaluationInputs& in, Scratch& s) const {
    return evaluator->Value(in, s);
  }
};

template <>
struct Arg<BsonSequence> {
  using Scratch = NoScratch;
  EvaluatorPtr evaluator;
  void Init(const ExpressionLibraryEntry& e, size_t i, const ExpressionNode& n,
            EvaluatorBuilder& b) {
    evaluator = b.Build(n);
    RequireKind(e, i, evaluator, EvaluatorKind::Sequence);
  }
  BsonSequence Get(const EvaluationInputs& in, Scratch&) const { return evaluator->Sequence(in); }
};

template <>
struct Arg<std::vector<BsonValue>> {
  using Scratch = NoScratch;
  EvaluatorPtr evaluator;
  void Init(const ExpressionLibraryEntry& e, size_t i, const ExpressionNode& n,
            EvaluatorBuilder& b) {
    evaluator = b.Build(n);
    RequireKind(e, i, evaluator, EvaluatorKind::List);
  }
  std::vector<BsonValue> Get(const EvaluationInputs& in, Scratch&) const {
    return evaluator->List(in);
  }
};

template <>
struct Arg<const Collation&> {
  using Scratch = NoScratch;
  void Init(const ExpressionLibraryEntry& e, size_t i, const ExpressionNode& n,
            EvaluatorBuilder& b) {
    if (!b.IsInput(n, ExpressionInput::Collation))
      ThrowArgumentMismatch(e, i);
  }
  const Collation& Get(const EvaluationInputs& in, Scratch&) const { return *in.collation; }
};

// A constant node of kind C.
template <class C>
struct ConstantArg {
  using Scratch = NoScratch;
  C value{};
  void Init(const ExpressionLibraryEntry& e, size_t i, const ExpressionNode& n, EvaluatorBuilder&) {
    const C* found = n.kind == ExpressionNodeKind::Constant ? std::get_if<C>(&n.constant) : nullptr;
    if (found == nullptr)
      ThrowArgumentMismatch(e, i);
    value = *found;
  }
  const C& Get(const EvaluationInputs&, Scratch&) const { return value; }
};

template <>
struct Arg<const std::string&> : ConstantArg<std::string> {};
template <>
struct Arg<int32_t> : ConstantArg<int32_t> {};
template <>
struct Arg<const std::vector<std::string>&> : ConstantArg<std::vector<std::string>> {};
template <>
struct Arg<const std::shared_ptr<const BsonExpression>&>
    : ConstantArg<std::shared_ptr<const BsonExpression>> {};

template <class R>
constexpr EvaluatorKind ResultKind() {
  if constexpr (std::is_same_v<R, BsonSequence>) {
    return EvaluatorKind::Sequence;
  } else if constexpr (std::is_same_v<R, std::vector<BsonValue>>) {
    return EvaluatorKind::List;
  } else {
    static_assert(std::is_same_v<R, BsonValue>, "library operations return values or sequences");
    return EvaluatorKind::Value;
  }
}

template <class Sig>
class CallEvaluator;

template <class R, class... A>
class CallEvaluator<R (*)(A...)> final : public ExpressionEvaluator {
 public:
  using Operation = R (*)(A...);

  CallEvaluator(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
                EvaluatorBuilder& builder)
      : ExpressionEvaluator(ResultKind<R>()),
        operation_(reinterpret_cast<Operation>(entry.operation)) {
    if (call.children.size() != sizeof...(A))
      ThrowArgumentMismatch(entry, call.children.size());
    Init(entry, call, builder, std::index_sequence_for<A...>{});
  }

  const BsonValue* Value(const EvaluationInputs& in, BsonValue& scratch) const override {
    if constexpr (std::is_same_v<R, BsonValue>) {
      scratch = Invoke(in, std::index_sequence_for<A...>{});
      return &scratch;
    } else {
      return ExpressionEvaluator::Value(in, scratch);
    }
  }
  BsonSequence Sequence(const EvaluationInputs& in) const override {
    if constexpr (std::is_same_v<R, BsonSequence>) {
      return Invoke(in, std::index_sequence_for<A...>{});
    } else {
      return ExpressionEvaluator::Sequence(in);
    }
  }
  std::vector<BsonValue> List(const EvaluationInputs& in) const override {
    if constexpr (std::is_same_v<R, std::vector<BsonValue>>) {
      return Invoke(in, std::index_sequence_for<A...>{});
    } else {
      return ExpressionEvaluator::List(in);
    }
  }

 private:
  template <size_t... I>
  void Init(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
            EvaluatorBuilder& builder, std::index_sequence<I...>) {
    (std::get<I>(args_).Init(entry, I, *call.children[I], builder), ...);
  }

  template <size_t... I>
  R Invoke(const EvaluationInputs& in, std::index_sequence<I...>) const {
    std::tuple<typename Arg<A>::Scratch...> scratch;
    // A braced list evaluates its elements first to last.
    std::tuple<decltype(std::declval<const Arg<A>&>().Get(in, std::get<I>(scratch)))...> values{
        std::get<I>(args_).Get(in, std::get<I>(scratch))...};
    return std::apply(operation_, std::move(values));
  }

  Operation operation_;
  std::tuple<Arg<A>...> args_;
};

// The entry's operation must be of type Sig.
template <class Sig>
EvaluatorPtr BuildCall(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
                       EvaluatorBuilder& builder) {
  return std::make_shared<CallEvaluator<Sig>>(entry, call, builder);
}

template <class R, class... A>
void Describe(ExpressionLibraryEntry& entry, R (*)(A...)) {
  using Params = std::tuple<A...>;
  constexpr size_t n = sizeof...(A);
  bool sequence[] = {std::is_same_v<A, BsonSequence>..., false};
  bool expression[] = {std::is_same_v<A, const std::shared_ptr<const BsonExpression>&>..., false};
  size_t first = 0;
  if constexpr (n > 0) {
    if constexpr (std::is_same_v<std::tuple_element_t<0, Params>, const Collation&>)
      first = 1;
  }
  entry.collation_first = first == 1;
  entry.takes_sequence.assign(sequence + first, sequence + n);
  entry.takes_expression.assign(expression + first, expression + n);
  entry.returns_sequence = std::is_same_v<R, BsonSequence>;
}

}  // namespace library_detail

// An entry for the operation `fn` under `name`, described from its signature.
template <class R, class... A>
ExpressionLibraryEntry MakeLibraryEntry(R (*fn)(A...), std::string name, bool is_volatile = false) {
  ExpressionLibraryEntry entry;
  entry.name = std::move(name);
  entry.is_volatile = is_volatile;
  library_detail::Describe(entry, fn);
  entry.build = &library_detail::BuildCall<R (*)(A...)>;
  entry.operation = reinterpret_cast<void (*)()>(fn);
  return entry;
}

class ExpressionLibrary {
 public:
  // Operator and parser-internal entries by name ("EQ", "MEMBER_PATH", ...); throws when absent.
  static const ExpressionLibraryEntry& Operator(std::string_view name);
  // Method and function entries by key ("UPPER~1", "SORT~1"); nullptr when absent.
  static const ExpressionLibraryEntry* Method(const std::string& key);
  static const ExpressionLibraryEntry* Function(const std::string& key);
};

}  // namespace docdb
