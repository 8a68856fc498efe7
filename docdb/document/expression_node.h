#pragma once
// The evaluation tree of a parsed expression: nodes made by the parser (or, for the kinds from
// Member on, by the object mapper for constant evaluation) and turned into evaluators once by the
// interpreter (bson_expression_interpreter.h). Nodes are immutable once made and shared between
// the expressions of one parse. Input nodes belong to one ExpressionContext; the
// interpreter accepts an input node only by identity with a node of the context it is given.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "docdb/document/bson_value.h"
#include "docdb/document/interpreter_operation.h"
#include "docdb/document/interpreter_value.h"

namespace docdb {

class BsonExpression;
struct ExpressionLibraryEntry;
struct ExpressionNode;
using ExpressionNodePtr = std::shared_ptr<const ExpressionNode>;

// The five inputs of every compiled form, in this order.
enum class ExpressionInput : uint8_t {
  Source = 0,
  Root = 1,
  Current = 2,
  Collation = 3,
  Parameters = 4
};

enum class ExpressionNodeKind : uint8_t {
  Constant,     // a fixed value (see ExpressionConstant)
  Input,        // one of the five inputs
  Call,         // a library entry applied to the argument nodes
  AsBoolean,    // the truth value of the Boolean its operand yields (invalid cast otherwise)
  MakeBoolean,  // a Boolean BSON value from a truth value
  Conditional,  // children: test (truth value), then, else
  AndAlso,      // children: left, right (truth values); right only when left is true
  OrElse,       // children: left, right; right only when left is false
  // The kinds below occur only in the object mapper's trees.
  Member,    // member read of the optional target
  New,       // constructor applied to the children
  NewArray,  // a typed array (type: the array type) of the children
  Index,     // indexer read of target with the children as indexes
  Convert,   // children: operand; type: the target type; operation: optional conversion
  Negate,    // children: operand; operation: optional negation
  Not,       // children: operand; operation: optional complement
  // Stands for the mapper's node kinds that have no evaluator here, so the error can name them.
  Other,  // named by `name`
};

// A BSON value, a member or parameter name, the keys of a document builder, an array index, a
// sub-expression that a library entry evaluates itself, or any other value of a mapper's tree.
// The mapper's values are held by pointer so that the parser's constants stay narrow.
using ExpressionConstant =
    std::variant<BsonValue, std::string, std::vector<std::string>, int32_t,
                 std::shared_ptr<const BsonExpression>, std::shared_ptr<const InterpreterValue>>;

// What only the mapper's node kinds carry, apart from the node so that parser nodes stay small.
struct ExpressionMapperParts {
  // Call (without a library entry), Member, Index: the value the operation, member or indexer
  // belongs to; none for a static one.
  ExpressionNodePtr target;
  std::shared_ptr<const InterpreterOperation> operation;  // Call, Convert, Negate, Not
  std::shared_ptr<const InterpreterMember> member;
  std::shared_ptr<const InterpreterConstructor> constructor;
  std::shared_ptr<const InterpreterIndexer> indexer;
  std::shared_ptr<const InterpreterType> type;  // NewArray: the array type; Convert: the target
  std::string name;                             // Other
};

struct ExpressionNode {
  ExpressionNodeKind kind = ExpressionNodeKind::Constant;
  ExpressionInput input = ExpressionInput::Source;
  ExpressionConstant constant;
  const ExpressionLibraryEntry* entry = nullptr;
  std::vector<ExpressionNodePtr> children;
  std::shared_ptr<const ExpressionMapperParts> mapper;  // none on parser nodes

  // The mapper's parts, empty ones for a parser node.
  const ExpressionMapperParts& Mapper() const;

  static ExpressionNodePtr Constant(ExpressionConstant value);
  static ExpressionNodePtr Constant(InterpreterValue value);
  static ExpressionNodePtr Call(const ExpressionLibraryEntry& entry,
                                std::vector<ExpressionNodePtr> arguments);
  // AsBoolean and MakeBoolean take no operation; Negate and Not an optional one.
  static ExpressionNodePtr Unary(ExpressionNodeKind kind, ExpressionNodePtr operand,
                                 std::shared_ptr<const InterpreterOperation> operation = nullptr);
  static ExpressionNodePtr Binary(ExpressionNodeKind kind, ExpressionNodePtr left,
                                  ExpressionNodePtr right);
  static ExpressionNodePtr Conditional(ExpressionNodePtr test, ExpressionNodePtr then_node,
                                       ExpressionNodePtr else_node);
  static ExpressionNodePtr Call(std::shared_ptr<const InterpreterOperation> operation,
                                ExpressionNodePtr target, std::vector<ExpressionNodePtr> arguments);
  static ExpressionNodePtr Member(std::shared_ptr<const InterpreterMember> member,
                                  ExpressionNodePtr target);
  static ExpressionNodePtr New(std::shared_ptr<const InterpreterConstructor> constructor,
                               std::vector<ExpressionNodePtr> arguments);
  static ExpressionNodePtr NewArray(InterpreterType array_type,
                                    std::vector<ExpressionNodePtr> elements);
  static ExpressionNodePtr Index(std::shared_ptr<const InterpreterIndexer> indexer,
                                 ExpressionNodePtr target, std::vector<ExpressionNodePtr> indexes);
  static ExpressionNodePtr Convert(ExpressionNodePtr operand, InterpreterType target_type,
                                   std::shared_ptr<const InterpreterOperation> operation = nullptr);
  static ExpressionNodePtr Other(std::string kind_name, std::vector<ExpressionNodePtr> children);

  // The tree written out: entry names, names, literal values and sub-expression sources.
  std::string ToString() const;
  // Whether the written-out tree contains `text`, without writing it out.
  bool TextContains(const std::string& text) const;
};

// The five input nodes of one parse.
class ExpressionContext {
 public:
  ExpressionContext();
  const ExpressionNodePtr& Node(ExpressionInput input) const {
    return nodes_[static_cast<size_t>(input)];
  }
  const ExpressionNodePtr& Source() const { return Node(ExpressionInput::Source); }
  const ExpressionNodePtr& Root() const { return Node(ExpressionInput::Root); }
  const ExpressionNodePtr& Current() const { return Node(ExpressionInput::Current); }
  const ExpressionNodePtr& Collation() const { return Node(ExpressionInput::Collation); }
  const ExpressionNodePtr& Parameters() const { return Node(ExpressionInput::Parameters); }

 private:
  ExpressionNodePtr nodes_[5];
};

// "source", "root", "current", "collation", "parameters".
const char* ExpressionInputName(ExpressionInput input);

}  // namespace docdb
