/*
 * Turns calls, member reads, constructions, arrays, indexers, conversions, negation and not into
 * evaluators, and runs them on interpreter values. Build asks the EvaluatorBuilder for the
 * operands of a node, then wraps them in the evaluator for its kind. On evaluation, Any returns a
 * pointer either to the scratch its caller passed or to a value that lives elsewhere, such as a
 * constant; callers compare the pointer with their scratch to learn whether they may move the
 * value. The adapters turn such results into BSON values, sequences or truths, and the base Any
 * does the reverse, so evaluators of different kinds can be nested.
 */
#include "docdb/document/interpreter_nodes.h"

#include <utility>

#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

// Wraps the result of a typed evaluator, so that a node asking for Any can have operands of every
// kind. The result is always put in the caller's scratch, as the typed results are temporaries of
// this call.
const InterpreterValue* ExpressionEvaluator::Any(const EvaluationInputs& in,
                                                 InterpreterValue& scratch) const {
  switch (Kind()) {
    case EvaluatorKind::Value: {
      BsonValue value_scratch;
      const BsonValue* value = Value(in, value_scratch);
      // A missing value (nullptr) becomes an absent one; ValueAdapter makes the opposite step. The
      // result may lie in value_scratch, which ends with this block, so it has to be taken into
      // scratch before returning.
      scratch =
          value == nullptr ? InterpreterValue() : InterpreterValue(TakeValue(value, value_scratch));
      return &scratch;
    }
    case EvaluatorKind::Sequence:
      scratch = InterpreterValue(Sequence(in));
      return &scratch;
    case EvaluatorKind::Truth:
      scratch = InterpreterValue(Truth(in));
      return &scratch;
    case EvaluatorKind::List:
      scratch = InterpreterValue(List(in));
      return &scratch;
    // Evaluators of this kind have no typed result to wrap and must override Any; one that does
    // not ends in the exception below.
    case EvaluatorKind::Any:
      break;
  }
  throw InvalidCastException("Unable to cast the result to an interpreter value.");
}

namespace interpreter_nodes {
namespace {

using I = BsonExpressionInterpreter;

[[noreturn]] void ThrowCastTo(const InterpreterValue& value, const char* to) {
  throw InvalidCastException("Unable to cast object of type '" + value.TypeName() + "' to type '" +
                             to + "'.");
}

class AnyEvaluator : public ExpressionEvaluator {
 public:
  AnyEvaluator() : ExpressionEvaluator(EvaluatorKind::Any) {}
};

class ConstantEvaluator final : public AnyEvaluator {
 public:
  explicit ConstantEvaluator(InterpreterValue value) : value_(std::move(value)) {}
  const InterpreterValue* Any(const EvaluationInputs&, InterpreterValue&) const override {
    // Hands out the stored value without copying it. The pointer holds as long as the evaluator
    // lives, and callers must not move from it, or later evaluations would find it changed.
    return &value_;
  }

 private:
  InterpreterValue value_;
};

// Reads the collation from the inputs of each evaluation and keeps none itself, which is what
// allows CollationReader to share one instance.
class CollationEvaluator final : public AnyEvaluator {
 public:
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    scratch = in.collation != nullptr ? InterpreterValue(*in.collation) : InterpreterValue();
    return &scratch;
  }
};

class ValueAdapter final : public ExpressionEvaluator {
 public:
  explicit ValueAdapter(EvaluatorPtr any)
      : ExpressionEvaluator(EvaluatorKind::Value), any_(std::move(any)) {}
  const BsonValue* Value(const EvaluationInputs& in, BsonValue& scratch) const override {
    InterpreterValue own;
    const InterpreterValue* value = any_->Any(in, own);
    // Absent maps to nullptr and is no error; a present value of another kind than BSON is
    // refused, not converted.
    if (value->IsAbsent())
      return nullptr;
    const BsonValue* bson = value->AsBsonValue();
    if (bson == nullptr)
      ThrowCastTo(*value, "BsonValue");
    // A result outside own does not end with this call, so its pointer may be passed on. A result
    // inside own would dangle after the return and is copied to the caller's scratch instead.
    if (value != &own)
      return bson;
    scratch = *bson;
    return &scratch;
  }

 private:
  EvaluatorPtr any_;
};

class SequenceAdapter final : public ExpressionEvaluator {
 public:
  explicit SequenceAdapter(EvaluatorPtr any)
      : ExpressionEvaluator(EvaluatorKind::Sequence), any_(std::move(any)) {}
  BsonSequence Sequence(const EvaluationInputs& in) const override {
    InterpreterValue own;
    const InterpreterValue* value = any_->Any(in, own);
    // An absent result reads as an empty sequence, so consumers can iterate without a test of
    // their own.
    if (value->IsAbsent())
      return BsonSequence();
    if (const auto* sequence = value->TryAs<BsonSequence>())
      return *sequence;
    ThrowCastTo(*value, "IEnumerable<BsonValue>");
  }

 private:
  EvaluatorPtr any_;
};

class TruthAdapter final : public ExpressionEvaluator {
 public:
  explicit TruthAdapter(EvaluatorPtr any)
      : ExpressionEvaluator(EvaluatorKind::Truth), any_(std::move(any)) {}
  bool Truth(const EvaluationInputs& in) const override {
    InterpreterValue own;
    const InterpreterValue* value = any_->Any(in, own);
    // Strict on purpose of type: only a bool is accepted, numbers are not read as flags, and there
    // is no default for an absent result as in the other two adapters.
    if (const bool* truth = value->TryAs<bool>())
      return *truth;
    ThrowCastTo(*value, "Boolean");
  }

 private:
  EvaluatorPtr any_;
};

// Keeps the order of the nodes, which is the order in which the arguments are later evaluated and
// passed.
std::vector<EvaluatorPtr> BuildAll(const std::vector<ExpressionNodePtr>& nodes,
                                   EvaluatorBuilder& builder) {
  std::vector<EvaluatorPtr> evaluators;
  evaluators.reserve(nodes.size());
  for (const auto& node : nodes)
    evaluators.push_back(builder.Build(*node));
  return evaluators;
}

class OperationCallEvaluator final : public AnyEvaluator {
 public:
  OperationCallEvaluator(std::shared_ptr<const InterpreterOperation> operation, EvaluatorPtr target,
                         std::vector<EvaluatorPtr> arguments)
      : operation_(std::move(operation)),
        target_(std::move(target)),
        arguments_(std::move(arguments)) {}
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    // Must live until the call below is done, since target may point into it.
    InterpreterValue target_scratch;
    // A node without a target, as for a static method, passes nullptr on to the operation.
    const InterpreterValue* target = target_ ? target_->Any(in, target_scratch) : nullptr;
    // The target has been evaluated by now, so its errors come before those of the arguments,
    // which Evaluate takes from left to right.
    scratch = I::InvokeMethod(*operation_, target, I::Evaluate(arguments_, in));
    return &scratch;
  }

 private:
  std::shared_ptr<const InterpreterOperation> operation_;
  EvaluatorPtr target_;
  std::vector<EvaluatorPtr> arguments_;
};

class MemberEvaluator final : public AnyEvaluator {
 public:
  MemberEvaluator(std::shared_ptr<const InterpreterMember> member, EvaluatorPtr target)
      : member_(std::move(member)), target_(std::move(target)) {}
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    InterpreterValue target_scratch;
    // As with calls, nullptr stands for a member read without an instance.
    const InterpreterValue* target = target_ ? target_->Any(in, target_scratch) : nullptr;
    scratch = I::GetMemberValue(*member_, target);
    return &scratch;
  }

 private:
  std::shared_ptr<const InterpreterMember> member_;
  EvaluatorPtr target_;
};

class NewEvaluator final : public AnyEvaluator {
 public:
  NewEvaluator(std::shared_ptr<const InterpreterConstructor> constructor,
               std::vector<EvaluatorPtr> arguments)
      : constructor_(std::move(constructor)), arguments_(std::move(arguments)) {}
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    // The arguments are all evaluated before the constructor runs; if one throws, nothing is
    // constructed.
    scratch = I::InvokeConstructor(*constructor_, I::Evaluate(arguments_, in));
    return &scratch;
  }

 private:
  std::shared_ptr<const InterpreterConstructor> constructor_;
  std::vector<EvaluatorPtr> arguments_;
};

class NewArrayEvaluator final : public AnyEvaluator {
 public:
  NewArrayEvaluator(const ArrayFactory& factory, std::vector<EvaluatorPtr> elements)
      : factory_(factory), elements_(std::move(elements)) {}
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    // The factory receives the evaluators and not their values, so evaluating the elements is its
    // task, with the inputs of this evaluation.
    scratch = factory_.CreateArray(elements_, in);
    return &scratch;
  }

 private:
  const ArrayFactory& factory_;  // process-wide
  std::vector<EvaluatorPtr> elements_;
};

class IndexEvaluator final : public AnyEvaluator {
 public:
  IndexEvaluator(std::shared_ptr<const InterpreterIndexer> indexer, EvaluatorPtr target,
                 std::vector<EvaluatorPtr> indexes)
      : indexer_(std::move(indexer)), target_(std::move(target)), indexes_(std::move(indexes)) {}
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    InterpreterValue target_scratch;
    // Dereferenced without a test because Build refuses an Index node that has no target.
    const InterpreterValue& target = *target_->Any(in, target_scratch);
    // Evaluated outside the try block on purpose of the error type: a failing index expression
    // keeps its own exception, and only a failure of the read itself is wrapped below.
    InterpreterValues indexes = I::Evaluate(indexes_, in);
    try {
      scratch = indexer_->read(target, indexes);
    } catch (...) {
      throw TargetInvocationException(std::current_exception());
    }
    return &scratch;
  }

 private:
  std::shared_ptr<const InterpreterIndexer> indexer_;
  EvaluatorPtr target_;
  std::vector<EvaluatorPtr> indexes_;
};

// Conversion, negation and not: one operand, an optional operation.
template <InterpreterValue (*Step)(const InterpreterValue&, const InterpreterOperation*)>
class UnaryEvaluator final : public AnyEvaluator {
 public:
  // operation may be empty; Step then gets nullptr and applies its built-in rule for the operand's
  // kind.
  UnaryEvaluator(EvaluatorPtr operand, std::shared_ptr<const InterpreterOperation> operation)
      : operand_(std::move(operand)), operation_(std::move(operation)) {}
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    InterpreterValue operand_scratch;
    // Step is a template argument, so Negate and Not each get a class of their own with a direct
    // call. The operand's scratch lasts until the step has returned its new value.
    scratch = Step(*operand_->Any(in, operand_scratch), operation_.get());
    return &scratch;
  }

 private:
  EvaluatorPtr operand_;
  std::shared_ptr<const InterpreterOperation> operation_;
};

// Kept apart from UnaryEvaluator because ConvertValue needs the target type as a third argument.
class ConvertEvaluator final : public AnyEvaluator {
 public:
  ConvertEvaluator(EvaluatorPtr operand, std::shared_ptr<const InterpreterType> type,
                   std::shared_ptr<const InterpreterOperation> operation)
      : operand_(std::move(operand)), type_(std::move(type)), operation_(std::move(operation)) {}
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    InterpreterValue operand_scratch;
    scratch = I::ConvertValue(*operand_->Any(in, operand_scratch), *type_, operation_.get());
    return &scratch;
  }

 private:
  EvaluatorPtr operand_;
  std::shared_ptr<const InterpreterType> type_;
  std::shared_ptr<const InterpreterOperation> operation_;
};

// An empty node gives an empty evaluator, which the call and member evaluators take to mean that
// there is no target.
EvaluatorPtr BuildOptional(const ExpressionNodePtr& node, EvaluatorBuilder& builder) {
  return node ? builder.Build(*node) : nullptr;
}

EvaluatorPtr BuildNewArray(const ExpressionNode& node, EvaluatorBuilder& builder) {
  const std::shared_ptr<const InterpreterType>& type = node.Mapper().type;
  if (!type)
    ThrowUnsupported(node);
  // The elements are built before the array type is checked, so an unsupported element is reported
  // ahead of a missing element type.
  auto elements = BuildAll(node.children, builder);
  if (type->kind != InterpreterKind::Array || type->element == nullptr) {
    throw InvalidOperationException("Array type '" + type->Name() + "' has no element type.");
  }
  return std::make_shared<NewArrayEvaluator>(I::GetArrayFactory(*type->element),
                                             std::move(elements));
}

}  // namespace

// Each case first checks that the node carries the parts its evaluator will use without testing.
// When one is missing it breaks out to the common ThrowUnsupported, so an incomplete node fails
// while building and not in the middle of an evaluation.
EvaluatorPtr Build(const ExpressionNode& node, EvaluatorBuilder& builder) {
  const ExpressionMapperParts& m = node.Mapper();
  switch (node.kind) {
    case ExpressionNodeKind::Call: {
      if (!m.operation)
        break;
      // Built in a statement of its own because C++ leaves the order of a call's arguments open;
      // this way the target is built before the children. The Index case does the same.
      auto target = BuildOptional(m.target, builder);
      return std::make_shared<OperationCallEvaluator>(m.operation, std::move(target),
                                                      BuildAll(node.children, builder));
    }
    case ExpressionNodeKind::Member:
      if (!m.member)
        break;
      return std::make_shared<MemberEvaluator>(m.member, BuildOptional(m.target, builder));
    case ExpressionNodeKind::New:
      if (!m.constructor)
        break;
      return std::make_shared<NewEvaluator>(m.constructor, BuildAll(node.children, builder));
    case ExpressionNodeKind::NewArray:
      return BuildNewArray(node, builder);
    case ExpressionNodeKind::Index: {
      if (!m.indexer || !m.target)
        break;
      auto target = builder.Build(*m.target);
      return std::make_shared<IndexEvaluator>(m.indexer, std::move(target),
                                              BuildAll(node.children, builder));
    }
    case ExpressionNodeKind::Convert:
      // Exactly one child is required, since only children[0] is read; m.operation may be empty,
      // unlike for Call.
      if (!m.type || node.children.size() != 1)
        break;
      return std::make_shared<ConvertEvaluator>(builder.Build(*node.children[0]), m.type,
                                                m.operation);
    case ExpressionNodeKind::Negate:
      if (node.children.size() != 1)
        break;
      return std::make_shared<UnaryEvaluator<&I::Negate>>(builder.Build(*node.children[0]),
                                                          m.operation);
    case ExpressionNodeKind::Not:
      if (node.children.size() != 1)
        break;
      return std::make_shared<UnaryEvaluator<&I::Not>>(builder.Build(*node.children[0]),
                                                       m.operation);
    default:
      break;
  }
  // Reached by node kinds not listed and by listed ones with a missing part or a wrong number of
  // children.
  ThrowUnsupported(node);
}

namespace {

// Chooses by the alternative the constant holds. For key lists and shared values the plain
// overloads win over the template, which takes the remaining alternatives and needs an
// InterpreterValue constructor for each of them.
struct ConstantVisitor {
  InterpreterValue operator()(const std::vector<std::string>& keys) const {
    auto array = std::make_shared<InterpreterArray>();
    array->element = InterpreterType::Of(InterpreterKind::Text);
    for (const auto& key : keys)
      array->items.emplace_back(key);
    // The array is filled while still private to this function and then published as const, so
    // evaluations can share it without changing it.
    return InterpreterValue(std::shared_ptr<const InterpreterArray>(std::move(array)));
  }
  InterpreterValue operator()(const std::shared_ptr<const InterpreterValue>& value) const {
    // An empty pointer stands for an absent value.
    return value ? *value : InterpreterValue();
  }
  template <class T>
  InterpreterValue operator()(const T& value) const {
    return InterpreterValue(value);
  }
};

}  // namespace

EvaluatorPtr Constant(const ExpressionConstant& constant) {
  // The constant is converted once, while building; evaluations only return a pointer to the
  // result.
  return std::make_shared<ConstantEvaluator>(std::visit(ConstantVisitor{}, constant));
}

EvaluatorPtr CollationReader() {
  // Created on the first call, which C++ makes safe between threads, and shared by all later ones.
  static const EvaluatorPtr reader = std::make_shared<CollationEvaluator>();
  return reader;
}

EvaluatorPtr AsValue(EvaluatorPtr any) {
  // The operand need not be of kind Any: the base Any wraps typed results first, so every adapter
  // accepts each evaluator kind and checks the value when it is evaluated.
  return std::make_shared<ValueAdapter>(std::move(any));
}

EvaluatorPtr AsSequence(EvaluatorPtr any) {
  return std::make_shared<SequenceAdapter>(std::move(any));
}

EvaluatorPtr AsTruth(EvaluatorPtr any) {
  return std::make_shared<TruthAdapter>(std::move(any));
}

}  // namespace interpreter_nodes

InterpreterValues BsonExpressionInterpreter::Evaluate(const std::vector<EvaluatorPtr>& evaluators,
                                                      const EvaluationInputs& in) {
  InterpreterValues values;
  values.reserve(evaluators.size());
  for (const auto& evaluator : evaluators) {
    // A fresh scratch for each argument, so that a value moved out or left over from one cannot
    // reach the next.
    InterpreterValue scratch;
    const InterpreterValue* value = evaluator->Any(in, scratch);
    // Moves only what this loop owns. A pointer to anything else, such as the stored value of a
    // constant, is copied, because moving would empty it for the next evaluation.
    values.push_back(value == &scratch ? std::move(scratch) : *value);
  }
  return values;
}

InterpreterValue BsonExpressionInterpreter::GetMemberValue(const InterpreterMember& member,
                                                           const InterpreterValue* target) {
  switch (member.kind) {
    case InterpreterMember::Kind::Property:
      // A property read runs code that can fail, and its exception is wrapped in
      // TargetInvocationException with the original inside. A field read below lets exceptions
      // through as they are.
      try {
        return member.read(target);
      } catch (...) {
        throw TargetInvocationException(std::current_exception());
      }
    case InterpreterMember::Kind::Field:
      return member.read(target);
    default:
      throw NotSupportedException("Unsupported BSON expression member '" + member.name + "'.");
  }
}

InterpreterValue BsonExpressionInterpreter::InvokeMethod(const InterpreterOperation& operation,
                                                         const InterpreterValue* target,
                                                         const InterpreterValues& arguments) {
  // Exceptions of the operation are not wrapped here, in contrast to property and indexer reads;
  // InvokeConstructor lets them through in the same way.
  return operation.invoke(target, arguments);
}

InterpreterValue BsonExpressionInterpreter::InvokeConstructor(
    const InterpreterConstructor& constructor, const InterpreterValues& arguments) {
  return constructor.make(arguments);
}

}  // namespace docdb
