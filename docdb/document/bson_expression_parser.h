#pragma once
// Turns tokens into BsonExpression objects: the grammar, the operator precedence, the canonical
// Source texts and the syntax errors of the expression language. It only builds trees; the
// interpreter compiles them. Each entry point leaves the tokenizer after the last token it used;
// a failed parse leaves it wherever it stopped and returns nothing.
//
// Precedence, tightest first: * / % (one level, from the left), + - (one level, from the left),
// then LIKE, BETWEEN, IN, >, >=, <, <=, !=, =, the ANY forms, the ALL forms, AND, OR, each its own
// level in that order, equal operators binding from the left.
//
// Source texts read back as the same expression: a field name that is not a word is written
// .["name"], a double that "0.0########" would round is written exactly, and "- -1" keeps its
// blank so that it does not become a comment.
//
// Hostile input is bounded: kMaxNesting nested constructs, kMaxDepth levels of expression tree,
// kMaxExpressions expressions and kMaxSourceBytes of Source text built per parse. Beyond a bound
// the parse fails with the unexpected-token error (code 203).
#include <memory>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/expression_node.h"
#include "docdb/document/tokenizer.h"

namespace docdb {

class BsonExpressionParser {
 public:
  static constexpr int kMaxNesting = 256;
  static constexpr int kMaxDepth = 1024;
  static constexpr int64_t kMaxExpressions = 1'000'000;
  static constexpr int64_t kMaxSourceBytes = 64ll << 20;

  // One entry of the operator table (key, Source text, function, type, precedence level).
  struct OperatorEntry;

  // Operands joined by operators.
  static BsonExpressionPtr ParseFullExpression(Tokenizer& tokenizer,
                                               std::shared_ptr<const ExpressionContext> context,
                                               const BsonDocument& parameters, DocumentScope scope);
  // One operand.
  static BsonExpressionPtr ParseSingleExpression(Tokenizer& tokenizer,
                                                 std::shared_ptr<const ExpressionContext> context,
                                                 const BsonDocument& parameters,
                                                 DocumentScope scope);
  // A select list (expressions with optional AS names), scope Root.
  static BsonExpressionPtr ParseSelectDocumentBuilder(
      Tokenizer& tokenizer, std::shared_ptr<const ExpressionContext> context,
      const BsonDocument& parameters);
  // An update list (key = expression, ...) or a document literal, scope Root.
  static BsonExpressionPtr ParseUpdateDocumentBuilder(
      Tokenizer& tokenizer, std::shared_ptr<const ExpressionContext> context,
      const BsonDocument& parameters);

 private:
  using Expr = std::shared_ptr<BsonExpression>;

  // Counts the constructs being parsed inside one another; beyond kMaxNesting the parse fails.
  class Nesting {
   public:
    explicit Nesting(BsonExpressionParser& parser);
    ~Nesting() { --parser_.nesting_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    BsonExpressionParser& parser_;
  };

  BsonExpressionParser(Tokenizer& tokenizer, std::shared_ptr<const ExpressionContext> context,
                       const BsonDocument& parameters);

  Expr ParseFull(DocumentScope scope);
  Expr ParseSingle(DocumentScope scope);
  Expr ParseSelect();
  Expr ParseUpdate();

  std::string ReadOperant();
  Expr Combine(Expr left, Expr right, const OperatorEntry& entry);
  Expr CreateLogicExpression(BsonExpressionType type, Expr left, Expr right);
  Expr NewArray(Expr first, Expr second);

  Expr TryParseDouble(const Token& token);
  Expr TryParseInt(const Token& token);
  Expr TryParseBool(const Token& token);
  Expr TryParseNull(const Token& token);
  Expr TryParseString(const Token& token);
  Expr TryParseSource(const Token& token);
  Expr TryParseDocument(const Token& token, DocumentScope scope);
  Expr TryParseArray(const Token& token, DocumentScope scope);
  Expr TryParseParameter(const Token& token);
  Expr TryParseInnerExpression(const Token& token, DocumentScope scope);
  Expr TryParseFunction(const Token& token, DocumentScope scope);
  Expr ParseFunction(const std::string& name, BsonExpressionType type, DocumentScope scope);
  Expr TryParseMethodCall(const Token& token, DocumentScope scope);
  Expr TryParsePath(const Token& token, DocumentScope scope);
  void ParsePath(BsonExpression& path, DocumentScope scope);
  std::string ReadField(std::string& source);
  std::string ReadKey(std::string& source);
  Expr ParseDocumentBody(DocumentScope scope);
  Expr CreateConditionalExpression(Expr test, Expr if_true, Expr if_false);
  Expr MapOver(const Expr& input, const Expr& body);
  Expr ConvertToEnumerable(Expr expression);
  Expr ConvertToArray(Expr expression);
  Expr CreateValue(BsonExpressionType type, BsonValue value, std::string source);

  // A new expression of this parse (its parameter document), counted against the bounds.
  Expr NewExpression(BsonExpressionType type);
  // Checks the bounds after Source and depth have been set.
  void Admit(const BsonExpression& expression);
  ExpressionNodePtr ValueList(std::vector<ExpressionNodePtr> values) const;
  void Compile(const Expr& expression) const;
  // A sub-expression (a MAP, FILTER or SORT body, an index or filter inside brackets) as the
  // constant its library operation evaluates. It keeps no parameter document: every evaluation
  // passes the parameters in, and the compiled form cached for the text must not keep this
  // parse's parameters alive.
  static ExpressionNodePtr SubExpression(const Expr& expression);
  [[noreturn]] void Fail(const std::string& message) const;

  Tokenizer& tokenizer_;
  std::shared_ptr<const ExpressionContext> context_;
  BsonDocument parameters_;
  int nesting_ = 0;
  int64_t expressions_ = 0;
  int64_t source_bytes_ = 0;

  friend class BsonExpression;
};

}  // namespace docdb
