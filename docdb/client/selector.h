/*
 * Templates that let ordinary C++ expressions build a selector tree instead of computing a value.
 * MakeSelector runs the caller's lambda once with an Expr around a parameter node; member access,
 * method calls and operators on an Expr wrap its node in a new one and return an Expr of the
 * result's type. That type exists at compile time only and decides, through the requires clauses,
 * which methods can be called. Plain values met on the way are copied into constant nodes at that
 * moment, together with functions that later turn them into a parameter or an interpreter value.
 * The non-template builders that fill the nodes are declared here and defined in selector.cpp.
 */
#pragma once
// Typed selectors: the record's members read through data member pointers, library routines on
// them, constants, operators and nested selectors, built as a SelectorNode tree that the
// member-access translator turns into expression text (constants always become parameters).
//
//   auto s = MakeSelector<DomainInfo>([](Expr<DomainInfo> x) {
//     return x[&DomainInfo::Domain].ToLower() == domain;   // (LOWER($.Domain) = @p0)
//   });
//   BsonExpressionPtr e = mapper.GetExpression(s);
//
// Comparing an enumeration member with a value compares integers, as the mapper stores them.
#include <any>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/mapper_type.h"
#include "docdb/client/selector_node.h"

namespace docdb {

template <class V>
class Expr;

namespace selector_detail {

// Tells the operator and argument overloads for plain values apart from those for an Expr. Only
// the bare type matches: a const or reference type around an Expr gives false, so callers pass a
// deduced or decayed type.
template <class T>
struct IsExpr : std::false_type {};
template <class V>
struct IsExpr<Expr<V>> : std::true_type {};

// The record behind a record, an optional record or a pointer to one; void for other types.
template <class V>
struct RecordOf {
  using type = std::conditional_t<mapper_detail::kIsRecordLike<V> && std::is_class_v<V>, V, void>;
};
// Peels off the optional and asks again for the held type. This is why x[&T::Part][&Part::Name]
// also compiles when Part is an optional record, without a call of Value in between.
template <class R>
struct RecordOf<std::optional<R>> : RecordOf<R> {};
template <class R>
struct RecordOf<std::shared_ptr<R>> : RecordOf<R> {};

// An optional text counts as text, so ToLower and the other text methods can be called on it
// directly.
template <class V>
constexpr bool kIsText =
    std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>;
// Besides the mapper's sequences this accepts BsonArray, and an optional that holds a sequence.
// The held type is looked up through Holder, as the optional itself is not a sequence.
template <class V>
constexpr bool kIsSequence =
    mapper_detail::IsSequence<V>::value || std::is_same_v<V, BsonArray> ||
    (mapper_detail::IsOptional<V>::value &&
     mapper_detail::IsSequence<typename mapper_detail::Holder<V>::type>::value);
// The general case serves BsonArray, whose items have no static type and are read as BsonValue.
template <class V>
struct ItemOf {
  using type = BsonValue;
};
// Preferred over the general template where its constraint holds, so a typed container yields its
// own item type.
template <class V>
requires mapper_detail::IsSequence<V>::value struct ItemOf<V> {
  using type = typename mapper_detail::IsSequence<V>::item;
};
template <class V>
struct ItemOf<std::optional<V>> : ItemOf<V> {};
// bool has to be excluded by hand because the language counts it as arithmetic; without that, sums
// and products of truth values would compile.
template <class V>
constexpr bool kIsNumber = std::is_arithmetic_v<V> && !std::is_same_v<V, bool>;
template <class V>
using Plain = typename mapper_detail::Holder<V>::type;

// Each builder takes its operands by value and moves them into the new node, so a caller that
// passes a copy of a pointer goes on sharing that subtree.
SelectorNodePtr Make(SelectorNode node);
ResolverKind ResolverFor(const MapperType& type);
SelectorNodePtr MemberOf(SelectorNodePtr object, std::string name, const MapperType& declaring,
                         const MapperType& result);
SelectorNodePtr StaticMember(std::string name, ResolverKind resolver, std::string declaring_name,
                             const MapperType& result);
// The defaults describe an ordinary method call. The sequence tests pass another shape, and the
// indexers pass true for the last argument, which changes how the call prints.
SelectorNodePtr CallOf(SelectorNodePtr object, std::string name, ResolverKind resolver,
                       std::string declaring_name, std::vector<std::string> parameter_types,
                       std::vector<SelectorNodePtr> arguments, const MapperType& result,
                       MethodShape shape = MethodShape::Other, bool is_indexer = false);
SelectorNodePtr BinaryOf(BinaryKind op, SelectorNodePtr left, SelectorNodePtr right,
                         const MapperType& result);
SelectorNodePtr UnaryOf(SelectorKind kind, SelectorNodePtr operand, const MapperType& result);
SelectorNodePtr ConvertOf(SelectorNodePtr operand, const MapperType& target);
SelectorNodePtr ParameterOf(std::string name, const MapperType& type);
SelectorNodePtr LambdaOf(SelectorNodePtr body, std::vector<SelectorNodePtr> parameters);
std::string DisplayText(const std::string& text);

template <class V>
ConstantValue MakeConstant(V value) {
  ConstantValue constant;
  if constexpr (mapper_detail::IsOptional<V>::value || mapper_detail::IsSharedPtr<V>::value)
    constant.is_null = !value;
  constant.is_text = std::is_same_v<V, std::string>;
  if constexpr (std::is_same_v<V, std::string>)
    constant.display = DisplayText(value);
  else if constexpr (std::is_same_v<V, bool>)
    constant.display = value ? "True" : "False";
  else if constexpr (std::is_arithmetic_v<V>)
    constant.display = std::to_string(value);
  else
    constant.display = "value(" + TypeOf<V>().simple_name + ")";
  // Captures a copy of the value, as does the function below, so both remain usable after the
  // caller's variable is gone and after the value is moved at the end.
  constant.to_parameter = [value](const BsonMapper& mapper) -> BsonValue {
    if constexpr (std::is_same_v<V, std::string>) {
      return BsonValue(value);  // not trimmed, never null
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      return value ? BsonValue(*value) : BsonValue::Null;
    } else {
      return mapper.Serialize(value, 0);
    }
  };
  // An enumeration is handed over as its number together with the address of its type's
  // enumeration description. Raw pointers are kept out because a pointer converts to bool, so the
  // constructor test alone could accept one. A type that fits neither case yields a default
  // InterpreterValue.
  constant.to_interpreter = [value]() -> InterpreterValue {
    if constexpr (std::is_enum_v<V>)
      return InterpreterValue(EnumValue{&TypeOf<V>().enumeration, static_cast<int64_t>(value)});
    else if constexpr (std::is_constructible_v<InterpreterValue, const V&> && !std::is_pointer_v<V>)
      return InterpreterValue(value);
    else
      return InterpreterValue();
  };
  // Must come after both functions have captured their copies, since it empties `value`. The
  // stored type is exactly V, which the any_cast of a member read from this constant relies on.
  constant.value = std::move(value);
  return constant;
}

// V fixes the node's type as well as the constant's form, so callers name it explicitly when the
// value at hand has another type.
template <class V>
SelectorNodePtr ConstantNode(V value) {
  SelectorNode node;
  node.kind = SelectorKind::Constant;
  node.type = &TypeOf<V>();
  node.constant = std::make_shared<const ConstantValue>(MakeConstant<V>(std::move(value)));
  return Make(std::move(node));
}

// What a value compared with or added to an Expr<V> becomes: a constant of V's own kind (of its
// number for an enumeration, of the held type for an optional).
template <class V, class U>
SelectorNodePtr OperandConstant(const U& value) {
  // The value is converted to the expression's kind, not the other way round: beside an
  // Expr<int32_t> a 2.5 becomes the constant 2, and beside an Expr<std::optional<int32_t>> a 5
  // becomes a plain int32_t constant. An enumeration's value is narrowed to 32 bits.
  if constexpr (std::is_enum_v<V>)
    return ConstantNode<int32_t>(static_cast<int32_t>(value));
  else if constexpr (mapper_detail::IsOptional<V>::value)
    return ConstantNode<Plain<V>>(Plain<V>(value));
  else
    return ConstantNode<V>(V(value));
}

// An enumeration operand compares as its number.
template <class V>
SelectorNodePtr Operand(const SelectorNodePtr& node) {
  // Matches the int32_t constant that OperandConstant makes for the other side. An optional
  // enumeration is not an enumeration type, so it passes through without a conversion node.
  if constexpr (std::is_enum_v<V>)
    return ConvertOf(node, TypeOf<int32_t>());
  else
    return node;
}

}  // namespace selector_detail

// An argument of a builder: an Expr of V, or a value that becomes a constant of V.
template <class V>
struct Arg {
  // Shares the expression's node. Only an Expr of exactly V fits: an
  // Expr<std::optional<std::string>> is no Arg<std::string> until Value or Coalesce has changed
  // its type.
  Arg(const Expr<V>& value) : node(value.Node()) {}  // NOLINT: either form is an argument
  // The value becomes a V before the constant is made, so a literal passed to StartsWith is stored
  // as std::string and an int passed to AddDays as double. Excluding Expr types here leaves them
  // to the constructor above.
  template <class U>
  requires(std::is_convertible_v<const U&, V> && !selector_detail::IsExpr<U>::value)
      Arg(const U& value)  // NOLINT
      : node(selector_detail::ConstantNode<V>(V(value))) {}
  SelectorNodePtr node;
};

// A constant of a selector; it becomes a parameter of the expression.
template <class V>
Expr<std::decay_t<V>> Const(V value);
// Wins over the template for a literal, because a non-template is preferred when both match
// equally well. The constant then owns its text; the template would keep only the pointer.
inline Expr<std::string> Const(const char* value);

// A typed handle on one node. Copies share the node, and no method alters it: each operation
// returns a new Expr over a larger tree, so the same Expr may be used several times within a
// selector.
template <class V>
class Expr {
 public:
  // Takes the caller's word that the node yields a V; nothing compares V with the node's type.
  // Being explicit, it keeps a bare node pointer from turning into an Expr of whatever kind is
  // asked for.
  explicit Expr(SelectorNodePtr node) : node_(std::move(node)) {}
  const SelectorNodePtr& Node() const { return node_; }

  // A member of the record, found through its registration.
  template <class R, class M>
  requires std::is_same_v<typename selector_detail::RecordOf<V>::type, R> Expr<M>
  operator[](M R::*member) const {
    // The name stays empty here and the key set next identifies the member. R comes from the
    // member pointer and must be the record type itself: a pointer to an inherited member has the
    // base class as its R and does not match this operator.
    SelectorNode node = RecordMember<R, M>();
    node.key = MemberKey::Of(member);
    // Lets the member be read when the object turns out to be a constant record: it takes that
    // constant and gives the member's value as a new constant. The object's V is fixed here,
    // because the constant holds its value without a static type.
    node.read_constant = [member](const ConstantValue& holder) {
      // Throws std::bad_any_cast if the constant holds anything but exactly V.
      const V& value = std::any_cast<const V&>(holder.value);
      if constexpr (mapper_detail::IsOptional<V>::value || mapper_detail::IsSharedPtr<V>::value) {
        // Needed before the dereference below, which is undefined for an empty optional or a null
        // pointer.
        if (!value)
          throw InvalidOperationException("Object reference not set to an instance of an object.");
        return selector_detail::MakeConstant<M>((*value).*member);
      } else {
        return selector_detail::MakeConstant<M>(value.*member);
      }
    };
    return Expr<M>(selector_detail::Make(std::move(node)));
  }
  // A member of the record by its registered member name (members registered through functions).
  template <class M>
  Expr<M> Field(std::string member_name) const {
    using R = typename selector_detail::RecordOf<V>::type;
    // RecordOf gives void for a type that is no record, and this turns that into a readable
    // message.
    static_assert(!std::is_void_v<R>, "Field reads a member of a record");
    // M cannot be deduced and is named by the caller, as in x.Field<int32_t>("Age"). Neither it
    // nor the name is checked against the registration here. Unlike a member taken by pointer,
    // this node gets no key and no read_constant.
    SelectorNode node = RecordMember<R, M>();
    node.name = std::move(member_name);
    return Expr<M>(selector_detail::Make(std::move(node)));
  }

  // Texts.
  Expr<std::string> ToLower() const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("ToLower", {}, {});
  }
  Expr<std::string> ToUpper() const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("ToUpper", {}, {});
  }
  Expr<std::string> Trim() const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("Trim", {}, {});
  }
  Expr<std::string> TrimStart() const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("TrimStart", {}, {});
  }
  Expr<std::string> TrimEnd() const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("TrimEnd", {}, {});
  }
  // The type names in braces become part of the method's signature, here StartsWith(string), so
  // they have to agree with the number and order of the arguments.
  Expr<bool> StartsWith(Arg<std::string> text) const requires selector_detail::kIsText<V> {
    return TextCall<bool>("StartsWith", {"string"}, {text.node});
  }
  Expr<bool> EndsWith(Arg<std::string> text) const requires selector_detail::kIsText<V> {
    return TextCall<bool>("EndsWith", {"string"}, {text.node});
  }
  Expr<bool> Contains(Arg<std::string> text) const requires selector_detail::kIsText<V> {
    return TextCall<bool>("Contains", {"string"}, {text.node});
  }
  // Makes a call node, whereas == on the same operands makes a binary node; the two are separate
  // forms in the tree.
  Expr<bool> Equals(Arg<std::string> text) const requires selector_detail::kIsText<V> {
    return TextCall<bool>("Equals", {"string"}, {text.node});
  }
  // The two overloads share a name and differ only in their parameter types: Substring(int)
  // against Substring(int,int).
  Expr<std::string> Substring(Arg<int32_t> start) const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("Substring", {"int"}, {start.node});
  }
  Expr<std::string> Substring(Arg<int32_t> start,
                              Arg<int32_t> length) const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("Substring", {"int", "int"}, {start.node, length.node});
  }
  Expr<int32_t> IndexOf(Arg<std::string> text) const requires selector_detail::kIsText<V> {
    return TextCall<int32_t>("IndexOf", {"string"}, {text.node});
  }
  Expr<std::string> Replace(Arg<std::string> from,
                            Arg<std::string> to) const requires selector_detail::kIsText<V> {
    return TextCall<std::string>("Replace", {"string", "string"}, {from.node, to.node});
  }
  // A member node, not a call. The declaring type is given as std::string even for an optional
  // text, so that ResolverFor sees the text type and not the optional around it.
  Expr<int32_t> Length() const requires selector_detail::kIsText<V> {
    return Expr<int32_t>(
        selector_detail::MemberOf(node_, "Length", TypeOf<std::string>(), TypeOf<int32_t>()));
  }

  // Collections: a container member of the record or an array constant.
  template <class I = typename selector_detail::ItemOf<V>::type>
  Expr<bool> Contains(std::type_identity_t<Arg<I>> item) const requires
      selector_detail::kIsSequence<V> {
    return Expr<bool>(selector_detail::CallOf(
        node_, "Contains", selector_detail::ResolverFor(TypeOf<V>()), TypeOf<V>().simple_name,
        {TypeOf<I>().friendly_name}, {item.node}, TypeOf<bool>()));
  }
  // The number of items (the container's count).
  Expr<int32_t> Count() const requires selector_detail::kIsSequence<V> {
    return Expr<int32_t>(selector_detail::MemberOf(node_, "Count", TypeOf<V>(), TypeOf<int32_t>()));
  }
  // Whether there is any item at all.
  Expr<bool> Any() const requires selector_detail::kIsSequence<V> {
    return Expr<bool>(SequenceCall("Any", {}, MethodShape::Nothing));
  }
  // Whether some item / every item satisfies the predicate, which must test the item itself.
  template <class F>
  Expr<bool> Any(F predicate) const requires selector_detail::kIsSequence<V> {
    // The predicate runs during this call and leaves a lambda node, which becomes the second
    // argument after the sequence.
    return Expr<bool>(SequenceCall("Any", {ItemLambda(predicate)}, MethodShape::ItemFunction));
  }
  template <class F>
  Expr<bool> All(F predicate) const requires selector_detail::kIsSequence<V> {
    return Expr<bool>(SequenceCall("All", {ItemLambda(predicate)}, MethodShape::ItemFunction));
  }
  // The index is a plain integer and not an Arg, so it always ends up as a constant; an index
  // computed from the record cannot be expressed. The call is flagged as an indexer and prints as
  // object[2] for an index of 2.
  template <class I = typename selector_detail::ItemOf<V>::type>
  Expr<I> At(int32_t index) const requires selector_detail::kIsSequence<V> {
    return Expr<I>(selector_detail::CallOf(
        node_, "get_Item", selector_detail::ResolverFor(TypeOf<V>()), TypeOf<V>().simple_name,
        {"int"}, {selector_detail::ConstantNode<int32_t>(index)}, TypeOf<I>(), MethodShape::Other,
        true));
  }
  // Maps from texts.
  template <class D = V>
  Expr<typename mapper_detail::IsDictionary<D>::mapped> At(std::string key) const requires
      mapper_detail::IsDictionary<D>::value {
    using Item = typename mapper_detail::IsDictionary<D>::mapped;
    return Expr<Item>(selector_detail::CallOf(
        node_, "get_Item", ResolverKind::Collection, TypeOf<V>().simple_name, {"string"},
        {selector_detail::ConstantNode<std::string>(std::move(key))}, TypeOf<Item>(),
        MethodShape::Other, true));
  }

  // Optional values.
  Expr<bool> HasValue() const requires mapper_detail::IsOptional<V>::value {
    return Expr<bool>(selector_detail::MemberOf(node_, "HasValue", TypeOf<V>(), TypeOf<bool>()));
  }
  // Changes the static type from the optional to the held one, which opens the methods and
  // operators of that type. Nothing is tested for emptiness at this point, as only a node is made.
  Expr<selector_detail::Plain<V>> Value() const requires mapper_detail::IsOptional<V>::value {
    return Expr<selector_detail::Plain<V>>(selector_detail::MemberOf(
        node_, "Value", TypeOf<V>(), TypeOf<selector_detail::Plain<V>>()));
  }

  // Date-times.
  Expr<int32_t> Year() const requires std::is_same_v<V, DateTime> { return DatePart("Year"); }
  Expr<int32_t> Month() const requires std::is_same_v<V, DateTime> { return DatePart("Month"); }
  Expr<int32_t> Day() const requires std::is_same_v<V, DateTime> { return DatePart("Day"); }
  // The argument is a double, so AddDays(1) stores 1.0 and part days such as 0.5 are possible.
  Expr<DateTime> AddDays(Arg<double> days) const requires std::is_same_v<V, DateTime> {
    return Expr<DateTime>(selector_detail::CallOf(node_, "AddDays", ResolverKind::DateTime,
                                                  "DateTime", {"double"}, {days.node},
                                                  TypeOf<DateTime>()));
  }

  // A conversion to another kind: from a floating kind to an integer it rounds (INT32, INT64);
  // any other conversion leaves the value as it is.
  template <class U>
  Expr<U> As() const {
    // The conversion node is added even when U equals V. The target is recorded only as the node's
    // type.
    return Expr<U>(selector_detail::ConvertOf(node_, TypeOf<U>()));
  }

 private:
  // A member node of kind M on this expression's record R; the caller says which member.
  template <class R, class M>
  SelectorNode RecordMember() const {
    // Fills in what both kinds of member access share. The caller must still set either the key or
    // the name, since without them the node does not say which member is meant.
    SelectorNode node;
    node.kind = SelectorKind::Member;
    node.type = &TypeOf<M>();
    node.object = node_;
    node.record_type = &TypeOf<R>();
    node.declaring_name = TypeOf<R>().simple_name;
    return node;
  }
  template <class R>
  Expr<R> TextCall(const char* name, std::vector<std::string> parameter_types,
                   std::vector<SelectorNodePtr> arguments) const {
    // The expression itself becomes the object of the call. The resolver is always that of texts,
    // also when V is an optional text.
    return Expr<R>(selector_detail::CallOf(node_, name, ResolverKind::String, "String",
                                           std::move(parameter_types), std::move(arguments),
                                           TypeOf<R>()));
  }
  // Builds the call in its static form: there is no object, and the sequence is the first
  // argument. Each node in `more` is declared as a predicate over one item, so only such lambdas
  // may be passed.
  SelectorNodePtr SequenceCall(const char* name, std::vector<SelectorNodePtr> more,
                               MethodShape shape) const {
    std::vector<SelectorNodePtr> arguments{node_};
    std::vector<std::string> types{"IEnumerable<TSource>"};
    for (auto& node : more) {
      arguments.push_back(node);
      types.push_back("Func<TSource,Boolean>");
    }
    return selector_detail::CallOf(nullptr, name, ResolverKind::Enumerable, "Enumerable",
                                   std::move(types), std::move(arguments), TypeOf<bool>(), shape);
  }
  template <class F>
  SelectorNodePtr ItemLambda(F predicate) const {
    using I = typename selector_detail::ItemOf<V>::type;
    // The same node serves as the body's operand and as the lambda's declared parameter, so the
    // two are identical by address. Each item lambda uses the name p, which means that a nested
    // one repeats the name of the outer one.
    SelectorNodePtr parameter = selector_detail::ParameterOf("p", TypeOf<I>());
    // Calls the predicate once, while the selector is built, with a stand-for-any-item expression.
    // The result must be an Expr<bool>; a predicate that returns a plain bool does not compile.
    Expr<bool> body = predicate(Expr<I>(parameter));
    return selector_detail::LambdaOf(body.Node(), {parameter});
  }
  // The name is stored as given, so it has to be the exact name of a date part, such as Year.
  Expr<int32_t> DatePart(const char* name) const {
    return Expr<int32_t>(
        selector_detail::MemberOf(node_, name, TypeOf<DateTime>(), TypeOf<int32_t>()));
  }

  SelectorNodePtr node_;
};

template <class V>
Expr<std::decay_t<V>> Const(V value) {
  using D = std::decay_t<V>;
  return Expr<D>(selector_detail::ConstantNode<D>(D(std::move(value))));
}
inline Expr<std::string> Const(const char* value) {
  return Const(std::string(value));
}

// A selector over records of T with result R.
template <class T, class R>
class Selector {
 public:
  explicit Selector(SelectorNodePtr node) : node_(std::move(node)) {}
  const SelectorNodePtr& Node() const { return node_; }

 private:
  SelectorNodePtr node_;
};

template <class T, class F>
auto MakeSelector(F body) {
  // The body runs once, right here. Captured variables are therefore read now, and a later change
  // to them does not reach the selector: with domain equal to "a" at this point, the constant
  // stays "a".
  SelectorNodePtr root = selector_detail::ParameterOf("x", TypeOf<T>());
  auto result = body(Expr<T>(root));
  using R = std::decay_t<decltype(result)>;
  // Catches a body that compares only captured values and so returns a plain bool; wrapping that
  // value in Const gives the node a selector needs.
  static_assert(selector_detail::IsExpr<R>::value, "a selector returns an Expr");
  // R is the Expr type the body returned, for example Expr<bool>. The root is shared between the
  // body and the parameter list.
  return Selector<T, R>(selector_detail::LambdaOf(result.Node(), {root}));
}

// Operators. A value on either side becomes a constant of the other side's kind.
#define DOCDB_SELECTOR_COMPARISON(symbol, kind)                                               \
  template <class V>                                                                          \
  Expr<bool> operator symbol(const Expr<V>& a, const Expr<V>& b) {                            \
    return Expr<bool>(selector_detail::BinaryOf(kind, selector_detail::Operand<V>(a.Node()),  \
                                                selector_detail::Operand<V>(b.Node()),        \
                                                TypeOf<bool>()));                             \
  }                                                                                           \
  template <class V, class U>                                                                 \
  requires(!selector_detail::IsExpr<U>::value) Expr<bool>                                     \
  operator symbol(const Expr<V>& a, const U& b) {                                             \
    return Expr<bool>(selector_detail::BinaryOf(kind, selector_detail::Operand<V>(a.Node()),  \
                                                selector_detail::OperandConstant<V>(b),       \
                                                TypeOf<bool>()));                             \
  }                                                                                           \
  template <class V, class U>                                                                 \
  requires(!selector_detail::IsExpr<U>::value) Expr<bool>                                     \
  operator symbol(const U& a, const Expr<V>& b) {                                             \
    return Expr<bool>(selector_detail::BinaryOf(kind, selector_detail::OperandConstant<V>(a), \
                                                selector_detail::Operand<V>(b.Node()),        \
                                                TypeOf<bool>()));                             \
  }
// Each line defines three overloads: two expressions, expression with value, and value with
// expression. Operands keep their written order, so 5 < x has the constant on the left. Two
// expressions must be of the same V; an Expr<int32_t> and an Expr<int64_t> need As on one side
// first. The result is a node and not a truth value, so it cannot steer an if statement.
DOCDB_SELECTOR_COMPARISON(==, BinaryKind::Equal)
DOCDB_SELECTOR_COMPARISON(!=, BinaryKind::NotEqual)
DOCDB_SELECTOR_COMPARISON(<, BinaryKind::Less)
DOCDB_SELECTOR_COMPARISON(<=, BinaryKind::LessOrEqual)
DOCDB_SELECTOR_COMPARISON(>, BinaryKind::Greater)
DOCDB_SELECTOR_COMPARISON(>=, BinaryKind::GreaterOrEqual)
#undef DOCDB_SELECTOR_COMPARISON

#define DOCDB_SELECTOR_ARITHMETIC(symbol, kind)                                       \
  template <class V>                                                                  \
  requires(selector_detail::kIsNumber<V> || std::is_same_v<V, std::string>) Expr<V>   \
  operator symbol(const Expr<V>& a, const Expr<V>& b) {                               \
    return Expr<V>(selector_detail::BinaryOf(kind, a.Node(), b.Node(), TypeOf<V>())); \
  }                                                                                   \
  template <class V, class U>                                                         \
  requires(!selector_detail::IsExpr<U>::value &&                                      \
           (selector_detail::kIsNumber<V> || std::is_same_v<V, std::string>)) Expr<V> \
  operator symbol(const Expr<V>& a, const U& b) {                                     \
    return Expr<V>(selector_detail::BinaryOf(                                         \
        kind, a.Node(), selector_detail::OperandConstant<V>(b), TypeOf<V>()));        \
  }
DOCDB_SELECTOR_ARITHMETIC(+, BinaryKind::Add)
DOCDB_SELECTOR_ARITHMETIC(-, BinaryKind::Subtract)
DOCDB_SELECTOR_ARITHMETIC(*, BinaryKind::Multiply)
DOCDB_SELECTOR_ARITHMETIC(/, BinaryKind::Divide)
DOCDB_SELECTOR_ARITHMETIC(%, BinaryKind::Modulo)
#undef DOCDB_SELECTOR_ARITHMETIC

inline Expr<bool> operator&&(const Expr<bool>& a, const Expr<bool>& b) {
  // An overloaded && does not short-circuit: both operands are built in full, and the kind AndAlso
  // merely records which operator was written. A plain bool operand does not convert and has to go
  // through Const.
  return Expr<bool>(
      selector_detail::BinaryOf(BinaryKind::AndAlso, a.Node(), b.Node(), TypeOf<bool>()));
}
inline Expr<bool> operator||(const Expr<bool>& a, const Expr<bool>& b) {
  return Expr<bool>(
      selector_detail::BinaryOf(BinaryKind::OrElse, a.Node(), b.Node(), TypeOf<bool>()));
}
// Kept apart from && by its kind And, so the tree and its printed form still show which of the two
// was used.
inline Expr<bool> operator&(const Expr<bool>& a, const Expr<bool>& b) {
  return Expr<bool>(selector_detail::BinaryOf(BinaryKind::And, a.Node(), b.Node(), TypeOf<bool>()));
}
inline Expr<bool> operator|(const Expr<bool>& a, const Expr<bool>& b) {
  return Expr<bool>(selector_detail::BinaryOf(BinaryKind::Or, a.Node(), b.Node(), TypeOf<bool>()));
}
inline Expr<bool> operator!(const Expr<bool>& a) {
  return Expr<bool>(selector_detail::UnaryOf(SelectorKind::Not, a.Node(), TypeOf<bool>()));
}

// The static text tests.
inline Expr<bool> IsNullOrEmpty(Arg<std::string> text) {
  // The object is null because the test is static, so the text travels as the only argument. An
  // optional text does not fit the parameter as it stands.
  return Expr<bool>(selector_detail::CallOf(nullptr, "IsNullOrEmpty", ResolverKind::String,
                                            "String", {"string"}, {text.node}, TypeOf<bool>()));
}
inline Expr<bool> IsNullOrWhiteSpace(Arg<std::string> text) {
  return Expr<bool>(selector_detail::CallOf(nullptr, "IsNullOrWhiteSpace", ResolverKind::String,
                                            "String", {"string"}, {text.node}, TypeOf<bool>()));
}

// Both branches must have the same V, and both are built whatever the test says, since the choice
// belongs to the evaluation of the expression.
template <class V>
Expr<V> Iif(const Expr<bool>& test, const Expr<V>& if_true, const Expr<V>& if_false) {
  SelectorNode node;
  node.kind = SelectorKind::Conditional;
  node.type = &TypeOf<V>();
  // Position gives the children their meaning: test, value if true, value if false.
  node.children = {test.Node(), if_true.Node(), if_false.Node()};
  return Expr<V>(selector_detail::Make(std::move(node)));
}

// The result has the held type and no longer the optional, so it can be used where a plain V is
// required. The fallback must be an expression too: for an optional int32_t write Coalesce(value,
// Const(0)).
template <class V>
Expr<selector_detail::Plain<V>> Coalesce(const Expr<V>& value,
                                         const Expr<selector_detail::Plain<V>>& fallback) {
  return Expr<selector_detail::Plain<V>>(selector_detail::BinaryOf(
      BinaryKind::Coalesce, value.Node(), fallback.Node(), TypeOf<selector_detail::Plain<V>>()));
}

// A record made of named values: { 'Name': ..., ... }.
struct NamedValue {
  // Not explicit, so that a braced pair of a name and an expression works as a list element. V is
  // dropped here, which lets one list mix kinds; the node keeps its own type.
  template <class V>
  NamedValue(std::string member_name, const Expr<V>& value)  // NOLINT: a list element
      : name(std::move(member_name)), node(value.Node()) {}
  std::string name;
  SelectorNodePtr node;
};
Expr<BsonDocument> NewRecord(std::vector<NamedValue> members);

}  // namespace docdb
