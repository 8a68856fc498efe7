/*
 * Compiles the text of a filter rule into a tree of nodes by recursive descent. Control runs from
 * ParseExpression through ParseOr, ParseAnd and ParseUnary to ParsePredicate, so OR binds loosest,
 * then AND, then NOT. The methods share Current, the one token looked at but not yet consumed:
 * each method starts with it on its own first token and leaves it on the first token after its
 * construct. Kinds are checked here, before a node is built, and an error is thrown at once, which
 * abandons the half-built tree to its owning pointers.
 */
#include "backup/drive_filter_expression_parser.h"

#include <optional>
#include <string_view>
#include <vector>

#include "backup/drive_filter_expression_nodes.h"
#include "backup/drive_filter_expression_text.h"

namespace backup {
namespace {

// Matches the whole word without regard to case; nullopt means that the word is no method name,
// which ParsePredicate uses to tell the function form from a property.
std::optional<DriveFilterExpression::StringMethod> ParserStringMethod(std::u16string_view name) {
  using Method = DriveFilterExpression::StringMethod;
  if (drive_filter_text::EqualsUpper(name, "CONTAINS"))
    return Method::Contains;
  if (drive_filter_text::EqualsUpper(name, "STARTSWITH"))
    return Method::StartsWith;
  if (drive_filter_text::EqualsUpper(name, "ENDSWITH"))
    return Method::EndsWith;
  return std::nullopt;
}

// Maps a property name in any letter case to its enum value, so "mimeType" and "MIMETYPE" are the
// same property. Entries must be written in upper-case ASCII, as EqualsUpper demands.
std::optional<DriveFilterExpression::Property> ParserProperty(std::u16string_view name) {
  using Property = DriveFilterExpression::Property;
  static constexpr struct {
    std::string_view upper;
    Property property;
  } kProperties[] = {{"NAME", Property::Name},
                     {"SIZE", Property::Size},
                     {"MIMETYPE", Property::MimeType},
                     {"MODIFIEDTIME", Property::ModifiedTime},
                     {"CREATEDTIME", Property::CreatedTime},
                     {"FILEEXTENSION", Property::FileExtension},
                     {"STARRED", Property::Starred},
                     {"TRASHED", Property::Trashed}};
  for (const auto& entry : kProperties) {
    if (drive_filter_text::EqualsUpper(name, entry.upper))
      return entry.property;
  }
  return std::nullopt;
}

}  // namespace

// The input is moved into the tokenizer first; Consume then fills Current, which the parse methods
// expect to be loaded.
DriveFilterExpression::Parser::Parser(std::u16string input) : tokenizer_(std::move(input)) {
  Consume();
}

// Only checks the current token and does not consume it, so callers can still read its text before
// they call Consume.
void DriveFilterExpression::Parser::Require(TokenType type, const char* message) const {
  if (Current.Type != type)
    Fail(message);
}

// For the rule "starred x" the unexpected token begins at index 8, and the message ends in
// "Position 8."
void DriveFilterExpression::Parser::FailAt(const std::string& message, std::size_t position) {
  throw DriveFilterFormatException(
      std::string(message).append(" Position ").append(std::to_string(position)).append("."));
}

// Bounds the recursion of ParseUnary. The count goes up before the test, so a depth of exactly
// kMaxNesting is still accepted. Callers lower it again when the construct ends, so "(starred) and
// (trashed)" never gets deeper than one.
void DriveFilterExpression::Parser::EnterNesting() {
  if (++nesting_ > kMaxNesting) {
    Fail(std::string("Drive filter expression cannot nest parentheses and NOT more than ")
             .append(std::to_string(kMaxNesting))
             .append(" deep."));
  }
}

DriveFilterExpression::NodePtr DriveFilterExpression::Parser::ParseExpression() {
  NodePtr root = ParseOr();
  // Without this test a rule such as "starred trashed" would compile as just its first part.
  if (Current.Type != TokenType::End)
    Fail("Unexpected text after the filter expression.");
  return root;
}

// The loop makes the tree lean left: "a or b or c" becomes OR(OR(a, b), c). ParseAnd takes each
// operand, so "a or b and c" is OR(a, AND(b, c)).
DriveFilterExpression::NodePtr DriveFilterExpression::Parser::ParseOr() {
  NodePtr left = ParseAnd();
  while (Current.Type == TokenType::Or) {
    Consume();
    left = std::make_unique<LogicalNode>(std::move(left), ParseAnd(), false);
  }
  return left;
}

DriveFilterExpression::NodePtr DriveFilterExpression::Parser::ParseAnd() {
  NodePtr left = ParseUnary();
  while (Current.Type == TokenType::And) {
    Consume();
    left = std::make_unique<LogicalNode>(std::move(left), ParseUnary(), true);
  }
  return left;
}

// NOT takes another unary as its operand and therefore binds tighter than AND: "not starred and
// trashed" reads as (not starred) and trashed. Parentheses restart at ParseOr and leave no node of
// their own.
DriveFilterExpression::NodePtr DriveFilterExpression::Parser::ParseUnary() {
  if (Current.Type == TokenType::Not) {
    Consume();
    EnterNesting();
    NodePtr node = std::make_unique<NotNode>(ParseUnary());
    // Reached only on success; after a throw the count no longer matters, as a parser serves one
    // compilation.
    --nesting_;
    return node;
  }
  if (Current.Type == TokenType::LeftParen) {
    Consume();
    EnterNesting();
    NodePtr inner = ParseOr();
    Require(TokenType::RightParen, "Expected ')' after the nested expression.");
    Consume();
    --nesting_;
    return inner;
  }
  return ParsePredicate();
}

DriveFilterExpression::NodePtr DriveFilterExpression::Parser::ParsePredicate() {
  Require(TokenType::Identifier, "Expected a Drive file property.");
  // The method names and the property names do not overlap, so the first word alone decides
  // between Contains(name, 'x') and the forms that begin with a property.
  if (const auto method = ParserStringMethod(Current.Text)) {
    Consume();
    Require(TokenType::LeftParen, "Expected '(' after the string function name.");
    Consume();
    const Property property = ParseProperty(true);
    Require(TokenType::Comma, "Expected ',' after the string property.");
    Consume();
    Require(TokenType::String, "Expected a string literal.");
    // Has to be taken before Consume, which overwrites Current.
    std::string argument = drive_filter_text::ToUtf8(Current.Text);
    Consume();
    Require(TokenType::RightParen, "Expected ')' after the string function argument.");
    Consume();
    return std::make_unique<StringMethodNode>(std::move(argument), property, *method);
  }
  const Property property = ParseProperty(false);
  switch (Current.Type) {
    case TokenType::Dot: {
      Consume();
      if (GetPropertyKind(property) != ValueKind::String)
        Fail("Property " + PropertyName(property) + " does not support string methods.");
      // The token type is tested as well as the text, since a quoted 'Contains' after the dot has
      // the same text as the method name.
      const auto method =
          Current.Type == TokenType::Identifier ? ParserStringMethod(Current.Text) : std::nullopt;
      if (!method)
        Fail("Only Contains, StartsWith, and EndsWith string methods are supported.");
      Consume();
      Require(TokenType::LeftParen, "Expected '(' after the string method name.");
      Consume();
      Require(TokenType::String, "Expected a string literal.");
      std::string argument = drive_filter_text::ToUtf8(Current.Text);
      Consume();
      Require(TokenType::RightParen, "Expected ')' after the string method argument.");
      Consume();
      return std::make_unique<StringMethodNode>(std::move(argument), property, *method);
    }
    case TokenType::In:
      return ParseIn(property);
    case TokenType::Equal:
    case TokenType::NotEqual:
    case TokenType::LessThan:
    case TokenType::LessThanOrEqual:
    case TokenType::GreaterThan:
    case TokenType::GreaterThanOrEqual:
      return ParseComparison(property);
    default:
      // A Boolean property needs no operator. The token that follows, such as AND, ")" or the end,
      // stays in Current for the callers to judge.
      if (GetPropertyKind(property) == ValueKind::Boolean)
        return std::make_unique<BooleanPropertyNode>(property);
      Fail("A comparison operator is required for this property.");
  }
}

// Entered with Current on the operator. A GreaterThan token is 12 and Equal is 8, so the operator
// gets the value 4; reordering either enum alone would silently change what rules mean.
DriveFilterExpression::NodePtr DriveFilterExpression::Parser::ParseComparison(Property property) {
  // The comparison tokens come in the operators' order.
  const auto op = static_cast<ComparisonOperator>(static_cast<int>(Current.Type) -
                                                  static_cast<int>(TokenType::Equal));
  Consume();
  FilterValue literal = ParseLiteral();
  CheckKind(property, literal);
  const bool ordering = op != ComparisonOperator::Equal && op != ComparisonOperator::NotEqual;
  // Order has no meaning for null, so "size = null" passes while "size < null" fails here. The
  // reported position is that of the token after the literal, which is already consumed.
  if (ordering && literal.Type == ValueKind::Null)
    Fail("null only supports equality comparisons.");
  if (ordering && GetPropertyKind(property) == ValueKind::Boolean)
    Fail("Boolean properties only support equality comparisons.");
  return std::make_unique<ComparisonNode>(property, op, std::move(literal));
}

DriveFilterExpression::NodePtr DriveFilterExpression::Parser::ParseIn(Property property) {
  Consume();
  Require(TokenType::LeftParen, "Expected '(' after IN.");
  Consume();
  std::vector<FilterValue> literals;
  // A literal is parsed before the comma is looked for, so the list holds at least one value and a
  // trailing comma calls for another. Repeated values are kept.
  while (true) {
    FilterValue literal = ParseLiteral();
    CheckKind(property, literal);
    literals.push_back(std::move(literal));
    if (Current.Type != TokenType::Comma)
      break;
    Consume();
  }
  Require(TokenType::RightParen, "Expected ')' after the IN values.");
  Consume();
  return std::make_unique<InNode>(std::move(literals), property);
}

// Accepts "name" as well as "file.name", with the prefix in any letter case. The property is
// consumed by the time its name is looked up, so an unsupported name is reported at the position
// of the next token.
DriveFilterExpression::Property DriveFilterExpression::Parser::ParseProperty(bool must_be_string) {
  Require(TokenType::Identifier, "Expected a Drive file property.");
  std::u16string name = Current.Text;
  Consume();
  if (drive_filter_text::EqualsUpper(name, "FILE")) {
    Require(TokenType::Dot, "Expected a property name after 'file'.");
    Consume();
    Require(TokenType::Identifier, "Expected a property name after 'file.'.");
    name = Current.Text;
    Consume();
  }
  const auto property = ParserProperty(name);
  if (!property)
    Fail("Unsupported Drive file property '" + drive_filter_text::ToUtf8(name) + "'.");
  if (must_be_string && GetPropertyKind(*property) != ValueKind::String)
    Fail("Property " + PropertyName(*property) + " does not support string methods.");
  return *property;
}

}  // namespace backup
