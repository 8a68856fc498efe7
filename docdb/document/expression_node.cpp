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

// The node's own text, without its children.
std::string ConstantText(const ExpressionConstant& constant) {
  struct Visitor {
    std::string operator()(const BsonValue& value) const { return value.ToString(); }
    std::string operator()(const std::string& text) const { return Quote(text); }
    std::string operator()(const std::vector<std::string>& keys) const {
      std::string out = "[";
      for (size_t i = 0; i < keys.size(); ++i)
        out += (i ? ", " : "") + Quote(keys[i]);
      return out + "]";
    }
    std::string operator()(int32_t index) const { return std::to_string(index); }
    std::string operator()(const std::shared_ptr<const BsonExpression>& expression) const {
      return expression ? expression->Source() : std::string();
    }
  };
  return std::visit(Visitor{}, constant);
}

}  // namespace

const char* ExpressionInputName(ExpressionInput input) {
  static const char* const kNames[] = {"source", "root", "current", "collation", "parameters"};
  return kNames[static_cast<size_t>(input)];
}

ExpressionContext::ExpressionContext() {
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

ExpressionNodePtr ExpressionNode::Call(const ExpressionLibraryEntry& entry,
                                       std::vector<ExpressionNodePtr> arguments) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = ExpressionNodeKind::Call;
  node->entry = &entry;
  node->children = std::move(arguments);
  return node;
}

ExpressionNodePtr ExpressionNode::Unary(ExpressionNodeKind kind, ExpressionNodePtr operand) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = kind;
  node->children.push_back(std::move(operand));
  return node;
}

ExpressionNodePtr ExpressionNode::Binary(ExpressionNodeKind kind, ExpressionNodePtr left,
                                         ExpressionNodePtr right) {
  auto node = std::make_shared<ExpressionNode>();
  node->kind = kind;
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

std::string ExpressionNode::ToString() const {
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
    case ExpressionNodeKind::Call:
      return (entry ? entry->name : std::string()) + Wrap("(", joined(", "), ")");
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
  return std::string();
}

bool ExpressionNode::TextContains(const std::string& text) const {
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
    for (const auto& child : node->children)
      pending.push_back(child.get());
  }
  return false;
}

}  // namespace docdb
