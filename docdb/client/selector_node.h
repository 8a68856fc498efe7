#pragma once
// The tree of a typed selector: what the typed builders of selector.h make and the member-access
// translator reads. Nodes are immutable once made and shared between the selectors built from
// them. Every node knows its result type; constants carry their value with the two ways it is
// used (as a query parameter, and as a value the expression interpreter evaluates).
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docdb/client/mapper_type.h"
#include "docdb/client/member_mapper.h"
#include "docdb/document/bson_value.h"
#include "docdb/document/interpreter_value.h"

namespace docdb {

class BsonMapper;
struct SelectorNode;
using SelectorNodePtr = std::shared_ptr<const SelectorNode>;

enum class SelectorKind : uint8_t {
  Lambda,     // children: body; parameters
  Parameter,  // name
  Member,     // object (none for a static member), name, declaring type
  Call,       // object (none for a static method), method, children: arguments
  Constant,   // constant
  Not,        // children: operand
  ArrayLength,
  Convert,  // children: operand; type: the target
  Binary,   // op, children: left, right
  Conditional,
  NewRecord,  // member_names, children: values
  NewObject,  // constructor of `type`, children: arguments
  NewArray,   // children: elements
  Invocation,
};

enum class BinaryKind : uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Power,
  LeftShift,
  RightShift,
  ExclusiveOr,
  Equal,
  NotEqual,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
  And,
  AndAlso,
  Or,
  OrElse,
  Coalesce,
  ArrayIndex,
};
const char* BinaryKindName(BinaryKind kind);

// A constant's value, type-erased.
struct ConstantValue {
  std::any value;
  bool is_null = false;
  bool is_text = false;
  // The parameter value (mapper.Serialize of the value's own type; texts as they are).
  std::function<BsonValue(const BsonMapper& mapper)> to_parameter;
  // The value as the expression interpreter holds it (absent where it has no such form).
  std::function<InterpreterValue()> to_interpreter;
  std::string display;
};

// The shape of a method's parameters after the sequence of a sequence routine.
enum class MethodShape : uint8_t { Nothing, ItemFunction, Index, Other };

struct SelectorMethod {
  std::string name;
  ResolverKind resolver = ResolverKind::None;  // of the declaring type
  std::string declaring_name;                  // simple name, for messages
  std::vector<std::string> parameter_types;    // short names of the declared parameters
  MethodShape shape = MethodShape::Nothing;    // sequence routines: what follows the sequence
  bool is_indexer = false;
  // The signature text: name and the short names of the parameters after the first `skip`.
  std::string Signature(size_t skip = 0) const;
};

struct SelectorNode {
  SelectorKind kind = SelectorKind::Constant;
  const MapperType* type = nullptr;  // the result type
  std::vector<SelectorNodePtr> children;
  std::vector<SelectorNodePtr> parameters;  // Lambda
  SelectorNodePtr object;                   // Member, Call
  std::string name;                         // Parameter, Member
  ResolverKind declaring_resolver = ResolverKind::None;  // Member
  std::string declaring_name;                            // Member: simple name of its type
  const MapperType* record_type = nullptr;  // Member of a record: the record's own type
  MemberKey key;                            // Member of a record made from a member pointer
  // Member of a record: reads the member from a constant record.
  std::function<ConstantValue(const ConstantValue&)> read_constant;
  SelectorMethod method;                  // Call
  BinaryKind op = BinaryKind::Add;        // Binary
  std::shared_ptr<const ConstantValue> constant;  // Constant
  std::vector<std::string> member_names;          // NewRecord

  // A readable rendering of the subtree, for messages.
  std::string ToString() const;
};

// True when the subtree holds a parameter node of any selector.
struct ParameterExpressionVisitor {
  static bool Test(const SelectorNode& node);
};

}  // namespace docdb
