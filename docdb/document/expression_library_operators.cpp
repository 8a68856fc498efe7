/*
 * Fills the operator table and supplies the evaluators that replace the generic call evaluator for
 * comparisons, member and parameter paths, and literal lists. AddOperators stores a build function
 * in each entry. When that function is given a call node, it checks the node's shape, builds the
 * operands and returns an evaluator that can then be run on many inputs. Comparisons look at the
 * evaluators built for their operands, so the path builders decide whether a comparison can take
 * its shorter form. Evaluators pass values as pointers, which must stay valid until the caller has
 * used them.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/expression_library_tables.h"
#include "docdb/document/string_extensions.h"

namespace docdb::library_detail {

namespace {

// A member name with its folded hash computed once, so a lookup compares the name only with the
// members whose hash matches.
class MemberName {
 public:
  explicit MemberName(std::string name) : name_(std::move(name)), hash_(FoldedNameHash(name_)) {}
  const std::string& Text() const { return name_; }

  // nullptr when absent or when the value is not a document.
  const BsonValue* FindIn(const BsonValue& value) const { return value.FindMember(name_, hash_); }

 private:
  // The hash is computed from name_, so name_ must stay declared first: members are initialised in
  // declaration order.
  std::string name_;
  uint32_t hash_;
};

// Raises the same error as the plain MEMBER_PATH operation by calling it with a null target. The
// logic_error keeps the [[noreturn]] promise should that call ever return.
[[noreturn]] void ThrowNoDocument(const MemberName& name) {
  BsonExpressionOperators::MEMBER_PATH(nullptr, name.Text());
  throw std::logic_error("unreachable");
}

// The member of a value without copying it: the hot path of every predicate. A result inside
// the operand's scratch is moved to the caller's scratch before that scratch goes away.
class MemberPathEvaluator final : public ExpressionEvaluator {
 public:
  MemberPathEvaluator(EvaluatorPtr target, std::string name)
      : ExpressionEvaluator(EvaluatorKind::Value),
        target_(std::move(target)),
        name_(std::move(name)) {}

  // An absent target is an error, but a target that is not a document, or lacks the member, reads
  // as Null. An empty name stands for the target itself.
  const BsonValue* Value(const EvaluationInputs& in, BsonValue& scratch) const override {
    BsonValue target_scratch;
    const BsonValue* value = target_->Value(in, target_scratch);
    if (value == nullptr)
      ThrowNoDocument(name_);
    const BsonValue* result = value;
    if (!name_.Text().empty()) {
      if (!value->IsDocument())
        return &BsonValue::Null;
      result = name_.FindIn(*value);
      if (result == nullptr)
        return &BsonValue::Null;
    }
    // The target lives outside the local scratch, so a pointer into it outlasts this call. For a
    // member b of a root field a, the inner step returns a pointer into the root and this one
    // returns a pointer to b within it, copying nothing. The test compares addresses, so an
    // evaluator that fills its scratch must return the scratch itself, not a part of it.
    if (value != &target_scratch)
      return result;
    // The target was computed into target_scratch, which is destroyed on return, so the result has
    // to move out to storage the caller owns.
    scratch = BsonValue(*result);
    return &scratch;
  }

 private:
  EvaluatorPtr target_;
  MemberName name_;
};

// A field of the root document: the common first step of a path.
class RootMemberEvaluator final : public ExpressionEvaluator {
 public:
  // The name is fixed when the evaluator is built; only the root changes from one evaluation to
  // the next.
  explicit RootMemberEvaluator(std::string name)
      : ExpressionEvaluator(EvaluatorKind::Value), name_(std::move(name)) {}

  const BsonValue* Value(const EvaluationInputs& in, BsonValue&) const override { return Find(in); }
  // Value without the virtual call, for a comparison that knows its operand.
  const BsonValue* Find(const EvaluationInputs& in) const {
    // A null root throws as a null target does in MemberPathEvaluator, so both forms of a path
    // fail alike.
    if (in.root == nullptr)
      ThrowNoDocument(name_);
    if (name_.Text().empty())
      return in.root;
    if (!in.root->IsDocument())
      return &BsonValue::Null;
    const BsonValue* member = name_.FindIn(*in.root);
    return member != nullptr ? member : &BsonValue::Null;
  }

 private:
  MemberName name_;
};

// A field of the evaluation's parameters, or all of them when the name is empty. It never throws
// for missing parameters, unlike the root form.
class ParameterPathEvaluator final : public ExpressionEvaluator {
 public:
  explicit ParameterPathEvaluator(std::string name)
      : ExpressionEvaluator(EvaluatorKind::Value), name_(std::move(name)) {}

  const BsonValue* Value(const EvaluationInputs& in, BsonValue&) const override { return Find(in); }
  // Value without the virtual call, for a comparison that knows its operand.
  const BsonValue* Find(const EvaluationInputs& in) const {
    // With no parameters this returns nullptr, meaning absent, whatever the name is. The
    // comparisons below turn that into Null.
    if (name_.Text().empty() || in.parameters == nullptr)
      return in.parameters;
    if (!in.parameters->IsDocument())
      return &BsonValue::Null;
    const BsonValue* found = name_.FindIn(*in.parameters);
    return found != nullptr ? found : &BsonValue::Null;
  }

 private:
  MemberName name_;
};

// A comparison answered as a truth value, without making Boolean values on the way.
class CompareEvaluator final : public BooleanEvaluator {
 public:
  using Test = bool (*)(const Collation&, const BsonValue&, const BsonValue&);
  CompareEvaluator(Test test, EvaluatorPtr left, EvaluatorPtr right)
      : test_(test), left_(std::move(left)), right_(std::move(right)) {}

  bool Truth(const EvaluationInputs& in) const override {
    // Each operand needs a scratch of its own: both pointers are in use during the test, and a
    // shared scratch would let the right value overwrite the left.
    BsonValue left_scratch, right_scratch;
    const BsonValue* left = left_->Value(in, left_scratch);
    const BsonValue* right = right_->Value(in, right_scratch);
    return test_(*in.collation, left ? *left : BsonValue::Null, right ? *right : BsonValue::Null);
  }

 private:
  Test test_;
  EvaluatorPtr left_, right_;
};

// A comparison of a root member or a parameter with another, the shape of most filters: each
// operand read without a virtual call or a scratch value, the test inlined.
template <CompareEvaluator::Test Test, class Left, class Right>
class LeafCompareEvaluator final : public BooleanEvaluator {
 public:
  LeafCompareEvaluator(std::shared_ptr<const Left> left, std::shared_ptr<const Right> right)
      : left_(std::move(left)), right_(std::move(right)) {}

  // Find returns a pointer into the root, into the parameters or to the shared Null, so there is
  // no temporary to keep alive. The operands are read left first, as in CompareEvaluator.
  bool Truth(const EvaluationInputs& in) const override {
    const BsonValue* left = left_->Find(in);
    const BsonValue* right = right_->Find(in);
    return Test(*in.collation, left ? *left : BsonValue::Null, right ? *right : BsonValue::Null);
  }

 private:
  // Held by their concrete types, which is what lets Truth call Find directly.
  std::shared_ptr<const Left> left_;
  std::shared_ptr<const Right> right_;
};

// Second half of the choice made by LeafCompare: the left type is already known and the right one
// is settled here. Two leaf types on each side give four evaluator classes for each Test. A right
// operand that is no leaf gives nullptr.
template <CompareEvaluator::Test Test, class Left>
EvaluatorPtr LeafCompareWith(std::shared_ptr<const Left> left, const EvaluatorPtr& right) {
  if (auto member = std::dynamic_pointer_cast<const RootMemberEvaluator>(right)) {
    return std::make_shared<LeafCompareEvaluator<Test, Left, RootMemberEvaluator>>(
        std::move(left), std::move(member));
  }
  if (auto parameter = std::dynamic_pointer_cast<const ParameterPathEvaluator>(right)) {
    return std::make_shared<LeafCompareEvaluator<Test, Left, ParameterPathEvaluator>>(
        std::move(left), std::move(parameter));
  }
  return nullptr;
}

// nullptr unless both operands are leaves.
template <CompareEvaluator::Test Test>
EvaluatorPtr LeafCompare(const EvaluatorPtr& left, const EvaluatorPtr& right) {
  // The casts share ownership and leave the caller's pointers intact, so they can still be used
  // after a nullptr. A root field compared with a parameter matches here and then in
  // LeafCompareWith. A two-step path does not match, because its outer step is a
  // MemberPathEvaluator.
  if (auto member = std::dynamic_pointer_cast<const RootMemberEvaluator>(left))
    return LeafCompareWith<Test>(std::move(member), right);
  if (auto parameter = std::dynamic_pointer_cast<const ParameterPathEvaluator>(left))
    return LeafCompareWith<Test>(std::move(parameter), right);
  return nullptr;
}

// The values of a literal, evaluated first to last into one list.
class ValueListEvaluator final : public ExpressionEvaluator {
 public:
  explicit ValueListEvaluator(std::vector<EvaluatorPtr> items)
      : ExpressionEvaluator(EvaluatorKind::List), items_(std::move(items)) {}

  std::vector<BsonValue> List(const EvaluationInputs& in) const override {
    std::vector<BsonValue> values;
    values.reserve(items_.size());
    for (const auto& item : items_) {
      // A fresh scratch for each item, so that no item starts from what the one before it left
      // behind.
      BsonValue scratch;
      values.push_back(TakeValue(item->Value(in, scratch), scratch));
    }
    return values;
  }

 private:
  std::vector<EvaluatorPtr> items_;
};

// The string of a constant node, or nullptr for another kind of node or a constant of another
// type. The pointer leads into the node, so the builders copy the name into their evaluator.
const std::string* ConstantName(const ExpressionNode& node) {
  if (node.kind != ExpressionNodeKind::Constant)
    return nullptr;
  return std::get_if<std::string>(&node.constant);
}

EvaluatorPtr BuildMemberPath(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
                             EvaluatorBuilder& builder) {
  // The name must be a constant, because its hash is computed at build time. A wrong number of
  // children is reported the same way, as a mismatch at index 1.
  const std::string* name = call.children.size() == 2 ? ConstantName(*call.children[1]) : nullptr;
  if (name == nullptr)
    library_detail::ThrowArgumentMismatch(entry, 1);
  // The root node is recognised here and not built. This choice is what makes the step a leaf that
  // LeafCompare can find.
  if (builder.IsInput(*call.children[0], ExpressionInput::Root)) {
    return std::make_shared<RootMemberEvaluator>(*name);
  }
  auto target = builder.Build(*call.children[0]);
  library_detail::RequireKind(entry, 0, target, EvaluatorKind::Value);
  return std::make_shared<MemberPathEvaluator>(std::move(target), *name);
}

EvaluatorPtr BuildParameterPath(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
                                EvaluatorBuilder& builder) {
  const std::string* name = call.children.size() == 2 ? ConstantName(*call.children[1]) : nullptr;
  // Other shapes go to the generic evaluator, which does its own checks of the count and the
  // arguments. The signature given to BuildCall must be that of the entry's operation, since the
  // stored pointer is cast back to it.
  if (name == nullptr || !builder.IsInput(*call.children[0], ExpressionInput::Parameters)) {
    return library_detail::BuildCall<decltype(&Ops::PARAMETER_PATH)>(entry, call, builder);
  }
  return std::make_shared<ParameterPathEvaluator>(*name);
}

// Accepts any number of children, including none, which gives an empty list. The generic evaluator
// would demand exactly one child for each parameter of the operation.
EvaluatorPtr BuildValueList(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
                            EvaluatorBuilder& builder) {
  std::vector<EvaluatorPtr> items;
  items.reserve(call.children.size());
  for (size_t i = 0; i < call.children.size(); ++i) {
    items.push_back(builder.Build(*call.children[i]));
    library_detail::RequireKind(entry, i, items.back(), EvaluatorKind::Value);
  }
  return std::make_shared<ValueListEvaluator>(std::move(items));
}

// The children are the collation, the left operand and the right operand, at indexes 0, 1 and 2.
// The collation node is only checked, not built, because the evaluators read the collation from
// their inputs.
template <CompareEvaluator::Test Test>
EvaluatorPtr BuildCompare(const ExpressionLibraryEntry& entry, const ExpressionNode& call,
                          EvaluatorBuilder& builder) {
  // Must come first: the checks below index the children without testing the count again.
  if (call.children.size() != 3)
    library_detail::ThrowArgumentMismatch(entry, call.children.size());
  if (!builder.IsInput(*call.children[0], ExpressionInput::Collation)) {
    library_detail::ThrowArgumentMismatch(entry, 0);
  }
  auto left = builder.Build(*call.children[1]);
  library_detail::RequireKind(entry, 1, left, EvaluatorKind::Value);
  auto right = builder.Build(*call.children[2]);
  library_detail::RequireKind(entry, 2, right, EvaluatorKind::Value);
  // Given copies of the pointers, so when no leaf form fits, left and right are still whole and
  // can be moved into the general evaluator.
  if (EvaluatorPtr leaves = LeafCompare<Test>(left, right))
    return leaves;
  return std::make_shared<CompareEvaluator>(Test, std::move(left), std::move(right));
}

// The tests for EQ to LTE read the sign of CompareTo: negative, zero or positive for a below,
// equal to or above b. They pass on values of any type, Null included, and leave mixed types to
// CompareTo.
bool TestEq(const Collation& c, const BsonValue& a, const BsonValue& b) {
  return a.CompareTo(b, c) == 0;
}
bool TestNeq(const Collation& c, const BsonValue& a, const BsonValue& b) {
  return a.CompareTo(b, c) != 0;
}
bool TestGt(const Collation& c, const BsonValue& a, const BsonValue& b) {
  return a.CompareTo(b, c) > 0;
}
bool TestGte(const Collation& c, const BsonValue& a, const BsonValue& b) {
  return a.CompareTo(b, c) >= 0;
}
bool TestLt(const Collation& c, const BsonValue& a, const BsonValue& b) {
  return a.CompareTo(b, c) < 0;
}
bool TestLte(const Collation& c, const BsonValue& a, const BsonValue& b) {
  return a.CompareTo(b, c) <= 0;
}
// The type checks guard AsString. A Null or a number on either side therefore answers false and
// raises no error.
bool TestLike(const Collation& c, const BsonValue& a, const BsonValue& b) {
  return a.IsString() && b.IsString() && StringExtensions::SqlLike(a.AsString(), b.AsString(), c);
}

// The entry of a comparison operator, evaluated through CompareEvaluator.

template <auto Fn, CompareEvaluator::Test Test>
ExpressionLibraryEntry Comparison(std::string name) {
  ExpressionLibraryEntry entry = MakeLibraryEntry(Fn, std::move(name));
  // Fn still describes the parameters and is kept as the entry's operation, but a call built here
  // runs Test. Changing Ops::EQ alone would not change what a built EQ call answers; TestEq has to
  // change with it.
  entry.build = &BuildCompare<Test>;
  return entry;
}

}  // namespace

void ExpressionTables::AddOperators() {
  // Operators and path steps.
  Op(Entry<&Ops::ADD>("ADD"));
  Op(Entry<&Ops::MINUS>("MINUS"));
  Op(Entry<&Ops::MULTIPLY>("MULTIPLY"));
  Op(Entry<&Ops::DIVIDE>("DIVIDE"));
  Op(Entry<&Ops::MOD>("MOD"));
  // These seven are the only entries that get the comparison evaluators and so the leaf form.
  Op(Comparison<&Ops::EQ, &TestEq>("EQ"));
  Op(Comparison<&Ops::NEQ, &TestNeq>("NEQ"));
  Op(Comparison<&Ops::GT, &TestGt>("GT"));
  Op(Comparison<&Ops::GTE, &TestGte>("GTE"));
  Op(Comparison<&Ops::LT, &TestLt>("LT"));
  Op(Comparison<&Ops::LTE, &TestLte>("LTE"));
  Op(Comparison<&Ops::LIKE, &TestLike>("LIKE"));
  Op(Entry<&Ops::BETWEEN>("BETWEEN"));
  Op(Entry<&Ops::IN>("IN"));
  // The ANY and ALL forms are separate operators with names of their own and go through the
  // generic evaluator, even where their operands are leaves.
  Op(Entry<&Ops::EQ_ANY>("EQ_ANY"));
  Op(Entry<&Ops::NEQ_ANY>("NEQ_ANY"));
  Op(Entry<&Ops::GT_ANY>("GT_ANY"));
  Op(Entry<&Ops::GTE_ANY>("GTE_ANY"));
  Op(Entry<&Ops::LT_ANY>("LT_ANY"));
  Op(Entry<&Ops::LTE_ANY>("LTE_ANY"));
  Op(Entry<&Ops::LIKE_ANY>("LIKE_ANY"));
  Op(Entry<&Ops::BETWEEN_ANY>("BETWEEN_ANY"));
  Op(Entry<&Ops::IN_ANY>("IN_ANY"));
  Op(Entry<&Ops::EQ_ALL>("EQ_ALL"));
  Op(Entry<&Ops::NEQ_ALL>("NEQ_ALL"));
  Op(Entry<&Ops::GT_ALL>("GT_ALL"));
  Op(Entry<&Ops::GTE_ALL>("GTE_ALL"));
  Op(Entry<&Ops::LT_ALL>("LT_ALL"));
  Op(Entry<&Ops::LTE_ALL>("LTE_ALL"));
  Op(Entry<&Ops::LIKE_ALL>("LIKE_ALL"));
  Op(Entry<&Ops::BETWEEN_ALL>("BETWEEN_ALL"));
  Op(Entry<&Ops::IN_ALL>("IN_ALL"));
  // The entry is made from the signature as usual, then its build is replaced before it is moved
  // into the table. Afterwards the local must not be used.
  ExpressionLibraryEntry parameter_path = Entry<&Ops::PARAMETER_PATH>("PARAMETER_PATH");
  parameter_path.build = &BuildParameterPath;
  Op(std::move(parameter_path));
  ExpressionLibraryEntry member_path = Entry<&Ops::MEMBER_PATH>("MEMBER_PATH");
  member_path.build = &BuildMemberPath;
  Op(std::move(member_path));
  Op(Entry<&Ops::ARRAY_INDEX>("ARRAY_INDEX"));
  Op(Entry<&Ops::ARRAY_FILTER>("ARRAY_FILTER"));
  Op(Entry<&Ops::DOCUMENT_INIT>("DOCUMENT_INIT"));
  Op(Entry<&Ops::DOCUMENT_INIT_LIST>("DOCUMENT_INIT_LIST"));
  ExpressionLibraryEntry values_init = Entry<&Ops::VALUES_INIT>("VALUES_INIT");
  // A literal has as many children as it has items, which a build made from the signature could
  // not accept.
  values_init.build = &BuildValueList;
  Op(std::move(values_init));
  // These keep the build made from their signature, so a call needs exactly one child for each
  // parameter.
  Op(Entry<&Ops::VALUES_ADD>("VALUES_ADD"));
  Op(Entry<&Ops::ARRAY_INIT>("ARRAY_INIT"));
  Op(Entry<&Ops::ARRAY_INIT_LIST>("ARRAY_INIT_LIST"));
}

}  // namespace docdb::library_detail
