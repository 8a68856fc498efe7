/*
 * Computes the aggregates of group expressions in one pass over the members, without holding the
 * group. Create has a Rewriter replace each aggregate call in a tree by a numbered slot and
 * compiles what is left into a finisher; if some expression does not fit, it gives null. A Group
 * then keeps one accumulator per slot, fed member by member through Add or AddFields, and Value
 * runs a finisher over the results. Slot numbers run on across the expressions, so aggregates_,
 * accumulators_ and results_ share one index, while finishers_ and expressions_ go by expression.
 */
#include "docdb/document/group_aggregation.h"

#include <algorithm>
#include <string>

#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/expression_library.h"

namespace docdb {

namespace {

using SubExpressionPtr = std::shared_ptr<const BsonExpression>;

// Stands, in a finishing form, for an aggregate whose value the group computed.
class SlotEvaluator final : public ExpressionEvaluator {
 public:
  explicit SlotEvaluator(int32_t index)
      : ExpressionEvaluator(EvaluatorKind::Value), index_(index) {}
  const BsonValue* Value(const EvaluationInputs& in, BsonValue&) const override {
    // Points straight into the result array, so `in.aggregates` must be set, as Group::Value does,
    // and must outlive the use of the value.
    return &in.aggregates[index_];
  }

 private:
  int32_t index_;
};

EvaluatorPtr BuildSlot(const ExpressionLibraryEntry&, const ExpressionNode& call,
                       EvaluatorBuilder&) {
  // Relies on the shape that Rewriter::Slot makes: one child, a constant holding the slot number
  // as int32_t. std::get throws for another alternative.
  return std::make_shared<SlotEvaluator>(std::get<int32_t>(call.children[0]->constant));
}

const ExpressionLibraryEntry& SlotEntry() {
  // Static because the slot nodes keep the address of this entry.
  static const ExpressionLibraryEntry entry = [] {
    ExpressionLibraryEntry slot;
    slot.name = "AGGREGATE";
    slot.takes_sequence = {false};
    slot.takes_expression = {false};
    slot.build = &BuildSlot;
    return slot;
  }();
  return entry;
}

// Gives a pointer into the node's own constant, good as long as the node lives. A null
// sub-expression counts as none, so callers can dereference twice after one test.
const SubExpressionPtr* SubExpressionOf(const ExpressionNode& node) {
  if (node.kind != ExpressionNodeKind::Constant)
    return nullptr;
  const auto* sub = std::get_if<SubExpressionPtr>(&node.constant);
  return sub != nullptr && *sub != nullptr ? sub : nullptr;
}

// Replaces each aggregate over the members in a tree by a slot, noting the aggregate.
class Rewriter {
 public:
  Rewriter(const ExpressionContext& context, size_t expression,
           std::vector<GroupAggregation::Aggregate>& aggregates)
      : context_(context), expression_(expression), aggregates_(aggregates) {}

  bool Failed() const { return failed_; }

  // `lazy`: the node is evaluated only on some paths (a branch of IIF, the right of AND/OR),
  // where a one-pass aggregate would evaluate what the expression may never read.
  ExpressionNodePtr Rewrite(const ExpressionNodePtr& node, bool lazy) {
    // After a failure the rest of the tree is passed through as it is, since Create throws the
    // result away.
    if (failed_)
      return node;
    switch (node->kind) {
      case ExpressionNodeKind::Constant:
        // The library entry evaluates such a sub-expression itself, where no slot can be put in,
        // so one that reads the group cannot be done in one pass.
        if (const SubExpressionPtr* sub = SubExpressionOf(*node); sub && (*sub)->UseSource())
          failed_ = true;
        return node;
      case ExpressionNodeKind::Input:
        // A source met here stands outside a recognised aggregate and would need the whole group.
        // Plain assignment is enough, as failed_ is known to be false at this point.
        failed_ = IsSource(*node);
        return node;
      case ExpressionNodeKind::Call:
      case ExpressionNodeKind::AsBoolean:
      case ExpressionNodeKind::MakeBoolean:
      case ExpressionNodeKind::Conditional:
      case ExpressionNodeKind::AndAlso:
      case ExpressionNodeKind::OrElse:
        break;
      default:
        // The object mapper's kinds: left to the sequence evaluation.
        failed_ = true;
        return node;
    }
    if (node->mapper != nullptr || (node->kind == ExpressionNodeKind::Call && !node->entry)) {
      failed_ = true;
      return node;
    }
    // Must come before the walk over the children: the aggregate's argument contains the source
    // node, which the Input case would reject.
    if (std::optional<AggregateKind> kind = AggregateOf(*node)) {
      if (lazy) {
        failed_ = true;
        return node;
      }
      return Slot(*kind, *node->children[0]);
    }
    bool branches = node->kind == ExpressionNodeKind::Conditional ||
                    node->kind == ExpressionNodeKind::AndAlso ||
                    node->kind == ExpressionNodeKind::OrElse;
    std::vector<ExpressionNodePtr> children;
    bool changed = false;
    for (size_t i = 0; i < node->children.size(); ++i) {
      // Child 0 is evaluated on each path, the later ones are not: in IIF(test, a, b), an
      // aggregate in the test gets a slot, one in a or b fails the rewrite. Laziness is handed
      // down to everything below.
      children.push_back(Rewrite(node->children[i], lazy || (branches && i > 0)));
      changed = changed || children.back() != node->children[i];
    }
    // Untouched subtrees are shared with the original tree. Input nodes in particular must stay
    // the same objects, because the interpreter accepts them by identity.
    if (!changed)
      return node;
    auto copy = std::make_shared<ExpressionNode>(*node);
    copy->children = std::move(children);
    return copy;
  }

 private:
  bool IsSource(const ExpressionNode& node) const { return context_.Source().get() == &node; }

  // MAP or FILTER over the members with a body that does not read the group: over the group,
  // the concatenation of what it gives over each member alone.
  bool PerMember(const ExpressionNode& node) const {
    // The recursion follows child 3, the sequence that MAP or FILTER runs over, and has to end at
    // the source; child 4 is the body. A MAP over a FILTER over the source therefore passes.
    if (node.kind == ExpressionNodeKind::Input)
      return IsSource(node);
    static const ExpressionLibraryEntry* const kMap = ExpressionLibrary::Function("MAP~0");
    static const ExpressionLibraryEntry* const kFilter = ExpressionLibrary::Function("FILTER~0");
    if (node.kind != ExpressionNodeKind::Call || node.mapper != nullptr ||
        (node.entry != kMap && node.entry != kFilter) || node.children.size() != 5) {
      return false;
    }
    const SubExpressionPtr* body = SubExpressionOf(*node.children[4]);
    return body != nullptr && !(*body)->UseSource() && PerMember(*node.children[3]);
  }

  std::optional<AggregateKind> AggregateOf(const ExpressionNode& node) const {
    if (node.kind != ExpressionNodeKind::Call || node.entry == nullptr ||
        node.children.size() != 1) {
      return std::nullopt;
    }
    std::optional<AggregateKind> kind = AggregateAccumulator::KindOf(node.entry->name);
    // The name alone is not enough: the entry must be the very one the library gives for that name
    // with one argument.
    if (!kind || node.entry != ExpressionLibrary::Method(node.entry->name + "~1") ||
        !PerMember(*node.children[0])) {
      return std::nullopt;
    }
    return kind;
  }

  // Picks the cheapest way to feed the aggregate: the member itself, a scalar MAP body evaluated
  // on the member, or else the whole argument built as a sequence. AggregateOf has already checked
  // the argument with PerMember, so its children 3 and 4 and the sub-expression are there to read.
  ExpressionNodePtr Slot(AggregateKind kind, const ExpressionNode& argument) {
    GroupAggregation::Aggregate aggregate;
    aggregate.kind = kind;
    aggregate.expression = expression_;
    static const ExpressionLibraryEntry* const kMap = ExpressionLibrary::Function("MAP~0");
    if (argument.kind == ExpressionNodeKind::Input) {
      aggregate.whole_member = true;
    } else if (argument.entry == kMap && argument.children[3]->kind == ExpressionNodeKind::Input &&
               (*SubExpressionOf(*argument.children[4]))->IsScalar()) {
      aggregate.body = *SubExpressionOf(*argument.children[4]);
    } else {
      aggregate.argument = BsonExpressionInterpreter::Build(argument, context_);
    }
    aggregates_.push_back(std::move(aggregate));
    // The number is taken after the push. If the first expression has two aggregates they get
    // slots 0 and 1, and the next expression goes on with 2.
    return ExpressionNode::Call(
        SlotEntry(), {ExpressionNode::Constant(static_cast<int32_t>(aggregates_.size() - 1))});
  }

  const ExpressionContext& context_;
  size_t expression_;
  std::vector<GroupAggregation::Aggregate>& aggregates_;
  bool failed_ = false;
};

}  // namespace

std::shared_ptr<const GroupAggregation> GroupAggregation::Create(
    const std::vector<BsonExpressionPtr>& expressions) {
  auto form = std::make_shared<GroupAggregation>();
  for (size_t i = 0; i < expressions.size(); ++i) {
    const BsonExpressionPtr& expression = expressions[i];
    if (!expression->IsScalar())
      return nullptr;
    Rewriter rewriter(expression->Context(), i, form->aggregates_);
    ExpressionNodePtr finished = rewriter.Rewrite(expression->Tree(), false);
    if (rewriter.Failed())
      return nullptr;
    // One finisher is added per expression, in order, so both lists have the same index.
    form->finishers_.push_back(
        BsonExpressionInterpreter::CreateScalar(*finished, expression->Context()).Evaluator());
  }
  form->expressions_ = expressions;
  // Needs the complete list of aggregates, so it runs after the loop.
  form->DefineFieldNames();
  return form;
}

// Gives each aggregate the place of the field it reads, with a repeated name sharing one place. A
// count of whole members, then @.a, @.b and @.a give places -1, 0, 1, 0 and names a, b. One
// aggregate of another shape clears the places and leaves the names empty, and AddFields then
// cannot be used.
void GroupAggregation::DefineFieldNames() {
  std::vector<std::string> names;
  for (const Aggregate& aggregate : aggregates_) {
    if (aggregate.whole_member && aggregate.kind == AggregateKind::Count) {
      field_places_.push_back(-1);
      continue;
    }
    // Comparing the source text lets through just a single step from the current value: "@.a"
    // passes, "@.a.b" does not.
    if (!aggregate.body || aggregate.body->Type() != BsonExpressionType::Path ||
        aggregate.body->Fields().size() != 1 ||
        aggregate.body->Source() != "@." + aggregate.body->Fields().front()) {
      field_places_.clear();
      return;
    }
    const std::string& name = aggregate.body->Fields().front();
    size_t place = std::find(names.begin(), names.end(), name) - names.begin();
    if (place == names.size())
      names.push_back(name);
    field_places_.push_back(static_cast<int>(place));
  }
  field_names_ = std::move(names);
}

GroupAggregation::Group GroupAggregation::Start(const Collation& collation) const {
  return Group(*this, collation);
}

GroupAggregation::Group::Group(const GroupAggregation& form, const Collation& collation)
    : form_(form), collation_(collation) {
  accumulators_.reserve(form.aggregates_.size());
  for (const Aggregate& aggregate : form.aggregates_)
    accumulators_.emplace_back(aggregate.kind);
}

void GroupAggregation::Group::Add(const BsonValue& member) {
  for (size_t i = 0; i < accumulators_.size(); ++i) {
    AggregateAccumulator& accumulator = accumulators_[i];
    // A finished accumulator needs no more input, so its argument is not evaluated for the
    // remaining members.
    if (accumulator.Done())
      continue;
    const Aggregate& aggregate = form_.aggregates_[i];
    EvaluationInputs in;
    in.collation = &collation_;
    // Parameters come from the expression the aggregate was found in, as expressions may carry
    // different ones.
    in.parameters = &form_.expressions_[aggregate.expression]->Parameters();
    if (aggregate.whole_member) {
      accumulator.Add(member);
    } else if (aggregate.body) {
      // As MAP evaluates its body: the member is current, the group's root (none) the root.
      in.current = &member;
      const BsonValue* value = aggregate.body->Evaluate(in, scratch_);
      // A body that yields nothing still adds a null, so the member is not dropped.
      accumulator.Add(value != nullptr ? *value : BsonValue::Null);
    } else {
      // The member alone plays the whole group. PerMember made sure that joining these partial
      // sequences gives the same items as one run over the group.
      in.source_single = &member;
      BsonSequence items = aggregate.argument->Sequence(in);
      auto cursor = items.Open();
      while (!accumulator.Done()) {
        const BsonValue* item = cursor->Next();
        if (item == nullptr)
          break;
        accumulator.Add(*item);
      }
    }
  }
}

// `fields` holds one member's values in the order of field_names_. Place -1 belongs to a count of
// whole members, which gets Null because the member itself is not at hand.
void GroupAggregation::Group::AddFields(const std::vector<BsonValue>& fields) {
  for (size_t i = 0; i < accumulators_.size(); ++i) {
    AggregateAccumulator& accumulator = accumulators_[i];
    if (accumulator.Done())
      continue;
    int place = form_.field_places_[i];
    accumulator.Add(place < 0 ? BsonValue::Null : fields[place]);
  }
}

// `index` is the number of the expression, not of a slot. The first call fixes the results of all
// accumulators and later calls reuse them, so all members must be added before it.
BsonValue GroupAggregation::Group::Value(size_t index) {
  if (results_.size() != accumulators_.size()) {
    results_.clear();
    for (const AggregateAccumulator& accumulator : accumulators_)
      results_.push_back(accumulator.Result());
  }
  EvaluationInputs in;
  in.collation = &collation_;
  in.parameters = &form_.expressions_[index]->Parameters();
  in.aggregates = results_.data();
  BsonValue scratch;
  return TakeValue(form_.finishers_[index]->Value(in, scratch), scratch);
}

}  // namespace docdb
