/*
 * Builds the nodes of an expression tree and writes a finished tree out as text. The static
 * factories fill a fresh node and hand it out as a pointer to const, so whatever a node holds has
 * to be set before its factory returns. Kinds that need an operation, member, type or name get a
 * side record through WithMapperParts, and readers reach it through Mapper. ExpressionContext
 * makes one node per input, which trees then share by pointer. ToString goes down the tree by
 * recursion, while TextContains keeps its own stack and stops at the first hit.
 */
#include "docdb/document/expression_node.h"

#include <utility>

#include "docdb/document/bson_expression.h"
#include "docdb/document/expression_library.h"

namespace docdb {

namespace {

ExpressionNodePtr MakeInput(ExpressionInput input) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = ExpressionNodeKind::Input;
  node->input = input;
  return node;
}

// open + body + close, appended (GCC 12 warns falsely about "(" + text).
std::string Wrap(const char* open, const std::string& body, const char* close) {
  std::string out(open);
  out += body;
  out += close;
  return out;
}

std::string Quote(const std::string& text) {
  return Wrap("\"", text, "\"");
}

// Tries the BSON form first, then the plain C++ types one after another. An absent value gives
// null, and a value of some other type gives its type name in angle brackets, so the text still
// shows that a value was there.
std::string ValueText(const InterpreterValue& value) {
  if (const BsonValue* bson = value.AsBsonValue())
    return bson->ToString();
  if (const auto* text = value.TryAs<std::string>())
    return Quote(*text);
  if (const auto* number = value.TryAs<int32_t>())
    return std::to_string(*number);
  if (const auto* number = value.TryAs<int64_t>())
    return std::to_string(*number);
  if (const auto* truth = value.TryAs<bool>())
    return *truth ? "True" : "False";
  return value.IsAbsent() ? std::string("null") : Wrap("<", value.TypeName(), ">");
}

// The node's own text, without its children.
std::string ConstantText(const ExpressionConstant& constant) {
  // std::visit picks the overload by the alternative the constant holds, so a new alternative in
  // ExpressionConstant needs its own overload here.
  struct Visitor {
    std::string operator()(const BsonValue& value) const { return value.ToString(); }
    std::string operator()(const std::string& text) const { return Quote(text); }
    std::string operator()(const std::vector<std::string>& keys) const {
      std::string out = "[";
      // The separator goes before each key but the first: keys a and b give ["a", "b"], and no
      // keys give [].
      for (size_t i = 0; i < keys.size(); ++i)
        out += (i ? ", " : "") + Quote(keys[i]);
      return out + "]";
    }
    std::string operator()(int32_t index) const { return std::to_string(index); }
    // A sub-expression is written as its source text, not by walking its tree. TextContains
    // therefore also finds text that stands inside a sub-expression.
    std::string operator()(const std::shared_ptr<const BsonExpression>& expression) const {
      return expression ? expression->Source() : std::string();
    }
    std::string operator()(const std::shared_ptr<const InterpreterValue>& value) const {
      return value ? ValueText(*value) : std::string("null");
    }
  };
  return std::visit(Visitor{}, constant);
}

// The mapper's node kinds keep their parts in one shared side record, so parser nodes stay small.
ExpressionNodePtr WithMapperParts(ExpressionNodeKind kind, ExpressionMapperParts parts,
                                  std::vector<ExpressionNodePtr> children) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = kind;
  node->mapper = std::make_shared<const ExpressionMapperParts>(std::move(parts));
  node->children = std::move(children);
  return node;
}

}  // namespace

// The enum value is the index into the table, so the names must stay in the order of
// ExpressionInput.
const char* ExpressionInputName(ExpressionInput input) {
  static const char* const kNames[] = {"source", "root", "current", "collation", "parameters"};
  return kNames[static_cast<size_t>(input)];
}

const ExpressionMapperParts& ExpressionNode::Mapper() const {
  // A single empty record serves the nodes without a side record. It is static, so the returned
  // reference stays valid, and callers can test m.target or m.type without testing the mapper
  // pointer first.
  static const ExpressionMapperParts kNone;
  return mapper ? *mapper : kNone;
}

ExpressionContext::ExpressionContext() {
  // Puts each node at the index of its enum value, which is where Node looks it up. Two contexts
  // hold different nodes for the same input, so comparing addresses tells them apart.
  for (auto input : {ExpressionInput::Source, ExpressionInput::Root, ExpressionInput::Current,
                     ExpressionInput::Collation, ExpressionInput::Parameters}) {
    nodes_[static_cast<size_t>(input)] = MakeInput(input);
  }
}

ExpressionNodePtr ExpressionNode::Constant(ExpressionConstant value) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = ExpressionNodeKind::Constant;
  node->constant = std::move(value);
  return node;
}

ExpressionNodePtr ExpressionNode::Constant(InterpreterValue value) {
  // The shared pointer is itself an alternative of ExpressionConstant, so this call goes to the
  // other overload, which makes the node.
  return Constant(std::make_shared<const InterpreterValue>(std::move(value)));
}

ExpressionNodePtr ExpressionNode::Call(const ExpressionLibraryEntry& entry,
                                       std::vector<ExpressionNodePtr> arguments) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = ExpressionNodeKind::Call;
  // The node keeps the bare address of the entry and does not own it, so the entry must outlive
  // the trees that call it.
  node->entry = &entry;
  node->children = std::move(arguments);
  return node;
}

ExpressionNodePtr ExpressionNode::Binary(ExpressionNodeKind kind, ExpressionNodePtr left,
                                         ExpressionNodePtr right) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = kind;
  // The order of the children carries meaning: the left operand is at index 0 and the right one,
  // which may never be evaluated, at index 1.
  node->children.push_back(std::move(left));
  node->children.push_back(std::move(right));
  return node;
}

ExpressionNodePtr ExpressionNode::Conditional(ExpressionNodePtr test, ExpressionNodePtr then_node,
                                              ExpressionNodePtr else_node) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = ExpressionNodeKind::Conditional;
  node->children = {std::move(test), std::move(then_node), std::move(else_node)};
  return node;
}

// Leaves `entry` null, which is how a call of a mapper's operation differs from a library call.
// ToString then takes the callee's name from the operation.
ExpressionNodePtr ExpressionNode::Call(std::shared_ptr<const InterpreterOperation> operation,
                                       ExpressionNodePtr target,
                                       std::vector<ExpressionNodePtr> arguments) {
  ExpressionMapperParts parts;
  parts.target = std::move(target);
  parts.operation = std::move(operation);
  return WithMapperParts(ExpressionNodeKind::Call, std::move(parts), std::move(arguments));
}

ExpressionNodePtr ExpressionNode::Member(std::shared_ptr<const InterpreterMember> member,
                                         ExpressionNodePtr target) {
  ExpressionMapperParts parts;
  parts.target = std::move(target);
  parts.member = std::move(member);
  return WithMapperParts(ExpressionNodeKind::Member, std::move(parts), {});
}

ExpressionNodePtr ExpressionNode::New(std::shared_ptr<const InterpreterConstructor> constructor,
                                      std::vector<ExpressionNodePtr> arguments) {
  ExpressionMapperParts parts;
  parts.constructor = std::move(constructor);
  return WithMapperParts(ExpressionNodeKind::New, std::move(parts), std::move(arguments));
}

ExpressionNodePtr ExpressionNode::NewArray(InterpreterType array_type,
                                           std::vector<ExpressionNodePtr> elements) {
  ExpressionMapperParts parts;
  parts.type = std::make_shared<const InterpreterType>(std::move(array_type));
  return WithMapperParts(ExpressionNodeKind::NewArray, std::move(parts), std::move(elements));
}

ExpressionNodePtr ExpressionNode::Index(std::shared_ptr<const InterpreterIndexer> indexer,
                                        ExpressionNodePtr target,
                                        std::vector<ExpressionNodePtr> indexes) {
  ExpressionMapperParts parts;
  parts.target = std::move(target);
  parts.indexer = std::move(indexer);
  return WithMapperParts(ExpressionNodeKind::Index, std::move(parts), std::move(indexes));
}

// The side record is made even without an operation, because the target type has to be kept
// somewhere.
ExpressionNodePtr ExpressionNode::Convert(ExpressionNodePtr operand, InterpreterType target_type,
                                          std::shared_ptr<const InterpreterOperation> operation) {
  ExpressionMapperParts parts;
  parts.operation = std::move(operation);
  parts.type = std::make_shared<const InterpreterType>(std::move(target_type));
  return WithMapperParts(ExpressionNodeKind::Convert, std::move(parts), {std::move(operand)});
}

ExpressionNodePtr ExpressionNode::Unary(ExpressionNodeKind kind, ExpressionNodePtr operand,
                                        std::shared_ptr<const InterpreterOperation> operation) {
  // Without an operation the node gets no side record and so looks like a parser node. That
  // matters to code that takes a non-null `mapper` as the sign of a mapper's tree, as the
  // rewriting of group aggregates does.
  if (operation) {
    ExpressionMapperParts parts;
    parts.operation = std::move(operation);
    return WithMapperParts(kind, std::move(parts), {std::move(operand)});
  }
  auto node = std::make_shared<ExpressionNode>();
  node->kind = kind;
  node->children.push_back(std::move(operand));
  return node;
}

ExpressionNodePtr ExpressionNode::Other(std::string kind_name,
                                        std::vector<ExpressionNodePtr> children) {
  ExpressionMapperParts parts;
  parts.name = std::move(kind_name);
  return WithMapperParts(ExpressionNodeKind::Other, std::move(parts), std::move(children));
}

std::string ExpressionNode::ToString() const {
  const ExpressionMapperParts& m = Mapper();
  // Writes the children with the separator between them. Kinds with a single operand pass an empty
  // separator, which is then not used.
  auto joined = [this](const char* separator) {
    std::string out;
    for (size_t i = 0; i < children.size(); ++i) {
      if (i)
        out += separator;
      out += children[i]->ToString();
    }
    return out;
  };
  switch (kind) {
    case ExpressionNodeKind::Constant:
      return ConstantText(constant);
    case ExpressionNodeKind::Input:
      return ExpressionInputName(input);
    case ExpressionNodeKind::Call: {
      // The library entry's name wins over the operation's; with neither, the callee is empty. A
      // target goes in front with a dot, so target `source`, operation `Trim` and child `current`
      // give source.Trim(current).
      std::string callee = entry ? entry->name : m.operation ? m.operation->name : std::string();
      if (m.target)
        callee = m.target->ToString() + "." + callee;
      return callee + Wrap("(", joined(", "), ")");
    }
    case ExpressionNodeKind::Member:
      return (m.target ? m.target->ToString() + "." : std::string()) +
             (m.member ? m.member->name : std::string());
    case ExpressionNodeKind::New:
      // A missing constructor leaves the type name empty, so without children the text is "new
      // ()".
      return Wrap("new ", m.constructor ? m.constructor->type_name : std::string(), "") +
             Wrap("(", joined(", "), ")");
    case ExpressionNodeKind::NewArray:
      return Wrap("new ", m.type ? m.type->Name() : std::string(), "") +
             Wrap(" {", joined(", "), "}");
    case ExpressionNodeKind::Index:
      return (m.target ? m.target->ToString() : std::string()) + Wrap("[", joined(", "), "]");
    case ExpressionNodeKind::Convert:
      // Wrap's closing part is the comma here, since the type name still has to follow: operand
      // `root` and type `Int32` give Convert(root, Int32).
      return Wrap("Convert(", joined(""), ", ") + (m.type ? m.type->Name() : std::string()) + ")";
    case ExpressionNodeKind::Negate:
      return Wrap("-", joined(""), "");
    case ExpressionNodeKind::Not:
      return Wrap("Not(", joined(""), ")");
    case ExpressionNodeKind::Other:
      return m.name + Wrap("(", joined(", "), ")");
    case ExpressionNodeKind::AsBoolean:
      return Wrap("", joined(""), ".AsBoolean");
    case ExpressionNodeKind::MakeBoolean:
      return Wrap("new BsonValue(", joined(""), ")");
    case ExpressionNodeKind::Conditional:
      return Wrap("IIF(", joined(", "), ")");
    case ExpressionNodeKind::AndAlso:
      return Wrap("(", joined(" AndAlso "), ")");
    case ExpressionNodeKind::OrElse:
      return Wrap("(", joined(" OrElse "), ")");
  }
  // Each kind returns from the switch, so this is reached just for a value outside the enum. With
  // no default case, a compiler that checks enum switches can point out a kind added later.
  return std::string();
}

// Searches node by node: the text of each constant and the name of each library entry is tested by
// itself.
bool ExpressionNode::TextContains(const std::string& text) const {
  // The raw pointers are good for the whole walk because this node keeps its descendants alive.
  // Nodes come off the stack last child first, which does not affect a yes or no answer.
  std::vector<const ExpressionNode*> pending{this};
  while (!pending.empty()) {
    const ExpressionNode* node = pending.back();
    pending.pop_back();
    if (node->kind == ExpressionNodeKind::Constant &&
        ConstantText(node->constant).find(text) != std::string::npos) {
      return true;
    }
    if (node->kind == ExpressionNodeKind::Call && node->entry != nullptr &&
        node->entry->name.find(text) != std::string::npos) {
      return true;
    }
    // The target sits in the side record and not among the children, so it has to be pushed
    // separately or its subtree would be skipped.
    if (node->mapper && node->mapper->target)
      pending.push_back(node->mapper->target.get());
    for (const auto& child : node->children)
      pending.push_back(child.get());
  }
  return false;
}

}  // namespace docdb
