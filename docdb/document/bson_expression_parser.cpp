/*
 * Turns query text, read token by token, into an executable node tree together with its canonical
 * text, the fields it reads and flags such as scalar or immutable. A full expression is a row of
 * single expressions joined by operators and folded by precedence; single expressions call back
 * into full ones for parentheses, literals, arguments and filters. Parts start in NewExpression,
 * are filled in by the method that asked for them and end in Admit, which needs their text and
 * depth to be final. The counters behind the limits live in the parser and span one parse, while
 * the tokenizer is shared with the caller, who goes on reading where the parse stops.
 */
#include "docdb/document/bson_expression_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "docdb/document/expression_library.h"
#include "docdb/document/invariant_number.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

using Type = BsonExpressionType;

// Each key is written in the operator list of a full expression; `level` is its precedence
// (lower binds tighter). Arithmetic keys share a level per kind so that they bind from the left.
struct BsonExpressionParser::OperatorEntry {
  // Compared exactly with the upper-cased text from ReadOperant. The ANY and ALL forms hold one
  // space between prefix and operator.
  const char* key;
  // The text written between the two operands in the canonical source. Word operators carry their
  // own spaces so that they stay separate tokens when the text is read again.
  const char* source;
  const char* function;  // nullptr for AND and OR
  Type type;
  int level;
};

namespace {

using OperatorEntry = BsonExpressionParser::OperatorEntry;

// Comparisons have a level of their own, so > (5) is folded before = (10), and AND (29) before OR
// (30): a OR b AND c groups as a OR (b AND c). A new row needs a function name that
// ExpressionLibrary::Operator knows, or nullptr with handling in CreateLogicExpression.
const OperatorEntry kOperators[] = {
    {"%", "%", "MOD", Type::Modulo, 0},
    {"/", "/", "DIVIDE", Type::Divide, 0},
    {"*", "*", "MULTIPLY", Type::Multiply, 0},
    {"+", "+", "ADD", Type::Add, 1},
    {"-", "-", "MINUS", Type::Subtract, 1},
    {"LIKE", " LIKE ", "LIKE", Type::Like, 2},
    {"BETWEEN", " BETWEEN ", "BETWEEN", Type::Between, 3},
    {"IN", " IN ", "IN", Type::In, 4},
    {">", ">", "GT", Type::GreaterThan, 5},
    {">=", ">=", "GTE", Type::GreaterThanOrEqual, 6},
    {"<", "<", "LT", Type::LessThan, 7},
    {"<=", "<=", "LTE", Type::LessThanOrEqual, 8},
    {"!=", "!=", "NEQ", Type::NotEqual, 9},
    {"=", "=", "EQ", Type::Equal, 10},
    {"ANY LIKE", " ANY LIKE ", "LIKE_ANY", Type::Like, 11},
    {"ANY BETWEEN", " ANY BETWEEN ", "BETWEEN_ANY", Type::Between, 12},
    {"ANY IN", " ANY IN ", "IN_ANY", Type::In, 13},
    {"ANY >", " ANY>", "GT_ANY", Type::GreaterThan, 14},
    {"ANY >=", " ANY>=", "GTE_ANY", Type::GreaterThanOrEqual, 15},
    {"ANY <", " ANY<", "LT_ANY", Type::LessThan, 16},
    {"ANY <=", " ANY<=", "LTE_ANY", Type::LessThanOrEqual, 17},
    {"ANY !=", " ANY!=", "NEQ_ANY", Type::NotEqual, 18},
    {"ANY =", " ANY=", "EQ_ANY", Type::Equal, 19},
    {"ALL LIKE", " ALL LIKE ", "LIKE_ALL", Type::Like, 20},
    {"ALL BETWEEN", " ALL BETWEEN ", "BETWEEN_ALL", Type::Between, 21},
    {"ALL IN", " ALL IN ", "IN_ALL", Type::In, 22},
    {"ALL >", " ALL>", "GT_ALL", Type::GreaterThan, 23},
    {"ALL >=", " ALL>=", "GTE_ALL", Type::GreaterThanOrEqual, 24},
    {"ALL <", " ALL<", "LT_ALL", Type::LessThan, 25},
    {"ALL <=", " ALL<=", "LTE_ALL", Type::LessThanOrEqual, 26},
    {"ALL !=", " ALL!=", "NEQ_ALL", Type::NotEqual, 27},
    {"ALL =", " ALL=", "EQ_ALL", Type::Equal, 28},
    {"AND", " AND ", nullptr, Type::And, 29},
    {"OR", " OR ", nullptr, Type::Or, 30},
};
// Must stay one above the highest level in the table. An operator with a level outside this range
// would not be folded by ParseFull, which then returns the first value and drops the rest.
constexpr int kLevels = 31;

// A linear search over a short table. The null result is how ReadOperant and ParseFull learn that
// an operator does not exist.
const OperatorEntry* FindOperator(const std::string& key) {
  for (const auto& entry : kOperators) {
    if (key == entry.key)
      return &entry;
  }
  return nullptr;
}

std::string Upper(std::string_view text) {
  return Utf8::ToUpper(text);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Borrows the text form of a string value, so quoting and escaping in a canonical source match the
// way string values are printed.
std::string JsonString(const std::string& text) {
  return BsonValue(text).ToString();
}

// Adds the names of `from` that `to` does not hold yet (ignoring case), in order.
void AddFields(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const auto& name : from) {
    // The first spelling wins: adding name and age to a list that holds Name gives Name, age.
    bool found = std::any_of(to.begin(), to.end(),
                             [&](const std::string& f) { return NamesEqualIgnoreCase(f, name); });
    if (!found)
      to.push_back(name);
  }
}

// The canonical text of a double: the invariant "0.0########" form when it reads back as the same
// number, else the shortest exact form, so that two different numbers never share a Source.
std::string DoubleSource(double value) {
  if (std::isinf(value))
    return value < 0 ? "-1e999" : "1e999";  // reads back as the infinity
  // At most nine decimals are written here, so 0.30000000000000004 comes out as 0.3. That reads
  // back as a different number, and the longer form below is used instead.
  std::string text = InvariantNumber::FormatDouble(value, "0.0########");
  double back = 0;
  if (InvariantNumber::TryParseDouble(text, NumberStyles::Float, back) && back == value) {
    return text;
  }
  // The shortest form that reads back exactly takes at most 24 characters for a double, so the
  // buffer cannot run out and the error code need not be looked at.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string exact(buffer, result.ptr);
  // Without a point or an exponent the text would be read again as an Int token, and the value
  // would change its type.
  if (exact.find_first_of(".e") == std::string::npos)
    exact += ".0";  // still a Double token
  return exact;
}

}  // namespace

BsonExpressionParser::BsonExpressionParser(Tokenizer& tokenizer,
                                           std::shared_ptr<const ExpressionContext> context,
                                           const BsonDocument& parameters)
    : tokenizer_(tokenizer), context_(std::move(context)), parameters_(parameters) {}

// The static entries each build a parser for a single call, so the counts of parts, nesting and
// text start anew with every parse.
BsonExpressionPtr BsonExpressionParser::ParseFullExpression(
    Tokenizer& tokenizer, std::shared_ptr<const ExpressionContext> context,
    const BsonDocument& parameters, DocumentScope scope) {
  return BsonExpressionParser(tokenizer, std::move(context), parameters).ParseFull(scope);
}

BsonExpressionPtr BsonExpressionParser::ParseSingleExpression(
    Tokenizer& tokenizer, std::shared_ptr<const ExpressionContext> context,
    const BsonDocument& parameters, DocumentScope scope) {
  return BsonExpressionParser(tokenizer, std::move(context), parameters).ParseSingle(scope);
}

BsonExpressionPtr BsonExpressionParser::ParseSelectDocumentBuilder(
    Tokenizer& tokenizer, std::shared_ptr<const ExpressionContext> context,
    const BsonDocument& parameters) {
  return BsonExpressionParser(tokenizer, std::move(context), parameters).ParseSelect();
}

BsonExpressionPtr BsonExpressionParser::ParseUpdateDocumentBuilder(
    Tokenizer& tokenizer, std::shared_ptr<const ExpressionContext> context,
    const BsonDocument& parameters) {
  return BsonExpressionParser(tokenizer, std::move(context), parameters).ParseUpdate();
}

// Reports the message at the token read last, which is where the parse stood when a limit or rule
// was broken.
void BsonExpressionParser::Fail(const std::string& message) const {
  throw ZoltException::UnexpectedToken(message, &tokenizer_.Current());
}

// The one place where this parser makes parts, so the limit also covers the ones the text does not
// show, such as conversions and parentheses: (1) costs two, the number and its wrapper. Counting
// comes before the allocation. Flags and depth keep the defaults of a new BsonExpression until the
// caller sets them.
BsonExpressionParser::Expr BsonExpressionParser::NewExpression(Type type) {
  if (++expressions_ > kMaxExpressions) {
    Fail("Expression has more than " + std::to_string(kMaxExpressions) + " parts");
  }
  Expr expression(new BsonExpression());
  expression->type_ = type;
  expression->parameters_ = parameters_;
  expression->context_ = context_;
  return expression;
}

// Call this once source_ and depth_ are final. The byte count adds up the text of all admitted
// parts, not just the finished expression: 1+2 counts 1, 1 and 3 bytes, 5 in total. As a parent
// repeats the text of its children, this bounds the copying that deep or long expressions cause.
void BsonExpressionParser::Admit(const BsonExpression& expression) {
  source_bytes_ += static_cast<int64_t>(expression.source_.size());
  if (source_bytes_ > kMaxSourceBytes) {
    Fail("Expression text longer than " + std::to_string(kMaxSourceBytes) + " bytes");
  }
  if (expression.depth_ > kMaxDepth) {
    Fail("Expression nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
}

// The result is one call node with the values as its arguments. It is not a value by itself but
// the list argument of DOCUMENT_INIT_LIST or ARRAY_INIT_LIST.
ExpressionNodePtr BsonExpressionParser::ValueList(std::vector<ExpressionNodePtr> values) const {
  // The chain of VALUES_ADD calls is kept as one flat list, so that a long literal costs no depth.
  return ExpressionNode::Call(ExpressionLibrary::Operator("VALUES_INIT"), std::move(values));
}

void BsonExpressionParser::Compile(const Expr& expression) const {
  expression->CompileOwned();
}

// Wraps an expression as a constant, so that the function receives the expression itself and not
// its result. Callers compile it first. The parameters are cleared from it and from its operands,
// because an embedded expression runs with the parameters of the evaluation and must not hold on
// to those of this parse.
ExpressionNodePtr BsonExpressionParser::SubExpression(const Expr& expression) {
  // The operands are expressions of this parse, which no other thread sees yet.
  std::vector<BsonExpression*> pending{expression.get()};
  // An explicit stack instead of recursion, so a long chain of operands costs no call stack.
  while (!pending.empty()) {
    BsonExpression* next = pending.back();
    pending.pop_back();
    next->parameters_ = BsonDocument();
    // Leaves have neither operand, so null links are expected here and end the walk.
    for (const auto* operand : {next->left_.get(), next->right_.get()}) {
      if (operand != nullptr)
        pending.push_back(const_cast<BsonExpression*>(operand));
    }
  }
  return ExpressionNode::Constant(std::shared_ptr<const BsonExpression>(expression));
}

// Guards the recursion of the parser itself. ParseFull and ParseSingle both hold one, so a pair of
// parentheses adds two to the count.
BsonExpressionParser::Nesting::Nesting(BsonExpressionParser& parser) : parser_(parser) {
  if (++parser_.nesting_ > kMaxNesting) {
    // The destructor does not run for an object whose constructor throws, so the increment has to
    // be taken back by hand.
    --parser_.nesting_;
    parser_.Fail("Expression nested deeper than " + std::to_string(kMaxNesting) + " levels");
  }
}

// ---------------------------------------------------------------------------------------------
// Full expressions and operators

BsonExpressionParser::Expr BsonExpressionParser::ParseFull(DocumentScope scope) {
  Nesting nesting(*this);
  // There is one more value than there are operators: values[i] and values[i + 1] are the operands
  // of operators[i]. The loop below and the folding both keep this.
  std::vector<Expr> values{ParseSingle(scope)};
  std::vector<const OperatorEntry*> operators;

  while (!tokenizer_.IsEOF()) {
    std::string op = ReadOperant();
    // An empty operator means that the next token belongs to someone else, such as a closing
    // bracket, a comma or a clause of the statement. It has not been consumed.
    if (op.empty())
      break;
    Expr operand = ParseSingle(scope);
    // The suffix test also catches ANY BETWEEN and ALL BETWEEN. Both bounds are read as single
    // expressions, so the AND between them is not taken for the logical operator: in a BETWEEN 1
    // AND 5 AND b the first AND belongs to BETWEEN and the second joins b.
    if (EndsWith(op, "BETWEEN")) {
      const Token& and_token = tokenizer_.ReadToken();
      if (!and_token.Is("AND"))
        throw ZoltException::UnexpectedToken(&and_token, "AND");
      Expr upper = ParseSingle(scope);
      operand = NewArray(operand, upper);
    }
    values.push_back(std::move(operand));
    const OperatorEntry* entry = FindOperator(op);
    if (entry == nullptr)
      Fail("Unknown operator `" + op + "`");
    operators.push_back(entry);
    // A flat chain of operators does not raise the nesting count, so its length needs a limit of
    // its own.
    if (static_cast<int>(operators.size()) > 4 * kMaxDepth) {
      Fail("Expression has more than " + std::to_string(4 * kMaxDepth) + " operators");
    }
  }

  // Fold level by level; within a level from the left.
  for (int level = 0; level < kLevels && !operators.empty(); ++level) {
    // For 1 + 2 * 3 the values are 1, 2, 3. Level 0 keeps the plus in rest and merges 2 and 3,
    // leaving 1 and 2*3; level 1 then joins those two. In 10 - 4 - 3 both operators have level 1,
    // so the result of the first becomes the left side of the second, which gives 3 and not 9.
    std::vector<Expr> folded{values[0]};
    std::vector<const OperatorEntry*> rest;
    for (size_t i = 0; i < operators.size(); ++i) {
      if (operators[i]->level == level) {
        folded.back() = Combine(folded.back(), values[i + 1], *operators[i]);
      } else {
        rest.push_back(operators[i]);
        // An operator kept for a later level starts a new slot with its right operand. That way
        // folded stays one longer than rest, and the next matching operator merges into the
        // correct value.
        folded.push_back(values[i + 1]);
      }
    }
    values = std::move(folded);
    operators = std::move(rest);
  }
  return values[0];
}

// Returns the table key of the next operator, or an empty string with nothing consumed when the
// next token cannot start one. Upper-casing makes like and LIKE the same key.
std::string BsonExpressionParser::ReadOperant() {
  const Token& ahead = tokenizer_.LookAhead();
  if (ahead.IsOperand()) {
    return Upper(tokenizer_.ReadToken().Value);
  }
  // These forms take two tokens, which are joined with one space to match the table: any followed
  // by >= gives ANY >=.
  if (ahead.Is("ALL") || ahead.Is("ANY")) {
    std::string prefix = Upper(tokenizer_.ReadToken().Value);
    const Token& op = tokenizer_.ReadToken();
    std::string key = prefix + " " + Upper(op.Value);
    // An operand the ANY/ALL forms do not have (arithmetic, AND, OR) is refused here.
    if (!op.IsOperand() || FindOperator(key) == nullptr) {
      throw ZoltException::UnexpectedToken("Expected valid operand", &op);
    }
    return key;
  }
  return std::string();
}

BsonExpressionParser::Expr BsonExpressionParser::Combine(Expr left, Expr right,
                                                         const OperatorEntry& entry) {
  std::string_view key = entry.key;
  // The ANY and ALL functions take a sequence on the left, so a single value is converted first:
  // tags ANY = 1 on the root document gets the source $.tags[*] ANY=1. The right side stays a
  // single value in both branches.
  if (key.starts_with("ALL") || key.starts_with("ANY")) {
    if (left->is_scalar_)
      left = ConvertToEnumerable(left);
    if (!right->is_scalar_) {
      throw ZoltException(0,
                          "Right expression `" + right->source_ + "` must return a single value");
    }
  } else {
    if (!left->is_scalar_) {
      throw ZoltException(0, "Left expression `" + left->source_ +
                                 "` returns more than one result. Try use ANY or ALL before "
                                 "operant.");
    }
    if (!right->is_scalar_) {
      throw ZoltException(0,
                          "Right expression `" + right->source_ + "` must return a single value");
    }
  }
  // AND and OR have no library function. They become nodes of the tree itself, and their operands
  // have passed the scalar checks above.
  if (entry.function == nullptr)
    return CreateLogicExpression(entry.type, left, right);

  const ExpressionLibraryEntry& function = ExpressionLibrary::Operator(entry.function);
  std::vector<ExpressionNodePtr> arguments;
  // Comparisons take the collation as their first argument and arithmetic does not. The library
  // entry decides, so the argument order here must follow the signatures in
  // BsonExpressionOperators.
  if (function.collation_first)
    arguments.push_back(context_->Collation());
  arguments.push_back(left->tree_);
  arguments.push_back(right->tree_);

  Expr result = NewExpression(entry.type);
  result->tree_ = ExpressionNode::Call(function, std::move(arguments));
  result->is_immutable_ = left->is_immutable_ && right->is_immutable_;
  result->use_source_ = left->use_source_ || right->use_source_;
  result->is_scalar_ = true;
  // The field list is the union of both sides with the names of the left first, so it covers what
  // either operand reads.
  result->fields_ = left->fields_;
  AddFields(result->fields_, right->fields_);
  // "a - -1" must not become the comment start "--" when the text is read again.
  std::string_view separator = entry.source;
  bool split = separator == "-" && right->source_.starts_with('-');
  result->source_ = left->source_ + entry.source + (split ? " " : "") + right->source_;
  result->depth_ = 1 + std::max(left->depth_, right->depth_);
  // The operands stay reachable after the tree is built. When ANY or ALL converted the left side,
  // it is the converted expression that is kept.
  result->left_ = left;
  result->right_ = right;
  Admit(*result);
  return result;
}

// Both sides are turned into plain booleans for the logic node, and MakeBoolean turns its outcome
// back into a value, so the result can be an operand like any other.
BsonExpressionParser::Expr BsonExpressionParser::CreateLogicExpression(Type type, Expr left,
                                                                       Expr right) {
  auto side = [](const Expr& e) {
    return ExpressionNode::Unary(ExpressionNodeKind::AsBoolean, e->tree_);
  };
  auto logic = ExpressionNode::Binary(
      type == Type::And ? ExpressionNodeKind::AndAlso : ExpressionNodeKind::OrElse, side(left),
      side(right));
  Expr result = NewExpression(type);
  result->parameters_ = left->parameters_;
  result->tree_ = ExpressionNode::Unary(ExpressionNodeKind::MakeBoolean, std::move(logic));
  result->is_immutable_ = left->is_immutable_ && right->is_immutable_;
  result->use_source_ = left->use_source_ || right->use_source_;
  result->is_scalar_ = left->is_scalar_ && right->is_scalar_;
  result->fields_ = left->fields_;
  AddFields(result->fields_, right->fields_);
  result->source_ = left->source_ + (type == Type::And ? " AND " : " OR ") + right->source_;
  result->depth_ = 1 + std::max(left->depth_, right->depth_);
  result->left_ = left;
  result->right_ = right;
  Admit(*result);
  return result;
}

// Packs the two bounds of BETWEEN into one array operand. The source has no brackets, because
// Combine puts it after the operator: 1 and 5 give 1 AND 5, and the whole reads $.a BETWEEN 1 AND
// 5 again.
BsonExpressionParser::Expr BsonExpressionParser::NewArray(Expr first, Expr second) {
  if (!first->is_scalar_ || !second->is_scalar_) {
    throw ZoltException(0, "Expression `" + first->source_ + "` must be a scalar expression");
  }
  Expr result = NewExpression(Type::Array);
  result->tree_ = ExpressionNode::Call(ExpressionLibrary::Operator("ARRAY_INIT_LIST"),
                                       {ValueList({first->tree_, second->tree_})});
  result->is_immutable_ = first->is_immutable_ && second->is_immutable_;
  result->use_source_ = first->use_source_ || second->use_source_;
  result->is_scalar_ = true;
  result->fields_ = first->fields_;
  AddFields(result->fields_, second->fields_);
  result->source_ = first->source_ + " AND " + second->source_;
  result->depth_ = 1 + std::max(first->depth_, second->depth_);
  Admit(*result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Single expressions

BsonExpressionParser::Expr BsonExpressionParser::ParseSingle(DocumentScope scope) {
  Nesting nesting(*this);
  // A copy, because the attempts below look ahead and read further while they still need this
  // token.
  Token token = tokenizer_.ReadToken();
  // An attempt returns null when the token is not its own, and up to that point it has at most
  // looked ahead, so the next one starts from the same place. The order matters: true and null are
  // words and must come before paths, a parameter shares its @ with the current item, and
  // functions and methods start with a word just as a path does.
  if (Expr e = TryParseDouble(token))
    return e;
  if (Expr e = TryParseInt(token))
    return e;
  if (Expr e = TryParseBool(token))
    return e;
  if (Expr e = TryParseNull(token))
    return e;
  if (Expr e = TryParseString(token))
    return e;
  if (Expr e = TryParseSource(token))
    return e;
  if (Expr e = TryParseDocument(token, scope))
    return e;
  if (Expr e = TryParseArray(token, scope))
    return e;
  if (Expr e = TryParseParameter(token))
    return e;
  if (Expr e = TryParseInnerExpression(token, scope))
    return e;
  if (Expr e = TryParseFunction(token, scope))
    return e;
  if (Expr e = TryParseMethodCall(token, scope))
    return e;
  if (Expr e = TryParsePath(token, scope))
    return e;
  throw ZoltException::UnexpectedToken(&token);
}

// Builds a literal from its value and canonical text. Nothing is read from a document, so the
// field list stays untouched.
BsonExpressionParser::Expr BsonExpressionParser::CreateValue(Type type, BsonValue value,
                                                             std::string source) {
  Expr result = NewExpression(type);
  result->tree_ = ExpressionNode::Constant(std::move(value));
  result->source_ = std::move(source);
  Admit(*result);
  return result;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseDouble(const Token& token) {
  std::string text;
  if (token.Type == TokenType::Double) {
    // A minus belongs to the number only where an operand is expected. In a-1.5 ReadOperant has
    // already taken it as the operator, so it does not reach this point.
    text = token.Value;
  } else if (token.Type == TokenType::Minus &&
             tokenizer_.LookAhead(false).Type == TokenType::Double) {
    text = "-" + tokenizer_.ReadToken(false).Value;
  } else {
    return nullptr;
  }
  double value = 0;
  if (!InvariantNumber::TryParseDouble(text, NumberStyles::Float | NumberStyles::AllowThousands,
                                       value)) {
    throw FormatException("The input string '" + text + "' was not in a correct format.");
  }
  // The source is made from the parsed value and not from the token, so different spellings of one
  // number share the same text.
  return CreateValue(Type::Double, BsonValue(value), DoubleSource(value));
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseInt(const Token& token) {
  std::string text;
  if (token.Type == TokenType::Int) {
    text = token.Value;
  } else if (token.Type == TokenType::Minus && tokenizer_.LookAhead(false).Type == TokenType::Int) {
    // The sign is joined before parsing, so that the lowest values fit: -2147483648 is a 32-bit
    // value although 2147483648 is not.
    text = "-" + tokenizer_.ReadToken(false).Value;
  } else {
    return nullptr;
  }
  int32_t small = 0;
  // The narrowest type wins: 2147483647 stays 32-bit and 2147483648 becomes 64-bit. The text is
  // rebuilt from the number, so 007 is written as 7.
  if (InvariantNumber::TryParseInt32(text, NumberStyles::Integer, small)) {
    return CreateValue(Type::Int, BsonValue(small), std::to_string(small));
  }
  int64_t large = InvariantNumber::ParseInt64(text);  // FormatException / OverflowException
  return CreateValue(Type::Int, BsonValue(large), std::to_string(large));
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseBool(const Token& token) {
  if (token.Is("true"))
    return CreateValue(Type::Boolean, BsonValue(true), "true");
  if (token.Is("false"))
    return CreateValue(Type::Boolean, BsonValue(false), "false");
  return nullptr;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseNull(const Token& token) {
  if (token.Is("null"))
    return CreateValue(Type::Null, BsonValue::Null, "null");
  return nullptr;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseString(const Token& token) {
  if (token.Type != TokenType::String)
    return nullptr;
  return CreateValue(Type::String, BsonValue(token.Value), JsonString(token.Value));
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseSource(const Token& token) {
  if (token.Type != TokenType::Asterisk)
    return nullptr;
  Expr source = NewExpression(Type::Source);
  source->tree_ = context_->Source();
  // The asterisk stands for the whole input of the query: a sequence, marked as using the source,
  // that counts as reading the full document through the field name $.
  source->use_source_ = true;
  source->is_scalar_ = false;
  source->fields_ = {"$"};
  source->source_ = "*";
  Admit(*source);
  if (tokenizer_.LookAhead(false).Type != TokenType::Period)
    return source;

  // What follows the period is read in Source scope, so price in *.price means the current
  // document of the source, and the result is MAP(*=>@.price).
  tokenizer_.ReadToken(false);
  return MapOver(source, ParseSingle(DocumentScope::Source));
}

// Appends the canonical form of the key to the source and returns the bare name. Keys that are not
// words are quoted, so the text can be read again.
std::string BsonExpressionParser::ReadKey(std::string& source) {
  const Token& token = tokenizer_.ReadToken();
  if (token.Type != TokenType::String && token.Type != TokenType::Int &&
      token.Type != TokenType::Word) {
    throw ZoltException::UnexpectedToken(&token);
  }
  std::string key = token.Value;
  source += StringExtensions::IsWord(key) ? key : JsonString(key);
  return key;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseDocument(const Token& token,
                                                                  DocumentScope scope) {
  if (token.Type != TokenType::OpenBrace)
    return nullptr;
  return ParseDocumentBody(scope);
}

// Expects the opening brace to be consumed already. It is separate from TryParseDocument because
// ParseUpdate reads the brace itself.
BsonExpressionParser::Expr BsonExpressionParser::ParseDocumentBody(DocumentScope scope) {
  std::vector<std::string> keys;
  std::vector<ExpressionNodePtr> values;
  Expr document = NewExpression(Type::Document);
  std::string source = "{";
  int depth = 0;

  if (tokenizer_.LookAhead().Type == TokenType::CloseBrace) {
    tokenizer_.ReadToken();
    source = "{}";
  } else {
    for (;;) {
      tokenizer_.CheckEOF();
      std::string written;
      std::string key = ReadKey(written);
      source += written;
      // A pointer, since the token that ends the pair differs: after key: value it is the one
      // following the value, while in the short form {a} it is the very token read here.
      const Token* separator = &tokenizer_.ReadToken();
      source += ":";
      Expr value;
      if (separator->Type == TokenType::Colon) {
        value = ParseFull(scope);
        separator = &tokenizer_.ReadToken();
      } else {
        // {a} is {a: $.a}, on the root document whatever the scope.
        value = NewExpression(Type::Path);
        value->tree_ = ExpressionNode::Call(ExpressionLibrary::Operator("MEMBER_PATH"),
                                            {context_->Root(), ExpressionNode::Constant(key)});
        value->fields_ = {key};
        // The short form is written out in full, so {a} has the source {a:$.a}. A quoted key goes
        // into brackets after the period, as ReadField expects.
        value->source_ = "$." + (StringExtensions::IsWord(written) ? written : "[" + written + "]");
        Admit(*value);
      }
      // A document field holds one value, so a sequence is collected with ARRAY. This comes before
      // the flags, source, depth and tree are taken over, because these must describe the
      // converted value.
      if (!value->is_scalar_)
        value = ConvertToArray(value);
      document->is_immutable_ = document->is_immutable_ && value->is_immutable_;
      document->use_source_ = document->use_source_ || value->use_source_;
      AddFields(document->fields_, value->fields_);
      source += value->source_;
      depth = std::max(depth, value->depth_);
      keys.push_back(std::move(key));
      values.push_back(value->tree_);

      // A comma goes back to ReadKey, which does not accept a closing brace, so a trailing comma
      // as in {a:1,} is refused.
      if (separator->Type != TokenType::Comma && separator->Type != TokenType::CloseBrace) {
        throw ZoltException::UnexpectedToken(separator);
      }
      source += separator->Value;
      if (separator->Type == TokenType::CloseBrace)
        break;
    }
  }
  document->is_scalar_ = true;
  document->tree_ = ExpressionNode::Call(
      ExpressionLibrary::Operator("DOCUMENT_INIT_LIST"),
      {ExpressionNode::Constant(std::move(keys)), ValueList(std::move(values))});
  document->source_ = std::move(source);
  // The literal sits one level above its deepest value; an empty one has depth 1.
  document->depth_ = 1 + depth;
  Admit(*document);
  return document;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseArray(const Token& token,
                                                               DocumentScope scope) {
  if (token.Type != TokenType::OpenBracket)
    return nullptr;
  Expr array = NewExpression(Type::Array);
  std::vector<ExpressionNodePtr> values;
  std::string source = "[";
  int depth = 0;
  if (tokenizer_.LookAhead().Type == TokenType::CloseBracket) {
    tokenizer_.ReadToken();
    source = "[]";
  } else {
    for (;;) {
      tokenizer_.CheckEOF();
      Expr item = ParseFull(scope);
      // An element has to be a single value as well, so a sequence becomes a nested array and is
      // not spread into this one.
      if (!item->is_scalar_)
        item = ConvertToArray(item);
      source += item->source_;
      array->is_immutable_ = array->is_immutable_ && item->is_immutable_;
      array->use_source_ = array->use_source_ || item->use_source_;
      AddFields(array->fields_, item->fields_);
      depth = std::max(depth, item->depth_);
      values.push_back(item->tree_);
      const Token& separator = tokenizer_.ReadToken();
      if (separator.Type != TokenType::Comma && separator.Type != TokenType::CloseBracket) {
        throw ZoltException::UnexpectedToken(&separator);
      }
      source += separator.Value;
      if (separator.Type == TokenType::CloseBracket)
        break;
    }
  }
  array->is_scalar_ = true;
  array->tree_ = ExpressionNode::Call(ExpressionLibrary::Operator("ARRAY_INIT_LIST"),
                                      {ValueList(std::move(values))});
  array->source_ = std::move(source);
  array->depth_ = 1 + depth;
  Admit(*array);
  return array;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseParameter(const Token& token) {
  if (token.Type != TokenType::At)
    return nullptr;
  const Token& ahead = tokenizer_.LookAhead(false);
  // Returning null with the @ still unconsumed by others lets TryParsePath take it as the current
  // item, as in @.name or a lone @.
  if (ahead.Type != TokenType::Word && ahead.Type != TokenType::Int)
    return nullptr;
  std::string name = tokenizer_.ReadToken(false).Value;
  Expr parameter = NewExpression(Type::Parameter);
  parameter->tree_ = ExpressionNode::Call(ExpressionLibrary::Operator("PARAMETER_PATH"),
                                          {context_->Parameters(), ExpressionNode::Constant(name)});
  // The value comes from the parameters of an evaluation, so an expression that contains a
  // parameter must not be treated as constant.
  parameter->is_immutable_ = false;
  parameter->source_ = "@" + name;
  Admit(*parameter);
  return parameter;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseInnerExpression(const Token& token,
                                                                         DocumentScope scope) {
  if (token.Type != TokenType::OpenParenthesis)
    return nullptr;
  Expr inner = ParseFull(scope);
  const Token& close = tokenizer_.ReadToken();
  if (close.Type != TokenType::CloseParenthesis)
    throw ZoltException::UnexpectedToken(&close);
  // The wrapper takes over everything but the text, so type and operands show through the
  // parentheses. The text keeps them because the tree already fixes the grouping: without them
  // ($.a+$.b)*$.c would read back with the product first. No node is added, so the depth stays the
  // same.
  Expr result = NewExpression(inner->type_);
  result->parameters_ = inner->parameters_;
  result->fields_ = inner->fields_;
  result->is_immutable_ = inner->is_immutable_;
  result->use_source_ = inner->use_source_;
  result->is_scalar_ = inner->is_scalar_;
  result->left_ = inner->left_;
  result->right_ = inner->right_;
  result->tree_ = inner->tree_;
  result->source_ = "(" + inner->source_ + ")";
  result->depth_ = inner->depth_;
  Admit(*result);
  return result;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseFunction(const Token& token,
                                                                  DocumentScope scope) {
  if (token.Type != TokenType::Word)
    return nullptr;
  std::string name = Upper(token.Value);
  Type type;
  if (name == "MAP") {
    type = Type::Map;
  } else if (name == "FILTER") {
    type = Type::Filter;
  } else if (name == "SORT") {
    type = Type::Sort;
  } else {
    return nullptr;
  }
  // Without a parenthesis the word is left for TryParsePath, so fields called map, filter or sort
  // remain usable.
  if (tokenizer_.LookAhead().Type != TokenType::OpenParenthesis)
    return nullptr;
  return ParseFunction(name, type, scope);
}

BsonExpressionParser::Expr BsonExpressionParser::ParseFunction(const std::string& name, Type type,
                                                               DocumentScope scope) {
  tokenizer_.ReadToken();  // (
  // The input is a single expression on purpose: a full one would take the = of => for the
  // equality operator. An input with operators therefore needs parentheses.
  Expr input = ParseSingle(scope);
  if (input->is_scalar_)
    input = ConvertToEnumerable(input);

  Expr result = NewExpression(type);
  // The order is fixed: root, collation, parameters, input, then the body if there is one, then
  // the extra arguments. The count passed to GetFunction and the check of takes_expression by
  // position depend on it.
  std::vector<ExpressionNodePtr> arguments{context_->Root(), context_->Collation(),
                                           context_->Parameters(), input->tree_};
  std::string source = name + "(" + input->source_;
  result->is_immutable_ = input->is_immutable_;
  result->use_source_ = input->use_source_;
  result->fields_ = input->fields_;
  int depth = input->depth_;

  if (tokenizer_.LookAhead().Type == TokenType::Equals) {
    tokenizer_.ReadToken();
    const Token& greater = tokenizer_.ReadToken();
    if (greater.Type != TokenType::Greater)
      throw ZoltException::UnexpectedToken(&greater);
    Expr body =
        ParseFull(input->type_ == Type::Source ? DocumentScope::Source : DocumentScope::Current);
    Compile(body);
    source += "=>" + body->source_;
    arguments.push_back(SubExpression(body));
    AddFields(result->fields_, body->fields_);
    depth = std::max(depth, body->depth_);
  }

  if (tokenizer_.LookAhead().Type != TokenType::CloseParenthesis) {
    const Token& comma = tokenizer_.ReadToken();
    if (comma.Type != TokenType::Comma)
      throw ZoltException::UnexpectedToken(&comma);
    source += ",";
    for (;;) {
      tokenizer_.CheckEOF();
      // Extra arguments are read in the scope around the call, not in that of the body, so a bare
      // name has the same meaning here as outside the function.
      Expr argument = ParseFull(scope);
      arguments.push_back(argument->tree_);
      source += argument->source_;
      result->is_immutable_ = result->is_immutable_ && argument->is_immutable_;
      result->use_source_ = result->use_source_ || argument->use_source_;
      AddFields(result->fields_, argument->fields_);
      depth = std::max(depth, argument->depth_);
      if (tokenizer_.LookAhead().Type != TokenType::Comma)
        break;
      tokenizer_.ReadToken();
      source += ",";
    }
  }
  const Token& close = tokenizer_.ReadToken();
  if (close.Type != TokenType::CloseParenthesis)
    throw ZoltException::UnexpectedToken(&close);
  source += ")";

  const ExpressionLibraryEntry* function =
      BsonExpression::GetFunction(name, static_cast<int>(arguments.size()) - 5);
  bool fits = function != nullptr;
  for (size_t i = 0; fits && i < arguments.size(); ++i) {
    // Counting alone cannot tell a missing body from an extra argument: MAP(x,1) also has 5
    // arguments. Comparing position by position which ones are embedded expressions finds the
    // mismatch before the call is built.
    bool is_expression =
        arguments[i]->kind == ExpressionNodeKind::Constant &&
        std::holds_alternative<std::shared_ptr<const BsonExpression>>(arguments[i]->constant);
    fits = is_expression == function->takes_expression[i];
  }
  if (!fits) {
    throw ArgumentException("Function " + name + " does not accept these arguments: " + source);
  }
  result->is_scalar_ = false;
  result->tree_ = ExpressionNode::Call(*function, std::move(arguments));
  result->source_ = std::move(source);
  result->depth_ = 1 + depth;
  Admit(*result);
  return result;
}

BsonExpressionParser::Expr BsonExpressionParser::TryParseMethodCall(const Token& token,
                                                                    DocumentScope scope) {
  if (token.Type != TokenType::Word)
    return nullptr;
  if (tokenizer_.LookAhead().Type != TokenType::OpenParenthesis)
    return nullptr;
  // Kept as a copy so that an unknown method can be reported at its name after the arguments have
  // been read.
  Token name_token = token;
  tokenizer_.ReadToken();  // (
  std::string name = Upper(name_token.Value);
  std::string source = name + "(";
  std::vector<Expr> arguments;

  if (tokenizer_.LookAhead().Type == TokenType::CloseParenthesis) {
    source += tokenizer_.ReadToken().Value;
  } else {
    for (;;) {
      tokenizer_.CheckEOF();
      Expr argument = ParseFull(scope);
      source += argument->source_;
      arguments.push_back(std::move(argument));
      const Token& separator = tokenizer_.ReadToken();
      if (separator.Type != TokenType::Comma && separator.Type != TokenType::CloseParenthesis) {
        throw ZoltException::UnexpectedToken(&separator);
      }
      source += separator.Value;
      if (separator.Type == TokenType::CloseParenthesis)
        break;
    }
  }

  const ExpressionLibraryEntry* method =
      BsonExpression::GetMethod(name, static_cast<int>(arguments.size()));
  if (method == nullptr) {
    throw ZoltException::UnexpectedToken(
        "Method '" + name + "' does not exist or contains invalid parameters", &name_token);
  }
  // IIF becomes a conditional node instead of a library call, so its arguments are passed on
  // without the conversions below.
  if (name == "IIF" && arguments.size() == 3) {
    return CreateConditionalExpression(arguments[0], arguments[1], arguments[2]);
  }

  Expr call = NewExpression(Type::Call);
  std::vector<ExpressionNodePtr> trees;
  if (method->collation_first)
    trees.push_back(context_->Collation());
  int depth = 0;
  for (size_t i = 0; i < arguments.size(); ++i) {
    Expr argument = arguments[i];
    call->is_immutable_ = call->is_immutable_ && argument->is_immutable_;
    call->use_source_ = call->use_source_ || argument->use_source_;
    AddFields(call->fields_, argument->fields_);
    // Arguments are fitted to the method in both directions: a single value becomes a sequence
    // where one is expected, and a sequence is collected into an array where a single value is
    // expected. Depth and tree are taken afterwards, so that they include the conversion.
    bool sequence = method->takes_sequence[i];
    if (sequence && argument->is_scalar_) {
      argument = ConvertToEnumerable(argument);
    } else if (!sequence && !argument->is_scalar_) {
      argument = ConvertToArray(argument);
    }
    depth = std::max(depth, argument->depth_);
    trees.push_back(argument->tree_);
  }
  // A volatile method can give another result on the next call, so the call is not constant even
  // when its arguments are.
  call->is_immutable_ = call->is_immutable_ && !method->is_volatile;
  call->is_scalar_ = !method->returns_sequence;
  call->tree_ = ExpressionNode::Call(*method, std::move(trees));
  call->source_ = std::move(source);
  call->depth_ = 1 + depth;
  Admit(*call);
  return call;
}

BsonExpressionParser::Expr BsonExpressionParser::CreateConditionalExpression(Expr test,
                                                                             Expr if_true,
                                                                             Expr if_false) {
  Expr result = NewExpression(Type::Call);
  result->parameters_ = test->parameters_;
  // The test is turned into a plain boolean for the node, while both branches keep their own
  // trees, and the node yields the result of a branch directly.
  result->tree_ =
      ExpressionNode::Conditional(ExpressionNode::Unary(ExpressionNodeKind::AsBoolean, test->tree_),
                                  if_true->tree_, if_false->tree_);
  result->is_immutable_ = test->is_immutable_ && if_true->is_immutable_ && if_false->is_immutable_;
  result->use_source_ = test->use_source_ || if_true->use_source_ || if_false->use_source_;
  result->is_scalar_ = test->is_scalar_ && if_true->is_scalar_ && if_false->is_scalar_;
  result->fields_ = test->fields_;
  AddFields(result->fields_, if_true->fields_);
  AddFields(result->fields_, if_false->fields_);
  result->source_ = "IIF(" + test->source_ + "," + if_true->source_ + "," + if_false->source_ + ")";
  result->depth_ = 1 + std::max({test->depth_, if_true->depth_, if_false->depth_});
  Admit(*result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Paths

// MAP(input => body) for "*.body" and "path[*].body". The source "*" lends no field of its own.
BsonExpressionParser::Expr BsonExpressionParser::MapOver(const Expr& input, const Expr& body) {
  // The body is compiled before SubExpression turns it into a constant of the call. The argument
  // order is the same as in ParseFunction for a form with no extra arguments.
  Compile(body);
  Expr map = NewExpression(Type::Map);
  map->tree_ = ExpressionNode::Call(*ExpressionLibrary::Function("MAP~0"),
                                    {context_->Root(), context_->Collation(),
                                     context_->Parameters(), input->tree_, SubExpression(body)});
  map->is_immutable_ = input->is_immutable_ && body->is_immutable_;
  map->use_source_ = input->use_source_ || body->use_source_;
  map->is_scalar_ = false;
  if (input->type_ != Type::Source)
    map->fields_ = input->fields_;
  AddFields(map->fields_, body->fields_);
  // Written as an explicit MAP, so $.items[*].price gets the source MAP($.items[*]=>@.price),
  // which parses back through ParseFunction.
  map->source_ = "MAP(" + input->source_ + "=>" + body->source_ + ")";
  map->depth_ = 1 + std::max(input->depth_, body->depth_);
  Admit(*map);
  return map;
}

// Works on the current token, so the caller must already have read the one after the period. For a
// lone $ or @ the current token is that sign itself; the name is then empty and the source
// unchanged.
std::string BsonExpressionParser::ReadField(std::string& source) {
  const Token& current = tokenizer_.Current();
  std::string name;
  if (current.Type == TokenType::OpenBracket) {
    const Token& text = tokenizer_.ReadToken();
    if (text.Type != TokenType::String)
      throw ZoltException::UnexpectedToken(&text);
    name = text.Value;
    const Token& close = tokenizer_.ReadToken();
    if (close.Type != TokenType::CloseBracket)
      throw ZoltException::UnexpectedToken(&close);
  } else if (current.Type == TokenType::Word) {
    name = current.Value;
  }
  // A name that is not a word is written .["name"], which reads back as the same field ("[" right
  // after a path is an index or a filter).
  if (!name.empty()) {
    source += StringExtensions::IsWord(name) ? "." + name : ".[" + JsonString(name) + "]";
  }
  return name;
}

// Reads a path with or without a prefix. $ starts at the root document and @ at the current item,
// while a bare word takes the root in Root scope and the current item in the others. The source
// spells this out: name becomes $.name or @.name.
BsonExpressionParser::Expr BsonExpressionParser::TryParsePath(const Token& token,
                                                              DocumentScope scope) {
  bool root;
  if (token.Type == TokenType::Dollar || token.Type == TokenType::At) {
    root = token.Type == TokenType::Dollar;
    if (tokenizer_.LookAhead(false).Type == TokenType::Period) {
      tokenizer_.ReadToken(false);
      // Moves on to the name or bracket after the period, because ReadField looks at the current
      // token.
      tokenizer_.ReadToken();
    }
  } else if (token.Type == TokenType::Word) {
    root = scope == DocumentScope::Root;
  } else {
    return nullptr;
  }
  Expr path = NewExpression(Type::Path);
  std::string source = root ? "$" : "@";
  std::string name = ReadField(source);
  path->tree_ = ExpressionNode::Call(
      ExpressionLibrary::Operator("MEMBER_PATH"),
      {root ? context_->Root() : context_->Current(), ExpressionNode::Constant(name)});
  // Only names of the document being queried are recorded. In Current scope the item is an array
  // element or a result, and its names are not fields of the document. A path without a name needs
  // the whole document, recorded as $.
  if (root || scope == DocumentScope::Source)
    path->fields_ = {name.empty() ? "$" : name};
  // Set before ParsePath, which appends the text of further steps to it and may add the fields of
  // filters.
  path->source_ = std::move(source);
  ParsePath(*path, scope);
  Admit(*path);

  // A path that is still scalar has had its steps consumed by ParsePath. After a filter or [*] it
  // is a sequence, and a following period applies the rest to each of its items.
  if (path->is_scalar_ || tokenizer_.IsEOF() ||
      tokenizer_.LookAhead(false).Type != TokenType::Period) {
    return path;
  }
  tokenizer_.ReadToken(false);
  return MapOver(path, ParseSingle(DocumentScope::Current));
}

// Wraps the tree in one more call for each step, so the previous tree is the first argument of the
// next. It stops at a token that is neither a period nor an opening bracket, or right after a step
// that yields a sequence.
void BsonExpressionParser::ParsePath(BsonExpression& path, DocumentScope) {
  int depth = 1;
  while (!tokenizer_.IsEOF()) {
    const Token& ahead = tokenizer_.LookAhead(false);
    if (ahead.Type == TokenType::Period) {
      tokenizer_.ReadToken(false);
      tokenizer_.ReadToken(false);
      std::string name = ReadField(path.source_);
      path.tree_ = ExpressionNode::Call(ExpressionLibrary::Operator("MEMBER_PATH"),
                                        {path.tree_, ExpressionNode::Constant(name)});
    } else if (ahead.Type == TokenType::OpenBracket) {
      path.source_ += "[";
      tokenizer_.ReadToken(false);
      int32_t index = 0;
      bool filter = false;
      // A null sub-expression when the brackets hold a number or "*".
      ExpressionNodePtr inner_node =
          ExpressionNode::Constant(std::shared_ptr<const BsonExpression>());
      const Token& next = tokenizer_.LookAhead();
      if (next.Type == TokenType::Int) {
        std::string digits = tokenizer_.ReadToken().Value;
        path.source_ += digits;
        // A fixed position is passed as a constant with the null sub-expression, which tells the
        // operator that there is nothing to evaluate.
        index = static_cast<int32_t>(InvariantNumber::ParseInt32(digits));
      } else if (next.Type == TokenType::Minus) {
        tokenizer_.ReadToken();
        const Token& number = tokenizer_.ReadToken();
        if (number.Type != TokenType::Int)
          throw ZoltException::UnexpectedToken(&number);
        path.source_ += "-" + number.Value;
        index = -InvariantNumber::ParseInt32(number.Value);
      } else if (next.Type == TokenType::Asterisk) {
        tokenizer_.ReadToken();
        path.source_ += "*";
        filter = true;
        // Sets [*] apart from a real filter, which leaves the index at 0 and passes a
        // sub-expression instead.
        index = std::numeric_limits<int32_t>::max();
      } else {
        // Names inside the brackets mean the element under test, so items[price > 5] compares
        // @.price. Fields written with $ still belong to the document and are added to those of
        // the path.
        Expr expression = ParseFull(DocumentScope::Current);
        Compile(expression);
        path.is_immutable_ = path.is_immutable_ && expression->is_immutable_;
        path.use_source_ = path.use_source_ || expression->use_source_;
        AddFields(path.fields_, expression->fields_);
        path.source_ += expression->source_;
        depth = std::max(depth, expression->depth_ + 1);
        // A lone parameter such as [@0] is a position whose value is known at evaluation, so it
        // goes to ARRAY_INDEX and the path stays scalar. Other expressions act as a filter.
        filter = expression->type_ != Type::Parameter;
        inner_node = SubExpression(expression);
      }
      const Token& close = tokenizer_.ReadToken();
      if (close.Type != TokenType::CloseBracket)
        throw ZoltException::UnexpectedToken(&close);
      path.source_ += "]";
      path.tree_ =
          ExpressionNode::Call(ExpressionLibrary::Operator(filter ? "ARRAY_FILTER" : "ARRAY_INDEX"),
                               {path.tree_, ExpressionNode::Constant(index), inner_node,
                                context_->Root(), context_->Collation(), context_->Parameters()});
      if (filter) {
        path.is_scalar_ = false;
        // Later steps apply to single items and not to the sequence, so they are left to
        // TryParsePath, which reads them as the body of a MAP.
        break;
      }
    } else {
      break;
    }
    // A loop reads the steps, so the nesting guard does not see them, yet each one adds a level to
    // the tree. They are counted here, starting from the level of the first member access.
    if (++depth > kMaxDepth)
      Fail("Path longer than " + std::to_string(kMaxDepth) + " steps");
  }
  path.depth_ = depth;
}

// ---------------------------------------------------------------------------------------------
// Conversions

BsonExpressionParser::Expr BsonExpressionParser::ConvertToEnumerable(Expr expression) {
  // Makes a sequence from a single value. A path stays a path and is written with [*]; other
  // expressions are written as an ITEMS call. The tree uses ITEMS in both cases.
  Expr result = NewExpression(expression->type_ == Type::Path ? Type::Path : Type::Call);
  result->parameters_ = expression->parameters_;
  result->is_immutable_ = expression->is_immutable_;
  result->use_source_ = expression->use_source_;
  result->fields_ = expression->fields_;
  result->is_scalar_ = false;
  result->tree_ = ExpressionNode::Call(*ExpressionLibrary::Method("ITEMS~1"), {expression->tree_});
  result->source_ = expression->type_ == Type::Path ? expression->source_ + "[*]"
                                                    : "ITEMS(" + expression->source_ + ")";
  result->depth_ = expression->depth_ + 1;
  Admit(*result);
  return result;
}

// The opposite of ConvertToEnumerable: collects a sequence into one array value, so that it can be
// stored in a field or passed as a single argument. The operands are carried over from the wrapped
// expression.
BsonExpressionParser::Expr BsonExpressionParser::ConvertToArray(Expr expression) {
  Expr result = NewExpression(Type::Call);
  result->parameters_ = expression->parameters_;
  result->is_immutable_ = expression->is_immutable_;
  result->use_source_ = expression->use_source_;
  result->fields_ = expression->fields_;
  result->left_ = expression->left_;
  result->right_ = expression->right_;
  result->is_scalar_ = true;
  result->tree_ = ExpressionNode::Call(*ExpressionLibrary::Method("ARRAY~1"), {expression->tree_});
  result->source_ = "ARRAY(" + expression->source_ + ")";
  result->depth_ = expression->depth_ + 1;
  Admit(*result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Select and update lists

BsonExpressionParser::Expr BsonExpressionParser::ParseSelect() {
  std::vector<std::pair<std::string, Expr>> pairs;
  std::vector<std::string> used;
  int suffix = 1;
  auto add = [&](std::string name, Expr expression) {
    // Repeated names get a number from one counter shared by the whole list: a, b, a, b become a,
    // b, a1, b2. The comparison is exact, so names that differ in case count as different.
    if (std::find(used.begin(), used.end(), name) != used.end()) {
      name += std::to_string(suffix++);
    }
    used.push_back(name);
    if (!expression->is_scalar_)
      expression = ConvertToArray(expression);
    pairs.emplace_back(std::move(name), std::move(expression));
  };
  // These tokens end the list. They are looked at but not consumed, so the statement parser still
  // finds them.
  auto is_stop = [](const Token& token) {
    return token.Is("FROM") || token.Is("INTO") || token.Type == TokenType::Eof ||
           token.Type == TokenType::SemiColon;
  };

  for (;;) {
    Expr expression = ParseFull(DocumentScope::Root);
    const Token& next = tokenizer_.LookAhead();
    if (is_stop(next)) {
      // A column without AS takes its name from the expression.
      add(expression->DefaultFieldName(), expression);
      break;
    }
    if (next.Type == TokenType::Comma) {
      tokenizer_.ReadToken();
      add(expression->DefaultFieldName(), expression);
      continue;
    }
    if (!next.Is("AS"))
      throw ZoltException::UnexpectedToken(&next);
    tokenizer_.ReadToken();
    const Token& name = tokenizer_.ReadToken();
    if (name.Type != TokenType::Word)
      throw ZoltException::UnexpectedToken(&name);
    add(name.Value, expression);
    if (is_stop(tokenizer_.LookAhead()))
      break;
    const Token& separator = tokenizer_.ReadToken();
    if (separator.Type != TokenType::Comma)
      throw ZoltException::UnexpectedToken(&separator);
  }

  // A lone column may already be a document. It is then returned as it is, where wrapping it would
  // nest the result one level deeper.
  if (pairs.size() == 1) {
    const Expr& only = pairs[0].second;
    if (only->type_ == Type::Path && only->source_ == "$") {
      // The root expression comes from BsonExpression and was not made by this parse. The cast
      // only fits the return type; callers must not write to the result.
      return std::const_pointer_cast<BsonExpression>(BsonExpression::Root());
    }
    if (only->type_ == Type::Document ||
        (only->type_ == Type::Call && only->source_.starts_with("EXTEND"))) {
      return only;
    }
  }
  Expr document = NewExpression(Type::Document);
  std::vector<std::string> keys;
  std::vector<ExpressionNodePtr> values;
  std::string source = "{";
  int depth = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, expression] = pairs[i];
    document->is_immutable_ = document->is_immutable_ && expression->is_immutable_;
    document->use_source_ = document->use_source_ || expression->use_source_;
    AddFields(document->fields_, expression->fields_);
    depth = std::max(depth, expression->depth_);
    if (i)
      source += ",";
    source += name + ":" + expression->source_;
    keys.push_back(name);
    values.push_back(expression->tree_);
  }
  document->is_scalar_ = true;
  document->tree_ = ExpressionNode::Call(
      ExpressionLibrary::Operator("DOCUMENT_INIT_LIST"),
      {ExpressionNode::Constant(std::move(keys)), ValueList(std::move(values))});
  document->source_ = source + "}";
  document->depth_ = 1 + depth;
  Admit(*document);
  return document;
}

// Accepts a document literal or a list of assignments. Both give a document expression with the
// same kind of source: a = 1, b = 2 becomes {a:1,b:2}.
BsonExpressionParser::Expr BsonExpressionParser::ParseUpdate() {
  if (tokenizer_.LookAhead().Type == TokenType::OpenBrace) {
    tokenizer_.ReadToken();
    return ParseDocumentBody(DocumentScope::Root);
  }
  Expr document = NewExpression(Type::Document);
  std::vector<std::string> keys;
  std::vector<ExpressionNodePtr> values;
  std::string source = "{";
  int depth = 0;
  for (;;) {
    tokenizer_.CheckEOF();
    std::string key = ReadKey(source);
    const Token& equals = tokenizer_.ReadToken();
    if (equals.Type != TokenType::Equals)
      throw ZoltException::UnexpectedToken(&equals);
    source += ":";
    // The first = has been consumed as the assignment, so a further one in the value is a
    // comparison: a = b = 2 stores the outcome of b = 2 in a.
    Expr value = ParseFull(DocumentScope::Root);
    if (!value->is_scalar_)
      value = ConvertToArray(value);
    keys.push_back(std::move(key));
    values.push_back(value->tree_);
    AddFields(document->fields_, value->fields_);
    source += value->source_;
    document->is_immutable_ = document->is_immutable_ && value->is_immutable_;
    document->use_source_ = document->use_source_ || value->use_source_;
    depth = std::max(depth, value->depth_);
    // The list ends at the first token that is not a comma. It stays unread for the caller, who
    // expects the next clause there.
    if (tokenizer_.LookAhead().Type != TokenType::Comma)
      break;
    tokenizer_.ReadToken();
    source += ",";
  }
  source += "}";
  document->is_scalar_ = true;
  document->tree_ = ExpressionNode::Call(
      ExpressionLibrary::Operator("DOCUMENT_INIT_LIST"),
      {ExpressionNode::Constant(std::move(keys)), ValueList(std::move(values))});
  document->source_ = std::move(source);
  document->depth_ = 1 + depth;
  Admit(*document);
  return document;
}

}  // namespace docdb
