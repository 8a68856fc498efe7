/*
 * Builds, prints and searches the trees of SelectorNode that the typed selectors of the header are
 * made of. The small builder functions each fill a local node, move the operands into it and hand
 * it to Make, which freezes it behind a shared pointer to const. Because a finished node does not
 * change, one subtree can hang under several parents, and the bottom-up order (operands first,
 * then the node over them) is the only order a caller has to keep. ToString and Test walk such a
 * tree recursively through its object, children and parameters, so their stack depth follows the
 * depth of the expression.
 */
#include "docdb/client/selector.h"

namespace docdb {

// Looks the name up by the enumerator's number. The table therefore has to list the names in the
// order in which BinaryKind declares its enumerators, and a kind added to the enumeration needs
// its entry at the same position; nothing checks the index against the table's end.
const char* BinaryKindName(BinaryKind kind) {
  static const char* const kNames[] = {
      "Add",   "Subtract", "Multiply",  "Divide",      "Modulo",   "Power",
      "LeftShift", "RightShift", "ExclusiveOr", "Equal", "NotEqual", "LessThan",
      "LessThanOrEqual", "GreaterThan", "GreaterThanOrEqual", "And", "AndAlso", "Or",
      "OrElse", "Coalesce", "ArrayIndex"};
  return kNames[static_cast<size_t>(kind)];
}

// Skips the first `skip` parameter types but not the name. A sequence call carries its source as
// the first parameter, so for Any with a predicate a skip of 0 gives
// Any(IEnumerable<TSource>,Func<TSource,Boolean>) and a skip of 1 gives
// Any(Func<TSource,Boolean>). A skip at or past the end leaves empty parentheses.
std::string SelectorMethod::Signature(size_t skip) const {
  std::string text = name + "(";
  for (size_t i = skip; i < parameter_types.size(); ++i) {
    // Compared with `skip` rather than 0, otherwise a skipped list would begin with a comma.
    if (i > skip)
      text += ",";
    text += parameter_types[i];
  }
  return text + ")";
}

namespace {

const char* OperatorSymbol(BinaryKind kind) {
  switch (kind) {
    case BinaryKind::Add:
      return " + ";
    case BinaryKind::Subtract:
      return " - ";
    case BinaryKind::Multiply:
      return " * ";
    case BinaryKind::Divide:
      return " / ";
    case BinaryKind::Modulo:
      return " % ";
    case BinaryKind::Equal:
      return " == ";
    case BinaryKind::NotEqual:
      return " != ";
    case BinaryKind::Less:
      return " < ";
    case BinaryKind::LessOrEqual:
      return " <= ";
    case BinaryKind::Greater:
      return " > ";
    case BinaryKind::GreaterOrEqual:
      return " >= ";
    case BinaryKind::And:
      return " & ";
    case BinaryKind::AndAlso:
      return " && ";
    case BinaryKind::Or:
      return " | ";
    case BinaryKind::OrElse:
      return " || ";
    case BinaryKind::Coalesce:
      return " ?? ";
    // Kinds without a symbol here, such as the shifts and the power, print as a question mark.
    // ArrayIndex does not get this far, since ToString prints it with brackets.
    default:
      return " ? ";
  }
}

// Joins the printed nodes with a comma and a blank, starting at `from`; an empty list gives an
// empty text.
std::string Join(const std::vector<SelectorNodePtr>& nodes, size_t from = 0) {
  std::string text;
  for (size_t i = from; i < nodes.size(); ++i) {
    if (i > from)
      text += ", ";
    text += nodes[i]->ToString();
  }
  return text;
}

}  // namespace

// Prints the tree as readable lambda text. Binary nodes get their own parentheses, so grouping
// never depends on operator precedence: a selector that tests x[&T::A] + 1 > 5 prints as x =>
// ((x.<T member> + 1) > 5), where T stands for the record's simple name.
std::string SelectorNode::ToString() const {
  switch (kind) {
    case SelectorKind::Lambda: {
      // A single parameter stands bare, as in x => ...; any other number is put in parentheses.
      std::string head = parameters.size() == 1 ? parameters[0]->name : "(" + Join(parameters) + ")";
      return head + " => " + children[0]->ToString();
    }
    case SelectorKind::Parameter:
      return name;
    case SelectorKind::Member:
      // A member without an object is static and prints after its declaring type. The name is
      // empty for members chosen by a data member pointer, which carry a key instead, so a
      // placeholder with the type's name is printed for them.
      return (object ? object->ToString() : declaring_name) + "." +
             (name.empty() ? "<" + declaring_name + " member>" : name);
    case SelectorKind::Call:
      // Reads `object` without a null test: a call marked as an indexer must have one, as both At
      // methods of Expr provide.
      if (method.is_indexer)
        return object->ToString() + "[" + Join(children) + "]";
      return (object ? object->ToString() : method.declaring_name) + "." + method.name + "(" +
             Join(children) + ")";
    case SelectorKind::Constant:
      return constant->display;
    case SelectorKind::Not:
      return "Not(" + children[0]->ToString() + ")";
    case SelectorKind::ArrayLength:
      return "ArrayLength(" + children[0]->ToString() + ")";
    case SelectorKind::Convert:
      return "Convert(" + children[0]->ToString() + ", " + type->simple_name + ")";
    case SelectorKind::Binary:
      if (op == BinaryKind::ArrayIndex)
        return children[0]->ToString() + "[" + children[1]->ToString() + "]";
      return "(" + children[0]->ToString() + OperatorSymbol(op) + children[1]->ToString() + ")";
    case SelectorKind::Conditional:
      return "IIF(" + Join(children) + ")";
    case SelectorKind::NewRecord: {
      // Names and values are parallel lists, so member_names must hold at least as many entries as
      // children.
      std::string text = "new <>f__AnonymousType(";
      for (size_t i = 0; i < children.size(); ++i)
        text += (i ? ", " : "") + member_names[i] + " = " + children[i]->ToString();
      return text + ")";
    }
    case SelectorKind::NewObject:
      return "new " + type->simple_name + "(" + Join(children) + ")";
    case SelectorKind::NewArray:
      return "new [] {" + Join(children) + "}";
    case SelectorKind::Invocation:
      return "Invoke(" + Join(children) + ")";
  }
  // Reached only when `kind` holds a value that has no case above.
  return "?";
}

// Searches depth first and stops at the first parameter found. A subtree that gives false depends
// on no record and consists of constants and operations on them. A lambda built with parameters
// gives true even if its body ignores them, because its parameter list is searched too.
bool ParameterExpressionVisitor::Test(const SelectorNode& node) {
  if (node.kind == SelectorKind::Parameter)
    return true;
  if (node.object && Test(*node.object))
    return true;
  for (const SelectorNodePtr& child : node.children) {
    if (Test(*child))
      return true;
  }
  for (const SelectorNodePtr& parameter : node.parameters) {
    if (Test(*parameter))
      return true;
  }
  return false;
}

namespace selector_detail {

SelectorNodePtr Make(SelectorNode node) {
  return std::make_shared<const SelectorNode>(std::move(node));
}

// The order of the tests decides: a type that is both a collection and enumerable resolves as a
// collection, and the type's own resolver counts only when none of the three general shapes fits.
ResolverKind ResolverFor(const MapperType& type) {
  if (Reflection::IsCollection(type))
    return ResolverKind::Collection;
  if (Reflection::IsEnumerable(type))
    return ResolverKind::Enumerable;
  if (Reflection::IsNullable(type))
    return ResolverKind::Nullable;
  return type.resolver;
}

// The node keeps the address of `result`, not a copy, so that type description must outlive the
// tree; the other builders do the same. From `declaring` only the resolver and the simple name are
// taken.
SelectorNodePtr MemberOf(SelectorNodePtr object, std::string name, const MapperType& declaring,
                         const MapperType& result) {
  SelectorNode node;
  node.kind = SelectorKind::Member;
  node.type = &result;
  node.object = std::move(object);
  node.name = std::move(name);
  node.declaring_resolver = ResolverFor(declaring);
  node.declaring_name = declaring.simple_name;
  return Make(std::move(node));
}

// Leaves `object` null, which is what marks the member as static. The resolver is passed in
// directly, as there is no declaring MapperType to derive it from.
SelectorNodePtr StaticMember(std::string name, ResolverKind resolver, std::string declaring_name,
                             const MapperType& result) {
  SelectorNode node;
  node.kind = SelectorKind::Member;
  node.type = &result;
  node.name = std::move(name);
  node.declaring_resolver = resolver;
  node.declaring_name = std::move(declaring_name);
  return Make(std::move(node));
}

SelectorNodePtr CallOf(SelectorNodePtr object, std::string name, ResolverKind resolver,
                       std::string declaring_name, std::vector<std::string> parameter_types,
                       std::vector<SelectorNodePtr> arguments, const MapperType& result,
                       MethodShape shape, bool is_indexer) {
  SelectorNode node;
  node.kind = SelectorKind::Call;
  node.type = &result;
  node.object = std::move(object);
  node.method.name = std::move(name);
  node.method.resolver = resolver;
  node.method.declaring_name = std::move(declaring_name);
  node.method.parameter_types = std::move(parameter_types);
  node.method.shape = shape;
  node.method.is_indexer = is_indexer;
  node.children = std::move(arguments);
  return Make(std::move(node));
}

SelectorNodePtr BinaryOf(BinaryKind op, SelectorNodePtr left, SelectorNodePtr right,
                         const MapperType& result) {
  SelectorNode node;
  node.kind = SelectorKind::Binary;
  node.type = &result;
  node.op = op;
  node.children = {std::move(left), std::move(right)};
  return Make(std::move(node));
}

// Does not check `kind`; the caller picks one that reads a single child, such as Not or Convert.
SelectorNodePtr UnaryOf(SelectorKind kind, SelectorNodePtr operand, const MapperType& result) {
  SelectorNode node;
  node.kind = kind;
  node.type = &result;
  node.children = {std::move(operand)};
  return Make(std::move(node));
}

SelectorNodePtr ConvertOf(SelectorNodePtr operand, const MapperType& target) {
  return UnaryOf(SelectorKind::Convert, std::move(operand), target);
}

SelectorNodePtr ParameterOf(std::string name, const MapperType& type) {
  SelectorNode node;
  node.kind = SelectorKind::Parameter;
  node.type = &type;
  node.name = std::move(name);
  return Make(std::move(node));
}

SelectorNodePtr LambdaOf(SelectorNodePtr body, std::vector<SelectorNodePtr> parameters) {
  SelectorNode node;
  node.kind = SelectorKind::Lambda;
  // Has to be read before the next line moves `body` away, which leaves the pointer null.
  node.type = body->type;
  node.children = {std::move(body)};
  node.parameters = std::move(parameters);
  return Make(std::move(node));
}

// Adds the quotes only and leaves the text between them unchanged.
std::string DisplayText(const std::string& text) { return "\"" + text + "\""; }

}  // namespace selector_detail

// Splits the pairs into two parallel lists in the order given. Duplicate names are both kept, and
// an empty list gives a record without members.
Expr<BsonDocument> NewRecord(std::vector<NamedValue> members) {
  SelectorNode node;
  node.kind = SelectorKind::NewRecord;
  node.type = &TypeOf<BsonDocument>();
  for (NamedValue& member : members) {
    node.member_names.push_back(std::move(member.name));
    node.children.push_back(std::move(member.node));
  }
  return Expr<BsonDocument>(selector_detail::Make(std::move(node)));
}

}  // namespace docdb
