/*
 * Turns an expression tree into a tree of evaluators and wraps its root as a scalar or enumerable
 * delegate. Builder walks the nodes recursively, handing library calls to their entry's build
 * function and member, index and similar nodes to interpreter_nodes. An evaluator's kind tells
 * which reader fits it, so kinds are matched or adapted while building, before a document is read.
 * At evaluation the inputs travel down by const reference and results come back up. The evaluator
 * classes here change none of their own members while evaluating; what varies lives in the inputs
 * and the scratch value.
 */
#include "docdb/document/bson_expression_interpreter.h"

#include "docdb/document/bson_document.h"
#include "docdb/document/expression_library.h"
#include "docdb/document/interpreter_nodes.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

// One shared constant, built on first use under the language's thread-safe static initialisation,
// so a reference to it stays valid without a scratch value.
const BsonValue& BooleanEvaluator::True() {
  static const BsonValue value(true);
  return value;
}

const BsonValue& BooleanEvaluator::False() {
  static const BsonValue value(false);
  return value;
}

// A full sequence wins over a single value when both are set. With neither, the source is empty
// rather than an error.
BsonSequence EvaluationInputs::SourceSequence() const {
  if (source != nullptr)
    return *source;
  if (source_single != nullptr)
    return BsonSequence::Single(*source_single);
  return BsonSequence();
}

// The base readers throw, so a subclass overrides those that fit its kind and a caller that asks
// for the wrong form gets an exception instead of a made-up value.
const BsonValue* ExpressionEvaluator::Value(const EvaluationInputs&, BsonValue&) const {
  throw InvalidCastException("Unable to cast a sequence result to BsonValue.");
}
BsonSequence ExpressionEvaluator::Sequence(const EvaluationInputs&) const {
  throw InvalidCastException("Unable to cast a value result to a sequence of BsonValue.");
}
bool ExpressionEvaluator::Truth(const EvaluationInputs&) const {
  throw InvalidCastException("Unable to cast the result to Boolean.");
}
std::vector<BsonValue> ExpressionEvaluator::List(const EvaluationInputs&) const {
  throw InvalidCastException("Unable to cast the result to a list of BsonValue.");
}

namespace library_detail {

void ThrowArgumentMismatch(const ExpressionLibraryEntry& entry, size_t index) {
  throw ArgumentException("Argument " + std::to_string(index) +
                          " does not fit the parameters of '" + entry.name + "'");
}

// The kinds must be equal; nothing is converted here, so a Truth evaluator is refused where a
// Value is required.
void RequireKind(const ExpressionLibraryEntry& entry, size_t index, const EvaluatorPtr& evaluator,
                 EvaluatorKind kind) {
  if (evaluator->Kind() != kind)
    ThrowArgumentMismatch(entry, index);
}

}  // namespace library_detail

BsonValue BsonExpressionScalarDelegate::operator()(const EvaluationInputs& in) const {
  BsonValue scratch;
  // The pointer may lead to the local scratch, which ends with this call, so the result is taken
  // as a value of its own before returning.
  return TakeValue(evaluator_->Value(in, scratch), scratch);
}

namespace {

// Serves the message of ThrowUnsupported. The texts are not unique: AsBoolean and Member share
// one, and so do MakeBoolean and New, so they cannot be mapped back to a kind.
const char* NodeKindName(ExpressionNodeKind kind) {
  switch (kind) {
    case ExpressionNodeKind::Constant:
      return "Constant";
    case ExpressionNodeKind::Input:
      return "Parameter";
    case ExpressionNodeKind::Call:
      return "Call";
    case ExpressionNodeKind::AsBoolean:
      return "MemberAccess";
    case ExpressionNodeKind::MakeBoolean:
      return "New";
    case ExpressionNodeKind::Conditional:
      return "Conditional";
    case ExpressionNodeKind::AndAlso:
      return "AndAlso";
    case ExpressionNodeKind::OrElse:
      return "OrElse";
    case ExpressionNodeKind::Member:
      return "MemberAccess";
    case ExpressionNodeKind::New:
      return "New";
    case ExpressionNodeKind::NewArray:
      return "NewArrayInit";
    case ExpressionNodeKind::Index:
      return "Index";
    case ExpressionNodeKind::Convert:
      return "Convert";
    case ExpressionNodeKind::Negate:
      return "Negate";
    case ExpressionNodeKind::Not:
      return "Not";
    case ExpressionNodeKind::Other:
      return "Other";
  }
  return "Unknown";
}

std::string NodeKindName(const ExpressionNode& node) {
  // The kind Other says nothing about the node, so the name comes from its mapper data instead.
  return node.kind == ExpressionNodeKind::Other ? node.Mapper().name : NodeKindName(node.kind);
}

using interpreter_nodes::ThrowUnsupported;

class ConstantEvaluator final : public ExpressionEvaluator {
 public:
  explicit ConstantEvaluator(BsonValue value)
      : ExpressionEvaluator(EvaluatorKind::Value), value_(std::move(value)) {}
  // Points into the evaluator itself and leaves the scratch untouched, so the result is valid
  // while the compiled form is alive.
  const BsonValue* Value(const EvaluationInputs&, BsonValue&) const override { return &value_; }

 private:
  BsonValue value_;
};

class InputEvaluator final : public ExpressionEvaluator {
 public:
  // The source is the one input read as a sequence. The kind is fixed here, so parents can check
  // it while building.
  explicit InputEvaluator(ExpressionInput input)
      : ExpressionEvaluator(input == ExpressionInput::Source ? EvaluatorKind::Sequence
                                                             : EvaluatorKind::Value),
        input_(input) {}
  const BsonValue* Value(const EvaluationInputs& in, BsonValue&) const override {
    switch (input_) {
      case ExpressionInput::Root:
        // An absent root or current is passed on as a null pointer, which stands for an absent
        // result and not for a BSON null.
        return in.root;
      case ExpressionInput::Current:
        return in.current;
      case ExpressionInput::Parameters:
        return in.parameters;
      default:
        // Source and Collation end here: the first is read through Sequence, and the second has a
        // reader of its own that Builder picks.
        throw InvalidCastException("Unable to cast the input to BsonValue.");
    }
  }
  BsonSequence Sequence(const EvaluationInputs& in) const override { return in.SourceSequence(); }

 private:
  ExpressionInput input_;
};

// Reading AsBoolean of a value, as a member read: a failure is wrapped.
class AsBooleanEvaluator final : public ExpressionEvaluator {
 public:
  explicit AsBooleanEvaluator(EvaluatorPtr operand)
      : ExpressionEvaluator(EvaluatorKind::Truth), operand_(std::move(operand)) {}
  bool Truth(const EvaluationInputs& in) const override {
    BsonValue scratch;
    const BsonValue* value = operand_->Value(in, scratch);
    // There is no conversion to Boolean: the number 1 fails just as an absent value does, each
    // with its own message inside the wrapping exception.
    if (value != nullptr && value->IsBoolean())
      return value->AsBoolean();
    throw TargetInvocationException(std::make_exception_ptr(InvalidCastException(
        value == nullptr
            ? std::string("Object reference not set to an instance of an object.")
            : "Unable to cast BsonValue of type " + BsonTypeName(value->Type()) + " to Boolean.")));
  }

 private:
  EvaluatorPtr operand_;
};

// Lets a truth result stand where a BsonValue is wanted. Truth passes straight through to the
// operand, so a parent that needs the bare truth does not have to read it back out of a value.
class MakeBooleanEvaluator final : public BooleanEvaluator {
 public:
  explicit MakeBooleanEvaluator(EvaluatorPtr operand) : operand_(std::move(operand)) {}
  bool Truth(const EvaluationInputs& in) const override { return operand_->Truth(in); }

 private:
  EvaluatorPtr operand_;
};

class AndAlsoEvaluator final : public ExpressionEvaluator {
 public:
  AndAlsoEvaluator(EvaluatorPtr left, EvaluatorPtr right)
      : ExpressionEvaluator(EvaluatorKind::Truth),
        left_(std::move(left)),
        right_(std::move(right)) {}
  bool Truth(const EvaluationInputs& in) const override {
    // The right side is not evaluated when the left is false, so an exception it would throw does
    // not appear then.
    return left_->Truth(in) && right_->Truth(in);
  }

 private:
  EvaluatorPtr left_, right_;
};

class OrElseEvaluator final : public ExpressionEvaluator {
 public:
  OrElseEvaluator(EvaluatorPtr left, EvaluatorPtr right)
      : ExpressionEvaluator(EvaluatorKind::Truth),
        left_(std::move(left)),
        right_(std::move(right)) {}
  bool Truth(const EvaluationInputs& in) const override {
    // The right side is not evaluated when the left is true, which also keeps back its exceptions.
    return left_->Truth(in) || right_->Truth(in);
  }

 private:
  EvaluatorPtr left_, right_;
};

// Each reader runs the test and then just the chosen branch, through the same reader. The kind
// comes from Builder, which has compared both branches, so this class does not check them again.
class ConditionalEvaluator final : public ExpressionEvaluator {
 public:
  ConditionalEvaluator(EvaluatorPtr test, EvaluatorPtr then_branch, EvaluatorPtr else_branch,
                       EvaluatorKind kind)
      : ExpressionEvaluator(kind),
        test_(std::move(test)),
        then_(std::move(then_branch)),
        else_(std::move(else_branch)) {}
  const BsonValue* Value(const EvaluationInputs& in, BsonValue& scratch) const override {
    return (test_->Truth(in) ? then_ : else_)->Value(in, scratch);
  }
  BsonSequence Sequence(const EvaluationInputs& in) const override {
    return (test_->Truth(in) ? then_ : else_)->Sequence(in);
  }
  bool Truth(const EvaluationInputs& in) const override {
    return (test_->Truth(in) ? then_ : else_)->Truth(in);
  }
  std::vector<BsonValue> List(const EvaluationInputs& in) const override {
    return (test_->Truth(in) ? then_ : else_)->List(in);
  }
  const InterpreterValue* Any(const EvaluationInputs& in,
                              InterpreterValue& scratch) const override {
    return (test_->Truth(in) ? then_ : else_)->Any(in, scratch);
  }

 private:
  EvaluatorPtr test_, then_, else_;
};

// A boolean-kinded child used where a truth value is wanted: Truth kinds as they are, values
// through AsBoolean.
EvaluatorPtr AsTruth(EvaluatorPtr evaluator) {
  // A Boolean-valued evaluator answers the truth itself; AsBoolean of it cannot fail.
  if (evaluator->Kind() == EvaluatorKind::Truth ||
      dynamic_cast<const BooleanEvaluator*>(evaluator.get()) != nullptr) {
    return evaluator;
  }
  if (evaluator->Kind() == EvaluatorKind::Any)
    return interpreter_nodes::AsTruth(std::move(evaluator));
  // Sequences and lists are refused while building, so the mistake shows even if this operand
  // would not be reached in evaluation.
  if (evaluator->Kind() != EvaluatorKind::Value) {
    throw InvalidCastException("A truth value must come from a BsonValue.");
  }
  return std::make_shared<AsBooleanEvaluator>(std::move(evaluator));
}

class Builder final : public EvaluatorBuilder {
 public:
  // The context may be null, as it is for constants; then no node counts as an input and an Input
  // node is unsupported.
  explicit Builder(const ExpressionContext* context) : context_(context) {}

  // Inputs are recognised by the address of the node, not by its content. A tree must therefore
  // use the very input nodes of the context it is compiled with; an equal node from another parse
  // does not match.
  bool IsInput(const ExpressionNode& node, ExpressionInput input) const override {
    return context_ != nullptr && context_->Node(input).get() == &node;
  }

  // Builds the children first and hands their evaluators to the parent, so recursion goes as deep
  // as the tree. Child counts are checked before the children are read, and a node of the wrong
  // shape fails as unsupported.
  EvaluatorPtr Build(const ExpressionNode& node) override {
    switch (node.kind) {
      case ExpressionNodeKind::Constant:
        if (const auto* value = std::get_if<BsonValue>(&node.constant)) {
          return std::make_shared<ConstantEvaluator>(*value);
        }
        return interpreter_nodes::Constant(node.constant);
      case ExpressionNodeKind::Input:
        for (auto input : {ExpressionInput::Source, ExpressionInput::Root, ExpressionInput::Current,
                           ExpressionInput::Collation, ExpressionInput::Parameters}) {
          if (IsInput(node, input))
            return Reader(input);
        }
        // Reached when the node belongs to another context, or when there is no context.
        ThrowUnsupported(node);
      case ExpressionNodeKind::Call:
        if (node.entry == nullptr)
          return interpreter_nodes::Build(node, *this);
        if (node.entry->build == nullptr)
          ThrowUnsupported(node);
        // The entry gets this builder to compile its own arguments. The builder lives on the stack
        // of the outermost call, so the entry must not keep the reference.
        return node.entry->build(*node.entry, node, *this);
      case ExpressionNodeKind::AsBoolean: {
        if (node.children.size() != 1)
          ThrowUnsupported(node);
        auto operand = Build(*node.children[0]);
        // An operand of kind Any is made a BsonValue first, so its failure to be a Boolean is
        // wrapped as for other values; AsTruth would send it down a different path.
        if (operand->Kind() == EvaluatorKind::Any)
          return std::make_shared<AsBooleanEvaluator>(interpreter_nodes::AsValue(operand));
        return AsTruth(std::move(operand));
      }
      case ExpressionNodeKind::MakeBoolean:
        if (node.children.size() != 1)
          ThrowUnsupported(node);
        return std::make_shared<MakeBooleanEvaluator>(AsTruth(Build(*node.children[0])));
      case ExpressionNodeKind::Conditional: {
        if (node.children.size() != 3)
          ThrowUnsupported(node);
        auto test = AsTruth(Build(*node.children[0]));
        auto then_branch = Build(*node.children[1]);
        auto else_branch = Build(*node.children[2]);
        // Equal kinds are kept, so two Sequence branches give a Sequence. Value with Any gives
        // Any, while Value with Sequence, or with Truth, fails here before anything is evaluated.
        EvaluatorKind kind = then_branch->Kind();
        if (kind != else_branch->Kind()) {
          // A mapper's branch of any value: both branches are then read as interpreter values.
          if (kind != EvaluatorKind::Any && else_branch->Kind() != EvaluatorKind::Any)
            throw ArgumentException("Argument types do not match");
          kind = EvaluatorKind::Any;
        }
        return std::make_shared<ConditionalEvaluator>(std::move(test), std::move(then_branch),
                                                      std::move(else_branch), kind);
      }
      case ExpressionNodeKind::AndAlso:
      case ExpressionNodeKind::OrElse: {
        if (node.children.size() != 2)
          ThrowUnsupported(node);
        // Both sides are built, and so checked, even though evaluation may skip the right one.
        auto left = AsTruth(Build(*node.children[0]));
        auto right = AsTruth(Build(*node.children[1]));
        if (node.kind == ExpressionNodeKind::AndAlso) {
          return std::make_shared<AndAlsoEvaluator>(std::move(left), std::move(right));
        }
        return std::make_shared<OrElseEvaluator>(std::move(left), std::move(right));
      }
      case ExpressionNodeKind::Member:
      case ExpressionNodeKind::New:
      case ExpressionNodeKind::NewArray:
      case ExpressionNodeKind::Index:
      case ExpressionNodeKind::Convert:
      case ExpressionNodeKind::Negate:
      case ExpressionNodeKind::Not:
        return interpreter_nodes::Build(node, *this);
      case ExpressionNodeKind::Other:
        break;
    }
    ThrowUnsupported(node);
  }

 private:
  // The input readers are shared by every compiled form.
  static EvaluatorPtr Reader(ExpressionInput input) {
    if (input == ExpressionInput::Collation)
      return interpreter_nodes::CollationReader();
    // Indexed by the number of the enumerator, so the order must follow ExpressionInput. The
    // Collation slot is not handed out, because of the test above, but it keeps Parameters at its
    // index.
    static const EvaluatorPtr readers[] = {
        std::make_shared<InputEvaluator>(ExpressionInput::Source),
        std::make_shared<InputEvaluator>(ExpressionInput::Root),
        std::make_shared<InputEvaluator>(ExpressionInput::Current),
        std::make_shared<InputEvaluator>(ExpressionInput::Collation),
        std::make_shared<InputEvaluator>(ExpressionInput::Parameters)};
    return readers[static_cast<size_t>(input)];
  }

  const ExpressionContext* context_;
};

}  // namespace

EvaluatorPtr BsonExpressionInterpreter::Build(const ExpressionNode& node,
                                              const ExpressionContext& context) {
  Builder builder(&context);
  return builder.Build(node);
}

// Adapts the root step by step: a Truth result is wrapped as a Boolean value and an Any result is
// read as a value, and only then is the kind checked. A Sequence or List root has no such adapter
// and fails.
BsonExpressionScalarDelegate BsonExpressionInterpreter::CreateScalar(
    const ExpressionNode& root, const ExpressionContext& context) {
  auto evaluator = Build(root, context);
  if (evaluator->Kind() == EvaluatorKind::Truth) {
    evaluator = std::make_shared<MakeBooleanEvaluator>(std::move(evaluator));
  }
  if (evaluator->Kind() == EvaluatorKind::Any)
    evaluator = interpreter_nodes::AsValue(std::move(evaluator));
  if (evaluator->Kind() != EvaluatorKind::Value) {
    throw InvalidCastException("Unable to cast the expression result to BsonValue.");
  }
  return BsonExpressionScalarDelegate(std::move(evaluator));
}

// A Value root is refused, not turned into a sequence of one element; callers must choose the
// delegate that fits the expression.
BsonExpressionEnumerableDelegate BsonExpressionInterpreter::CreateEnumerable(
    const ExpressionNode& root, const ExpressionContext& context) {
  auto evaluator = Build(root, context);
  if (evaluator->Kind() == EvaluatorKind::Any)
    evaluator = interpreter_nodes::AsSequence(std::move(evaluator));
  if (evaluator->Kind() != EvaluatorKind::Sequence) {
    throw InvalidCastException("Unable to cast the expression result to a sequence of BsonValue.");
  }
  return BsonExpressionEnumerableDelegate(std::move(evaluator));
}

// Evaluates a tree without inputs once, at the cost of building its evaluators for this single
// use. Source, root and current stay unset.
InterpreterValue BsonExpressionInterpreter::EvaluateConstant(const ExpressionNode& root) {
  Builder builder(nullptr);
  auto evaluator = builder.Build(root);
  // No input node can be reached; the library operations still find a collation and parameters.
  BsonDocument empty_parameters;
  Collation binary = Collation::Binary();
  EvaluationInputs in;
  in.collation = &binary;
  in.parameters = &empty_parameters;
  InterpreterValue scratch;
  const InterpreterValue* value = evaluator->Any(in, scratch);
  // The result may lie in the scratch or inside the evaluator, and both end with this call. The
  // scratch can be moved from, while a value held by the evaluator is const and has to be copied.
  return value == &scratch ? std::move(scratch) : *value;
}

namespace interpreter_nodes {

// Gives both the kind and the written-out node, so the failing part can be found within a long
// expression.
void ThrowUnsupported(const ExpressionNode& node) {
  throw NotSupportedException(std::string("BSON expression interpreter does not support node '") +
                              NodeKindName(node) + "': " + node.ToString() + ".");
}

}  // namespace interpreter_nodes

}  // namespace docdb
