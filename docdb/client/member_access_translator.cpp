/*
 * Walks a selector tree depth first and appends the matching expression text to text_, while
 * constants go into parameters_ under numbered names. Visit picks the handler for a node and the
 * handlers call back into it, so the order of calls is the order of the text. Members and calls
 * with a type resolver are written from patterns by ApplyPattern; other record members become
 * field names taken from the mapper. Resolve parses the finished text. With a field named Age, x
 * => x.Age > 5 gives "($.Age > @p0)" and p0 = 5.
 */
#include "docdb/client/member_access_translator.h"

#include "docdb/client/selector.h"
#include "docdb/client/type_resolvers.h"
#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/constants.h"
#include "docdb/document/expression_node.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {
namespace {

// Gives the infix text with its surrounding spaces. Coalesce and ArrayIndex have no infix form and
// land in the default, so VisitBinary deals with them before it asks here.
const char* OperatorText(BinaryKind kind) {
  switch (kind) {
    case BinaryKind::Add:
      return " + ";
    case BinaryKind::Subtract:
      return " - ";
    case BinaryKind::Multiply:
      return " * ";
    case BinaryKind::Divide:
      return " / ";
    case BinaryKind::Equal:
      return " = ";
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
    case BinaryKind::AndAlso:
      return " AND ";
    case BinaryKind::Or:
    case BinaryKind::OrElse:
      return " OR ";
    default:
      throw NotSupportedException(std::string("Operator not supported ") + BinaryKindName(kind));
  }
}

// Picks the interpreter's kind for a conversion target. The enumeration test comes before the
// resolver switch, so an enumeration is reported as Enum whatever its resolver says. Types without
// a case of their own, apart from bool, become Object.
InterpreterKind KindOf(const MapperType& type) {
  const MapperType& plain = Reflection::UnderlyingTypeOf(type);
  if (plain.kind == MapperKind::Enum)
    return InterpreterKind::Enum;
  switch (plain.resolver) {
    case ResolverKind::String:
      return InterpreterKind::Text;
    case ResolverKind::Int32:
      return InterpreterKind::Int32;
    case ResolverKind::Int64:
      return InterpreterKind::Int64;
    case ResolverKind::Double:
      return InterpreterKind::Double;
    case ResolverKind::Decimal:
      return InterpreterKind::Decimal;
    case ResolverKind::DateTime:
      return InterpreterKind::DateTime;
    case ResolverKind::Guid:
      return InterpreterKind::Guid;
    case ResolverKind::ObjectId:
      return InterpreterKind::ObjectId;
    default:
      return plain.id == std::type_index(typeid(bool)) ? InterpreterKind::Boolean
                                                       : InterpreterKind::Object;
  }
}

// The node kinds of a parameter-free subtree as the interpreter's constant evaluation takes
// them; any other kind is handed over as one it refuses, naming the kind.
ExpressionNodePtr ToEvaluationTree(const SelectorNode& node) {
  switch (node.kind) {
    case SelectorKind::Constant:
      return ExpressionNode::Constant(node.constant->to_interpreter());
    case SelectorKind::Convert: {
      InterpreterType target = InterpreterType::Of(KindOf(*node.type));
      // The kind alone does not tell which enumeration is meant, so the target is rebuilt with the
      // enumeration itself.
      if (target.kind == InterpreterKind::Enum)
        target = InterpreterType::EnumOf(Reflection::UnderlyingTypeOf(*node.type).enumeration);
      return ExpressionNode::Convert(ToEvaluationTree(*node.children[0]), target);
    }
    default: {
      std::vector<ExpressionNodePtr> children;
      for (const SelectorNodePtr& child : node.children)
        children.push_back(ToEvaluationTree(*child));
      // Indexed by the numeric value of SelectorKind, so the names must stay in the order of that
      // enumeration, and a new kind needs a name here or the look-up runs past the end.
      static const char* const kNames[] = {
          "Lambda", "Parameter", "MemberAccess", "Call", "Constant", "Not", "ArrayLength",
          "Convert", "Binary", "Conditional", "NewRecord", "New", "NewArrayInit", "Invoke"};
      std::string name = kNames[static_cast<size_t>(node.kind)];
      // For a binary node the operator's own name says more in the refusal than "Binary" would.
      if (node.kind == SelectorKind::Binary)
        name = BinaryKindName(node.op);
      return ExpressionNode::Other(name, std::move(children));
    }
  }
}

// Evaluates a parameter-free subtree; with allowed kinds, a null or another kind is refused.
InterpreterValue Evaluate(const SelectorNode& node, std::vector<InterpreterKind> allowed = {}) {
  InterpreterValue value = BsonExpressionInterpreter::EvaluateConstant(*ToEvaluationTree(node));
  if (allowed.empty())
    return value;
  if (value.IsAbsent())
    throw NotSupportedException("Expression " + node.ToString() + " can't return null value");
  for (InterpreterKind kind : allowed) {
    if (value.Kind() == kind)
      return value;
  }
  std::string names;
  for (InterpreterKind kind : allowed)
    names += std::string(names.empty() ? "" : ", ") + "`" + InterpreterKindName(kind) + "`";
  throw NotSupportedException("Expression " + node.ToString() +
                              " must return on of this types: " + names);
}

// Tells which nodes stand as a bare value beside AND or OR and so need a "= true" from
// VisitPredicateSide. Comparisons and negations are left out because their text already ends in a
// test.
bool IsPredicateKind(const SelectorNode& node) {
  return node.kind == SelectorKind::Member || node.kind == SelectorKind::Call ||
         node.kind == SelectorKind::Invocation || node.kind == SelectorKind::Constant;
}

bool IsFloating(const MapperType& type) {
  ResolverKind kind = Reflection::UnderlyingTypeOf(type).resolver;
  return kind == ResolverKind::Double || kind == ResolverKind::Decimal;
}

}  // namespace

// Holds the mapper by reference, so the mapper must outlive the translator. A null selector is
// refused like a node of the wrong kind, with an empty text in the message.
MemberAccessTranslator::MemberAccessTranslator(const BsonMapper& mapper, SelectorNodePtr selector)
    : mapper_(mapper), selector_(std::move(selector)) {
  if (!selector_ || selector_->kind != SelectorKind::Lambda)
    throw NotSupportedException("Expression " + (selector_ ? selector_->ToString() : "") +
                                " must be a lambda expression");
  // A plain pointer into the tree that selector_ keeps alive. Visit compares addresses with it to
  // tell the outer parameter from those of inner lambdas.
  root_ = selector_->parameters.empty() ? nullptr : selector_->parameters[0].get();
}

// Works once per object: text_, parameters_ and counter_ are not reset, so a second call would
// append to the first result.
MemberAccessTranslator::Translation MemberAccessTranslator::Translate() {
  Visit(*selector_);
  Constants::ENSURE(members_.empty(), "node stack must be empty when finish expression resolve");
  return Translation{text_, parameters_};
}

BsonExpressionPtr MemberAccessTranslator::Resolve() {
  // Stands outside the try block so that a refusal by the translation itself reaches the caller
  // unwrapped; only failures of the parser get the message with the generated text, and the
  // parser's own error stays nested inside.
  Translation translation = Translate();
  try {
    return BsonExpression::Create(translation.text, translation.parameters);
  } catch (...) {
    std::throw_with_nested(NotSupportedException(
        "Invalid BsonExpression when converted from selector: " + selector_->ToString() +
        " - `" + translation.text + "`"));
  }
}

void MemberAccessTranslator::DropLast() {
  if (!text_.empty())
    text_.pop_back();
}

void MemberAccessTranslator::Visit(const SelectorNode& node) {
  switch (node.kind) {
    case SelectorKind::Lambda:
      Visit(*node.children[0]);
      // Visiting the parameter after the body appends its one-character symbol, which DropLast
      // takes off again: x => x.Age passes through "$.Age$" and ends as "$.Age".
      for (const SelectorNodePtr& parameter : node.parameters)
        Visit(*parameter);
      DropLast();
      return;
    case SelectorKind::Invocation:
      for (const SelectorNodePtr& child : node.children)
        Visit(*child);
      DropLast();
      return;
    case SelectorKind::Parameter:
      // The comparison is by node address, not by name: the first parameter of the outer lambda is
      // the document "$", any other parameter is the current item "@".
      text_ += &node == root_ ? "$" : "@";
      return;
    case SelectorKind::Member:
      return VisitMember(node);
    case SelectorKind::Call:
      return VisitCall(node);
    case SelectorKind::Constant:
      return VisitConstant(node);
    case SelectorKind::Not: {
      const SelectorNode& operand = *node.children[0];
      // A negated member gives "($.Active = false)", while any other operand is put in brackets
      // first, as in "(($.Age > @p0)) = false", so that the test applies to its whole result.
      if (operand.kind == SelectorKind::Member) {
        text_ += "(";
        Visit(operand);
        text_ += " = false)";
      } else {
        text_ += "(";
        Visit(operand);
        text_ += ") = false";
      }
      return;
    }
    case SelectorKind::ArrayLength:
      text_ += "LENGTH(";
      Visit(*node.children[0]);
      text_ += ")";
      return;
    case SelectorKind::Convert:
      return VisitConvert(node);
    case SelectorKind::Binary:
      return VisitBinary(node);
    case SelectorKind::Conditional:
      text_ += "IIF(";
      Visit(*node.children[0]);
      text_ += ", ";
      Visit(*node.children[1]);
      text_ += ", ";
      Visit(*node.children[2]);
      text_ += ")";
      return;
    case SelectorKind::NewRecord:
      text_ += "{ ";
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0)
          text_ += ", ";
        // member_names runs parallel to children, so both must have the same length and order. A
        // record with N taken from x.Name gives "{ 'N': $.Name }".
        text_ += "'" + node.member_names[i] + "': ";
        Visit(*node.children[i]);
      }
      text_ += " }";
      return;
    case SelectorKind::NewObject: {
      const MapperType& type = *node.type;
      const ITypeResolver* resolver = GetTypeResolver(selector_detail::ResolverFor(type));
      if (resolver == nullptr)
        throw NotSupportedException("New instance are not supported for " + type.full_name +
                                    " when convert to BsonExpression (" + node.ToString() + ").");
      // The constructor is chosen by the friendly names of the argument types, in order; the
      // resolver sees no values.
      std::vector<std::string> types;
      for (const SelectorNodePtr& child : node.children)
        types.push_back(child->type->friendly_name);
      std::optional<std::string> pattern = resolver->ResolveCtor(types);
      if (!pattern)
        throw NotSupportedException("Constructor for " + type.simple_name +
                                    " are not supported when convert to BsonExpression (" +
                                    node.ToString() + ").");
      // A constructor has no receiver, so the object is null and a "#" in the pattern would write
      // nothing.
      return ApplyPattern(*pattern, nullptr, node.children);
    }
    case SelectorKind::NewArray:
      text_ += "[ ";
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0)
          text_ += ", ";
        Visit(*node.children[i]);
      }
      text_ += " ]";
      return;
  }
}

// Writes a member in one of two ways: through the pattern of its declaring type's resolver, or as
// a path step behind the text of its object. For x.Address.City the recursion first writes "$",
// then ".Address", then ".City", using the registered field names.
void MemberAccessTranslator::VisitMember(const SelectorNode& node) {
  bool has_parameter = ParameterExpressionVisitor::Test(node);
  if (const ITypeResolver* resolver = GetTypeResolver(node.declaring_resolver)) {
    std::optional<std::string> pattern = resolver->ResolveMember(node.name);
    if (!pattern)
      throw NotSupportedException("Member " + node.name + " are not support in " +
                                  node.declaring_name + " when convert to BsonExpression (" +
                                  node.ToString() + ").");
    ApplyPattern(*pattern, node.object.get(), {});
  } else if (node.object) {
    // Pushed before the object is visited because only the end of the chain shows whether it
    // starts at a parameter or a constant. For a captured value c.A.B the list holds B, then A,
    // when VisitConstant is reached.
    members_.push_back(&node);
    Visit(*node.object);
    // Without a parameter below it, the chain ends in a constant and VisitConstant has already
    // written the final value, so no field name may follow.
    if (has_parameter) {
      // Conversions that only widen the record's static type lead to the record itself.
      const SelectorNode* record = node.object.get();
      while (record->kind == SelectorKind::Convert)
        record = record->children[0].get();
      const MapperType* type = node.record_type != nullptr ? node.record_type : record->type;
      const EntityMapper& entity = mapper_.GetEntityMapper(*type);
      std::string name = node.name;
      // A selector made from a data member pointer carries a key and no name, so the name is
      // looked up through the registration with the same key.
      if (name.empty()) {
        if (const MemberMapper* keyed = entity.FindByKey(node.key))
          name = keyed->MemberName;
      }
      const MemberMapper* member = name.empty() ? nullptr : entity.FindByName(name);
      if (member == nullptr)
        throw NotSupportedException("Member " + (name.empty() ? "<unregistered>" : name) +
                                    " not found on BsonMapper for type " + type->full_name + ".");
      text_ += "." + member->FieldName;
    }
  } else {
    throw NotSupportedException("Member " + node.name + " not available to convert to "
                                "BsonExpression (" + node.ToString() + ").");
  }
  // A chain that ended in a constant has already been emptied by VisitConstant, hence the check
  // before the pop.
  if (!members_.empty())
    members_.pop_back();
}

void MemberAccessTranslator::VisitCall(const SelectorNode& node) {
  const SelectorMethod& method = node.method;
  // An indexer extends the path with a literal: x.Phones[0] gives "$.Phones[0]", and a text index
  // k gives ".['k']". The index is evaluated here, so one that depends on a parameter is refused.
  if (method.is_indexer) {
    Visit(*node.object);
    InterpreterValue index =
        Evaluate(*node.children[0], {InterpreterKind::Text, InterpreterKind::Int32});
    if (index.Kind() == InterpreterKind::Text)
      text_ += ".['" + index.As<std::string>() + "']";
    else
      text_ += "[" + std::to_string(index.As<int32_t>()) + "]";
    return;
  }
  if (const ITypeResolver* resolver = GetTypeResolver(method.resolver)) {
    std::optional<std::string> pattern = resolver->ResolveMethod(method);
    // A known declaring type without a pattern for this signature is reported apart from a type
    // that has no resolver, which falls through to the last throw.
    if (!pattern)
      throw NotSupportedException("Method " + method.Signature() + " in " + method.declaring_name +
                                  " are not supported when convert to BsonExpression (" +
                                  node.ToString() + ").");
    return ApplyPattern(*pattern, node.object.get(), node.children);
  }
  throw NotSupportedException("Method " + method.name +
                              " not available to convert to BsonExpression (" + node.ToString() +
                              ").");
}

void MemberAccessTranslator::VisitConstant(const SelectorNode& node) {
  ConstantValue value = *node.constant;
  // A constant that is the object of a member chain becomes the chain's final value.
  while (!members_.empty() && members_.back()->kind == SelectorKind::Member &&
         members_.back()->read_constant) {
    value = members_.back()->read_constant(value);
    members_.pop_back();
  }
  Constants::ENSURE(members_.empty(),
                    "counter stack must be zero to eval all properties/field over object");
  AppendConstant(std::move(value));
}

// Names come from a running counter, so the third constant is written "@p2" and stored under "p2";
// equal constants get separate parameters. A null is stored directly and skips the mapper's
// conversion.
void MemberAccessTranslator::AppendConstant(ConstantValue value) {
  std::string name = "p" + std::to_string(counter_++);
  text_ += "@" + name;
  parameters_.Set(name, value.is_null ? BsonValue::Null : value.to_parameter(mapper_));
}

// Most conversions leave no trace in the text, since they change only the static type. Going from
// Double or Decimal to Int32 or Int64 can change the value, so it must appear as a function in the
// expression.
void MemberAccessTranslator::VisitConvert(const SelectorNode& node) {
  const SelectorNode& operand = *node.children[0];
  ResolverKind target = node.type->resolver;
  if (IsFloating(*operand.type) &&
      (target == ResolverKind::Int32 || target == ResolverKind::Int64)) {
    // The selector holds a conversion node and not a call, so a matching call is described here to
    // find the resolver's pattern.
    SelectorMethod method;
    method.name = target == ResolverKind::Int32 ? "ToInt32" : "ToInt64";
    method.resolver = ResolverKind::Convert;
    method.parameter_types = {operand.type->friendly_name};
    ApplyPattern(*GetTypeResolver(ResolverKind::Convert)->ResolveMethod(method), nullptr,
                 node.children);
    return;
  }
  Visit(operand);
}

// Turns a bare value into a comparison when it is a side of AND or OR. With x.Active && x.Age > 5
// the left side becomes "(($.Active) = true)", while the right one is a comparison already and
// stays as it is.
void MemberAccessTranslator::VisitPredicateSide(const SelectorNode& side, bool as_predicate) {
  if (as_predicate && IsPredicateKind(side)) {
    text_ += "((";
    Visit(side);
    text_ += ") = true)";
  } else {
    Visit(side);
  }
}

void MemberAccessTranslator::VisitBinary(const SelectorNode& node) {
  const SelectorNode& left = *node.children[0];
  const SelectorNode& right = *node.children[1];
  if (node.op == BinaryKind::Coalesce) {
    text_ += "COALESCE(";
    Visit(left);
    text_ += ", ";
    Visit(right);
    text_ += ")";
    return;
  }
  // The index goes into the path as a number: x.Tags[2] gives "$.Tags[2]". It must evaluate to an
  // Int32, or Evaluate throws.
  if (node.op == BinaryKind::ArrayIndex) {
    Visit(left);
    text_ += "[" + std::to_string(Evaluate(right, {InterpreterKind::Int32}).As<int32_t>()) + "]";
    return;
  }
  const char* op = OperatorText(node.op);  // before anything is appended
  bool predicate = node.op == BinaryKind::AndAlso || node.op == BinaryKind::OrElse;
  text_ += "(";
  VisitPredicateSide(left, predicate);
  text_ += op;
  // A comparison of an enumeration member arrives with its left side converted to Int32, so the
  // enumeration is found beneath that conversion.
  const MapperType* enum_type =
      left.kind == SelectorKind::Convert && left.type->resolver == ResolverKind::Int32
          ? &Reflection::UnderlyingTypeOf(*left.children[0]->type)
          : nullptr;
  // Applies only while enumerations are not stored as integers and the right side is free of
  // parameters; a comparison of two members goes on as usual.
  if (!mapper_.EnumsAsIntegers && enum_type != nullptr && enum_type->kind == MapperKind::Enum &&
      !ParameterExpressionVisitor::Test(right)) {
    // The value as a member of the enumeration, translated as a constant: the mapper refuses
    // enumeration values outside enumeration members.
    SelectorNode as_enum;
    as_enum.kind = SelectorKind::Convert;
    as_enum.type = enum_type;
    as_enum.children = {node.children[1]};
    // The result is not used: an expression the interpreter refuses fails here with its own error,
    // ahead of the one about the enumeration.
    Evaluate(as_enum);
    mapper_detail::ThrowEnumNotMapped(*enum_type);
  }
  VisitPredicateSide(right, predicate);
  text_ += ")";
}

// Expands a pattern token by token: "#" is the object, "@" with a number is that argument, "@"
// alone stays the current item, "%" is an item predicate, and the rest is copied. With F(#,@0),
// the object x.Name and a first constant as argument, the text is "F($.Name,@p0)". Arguments are
// visited where the pattern names them, so parameter numbers follow the pattern's order and not
// that of the call.
void MemberAccessTranslator::ApplyPattern(const std::string& pattern, const SelectorNode* object,
                                          const std::vector<SelectorNodePtr>& arguments) {
  Tokenizer tokenizer(pattern);
  while (true) {
    const Token& token = tokenizer.ReadToken(false);
    if (token.Type == TokenType::Eof)
      break;
    switch (token.Type) {
      case TokenType::Hashtag:
        if (object != nullptr)
          Visit(*object);
        break;
      case TokenType::At:
        // The next token is only peeked at, so after a lone "@" it is still there for the next
        // round of the loop.
        if (tokenizer.LookAhead(false).Type == TokenType::Int) {
          size_t index = std::stoul(tokenizer.ReadToken(false).Value);
          Visit(*arguments.at(index));
        } else {
          text_ += "@";
        }
        break;
      case TokenType::Percent:
        // The predicate is the second argument, an inner lambda; at() throws if the call has fewer
        // arguments.
        VisitItemPredicate(*arguments.at(1));
        break;
      case TokenType::String:
        text_ += "'" + token.Value + "'";
        break;
      default:
        text_ += token.Value;
        break;
    }
  }
}

// Writes the test without its left side, which the surrounding pattern has to supply: n => n > 5
// adds only " > @p0". That is why the item itself must stand on the left. A compound test such as
// n > 5 && n < 9 is refused, because its left side is a comparison and not the parameter.
void MemberAccessTranslator::VisitItemPredicate(const SelectorNode& selector) {
  const SelectorNode& body = *selector.children[0];
  if (body.kind == SelectorKind::Binary) {
    if (body.children[0]->kind != SelectorKind::Parameter)
      throw ZoltException(0,
                          "Any/All requires simple parameter on left side. Eg: `x => "
                          "x.Phones.Select(p => p.Number).Any(n => n > 5)`");
    text_ += OperatorText(body.op);
    Visit(*body.children[1]);
    return;
  }
  if (body.kind == SelectorKind::Call) {
    if (!body.object || body.object->kind != SelectorKind::Parameter)
      throw NotSupportedException(
          "Any/All requires simple parameter on left side. Eg: `x.Customers.Select(c => "
          "c.Name).Any(n => n.StartsWith('J'))`");
    const ITypeResolver* resolver = GetTypeResolver(body.method.resolver);
    std::optional<std::string> pattern =
        resolver != nullptr ? resolver->ResolveMethod(body.method) : std::nullopt;
    // The pattern must open with "#", the place of the item, because that one character is cut off
    // below to leave just the operator and its arguments.
    if (!pattern || pattern->empty() || (*pattern)[0] != '#')
      throw NotSupportedException("Method " + body.method.name +
                                  " not available to convert to BsonExpression inside Any/All "
                                  "call.");
    ApplyPattern(pattern->substr(1), body.object.get(), body.children);
    return;
  }
  throw ZoltException(0,
                      "When using Any/All method test do only simple predicate variable. Eg: `x "
                      "=> x.Phones.Select(p => p.Number).Any(n => n > 5)`");
}

// A new translator for each call keeps the text and the counter apart, so the parameters of each
// expression start at p0.
BsonExpressionPtr BsonMapper::GetExpression(const SelectorNodePtr& selector) const {
  return MemberAccessTranslator(*this, selector).Resolve();
}

}  // namespace docdb
