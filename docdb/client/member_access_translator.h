#pragma once
// Turns a typed selector (selector.h) into the text of an expression with its constants moved
// into a parameter document (@p0, @p1, ...), and parses it. Record members become document paths
// through the mapper's registrations; library routines become expression functions through the
// patterns of type_resolvers.h. A translator serves one translation on one thread.
#include <string>
#include <vector>

#include "docdb/client/bson_mapper.h"
#include "docdb/client/selector_node.h"
#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"

namespace docdb {

class MemberAccessTranslator {
 public:
  // NotSupportedException "Expression ... must be a lambda expression" for another node.
  MemberAccessTranslator(const BsonMapper& mapper, SelectorNodePtr selector);

  // The expression text and its parameters, without parsing.
  struct Translation {
    std::string text;
    BsonDocument parameters;
  };
  Translation Translate();
  // Translates and parses; a text the parser refuses fails with NotSupportedException "Invalid
  // BsonExpression when converted from selector: ...".
  BsonExpressionPtr Resolve();

 private:
  void Visit(const SelectorNode& node);
  void VisitMember(const SelectorNode& node);
  void VisitCall(const SelectorNode& node);
  void VisitConstant(const SelectorNode& node);
  void VisitBinary(const SelectorNode& node);
  void VisitConvert(const SelectorNode& node);
  void VisitPredicateSide(const SelectorNode& side, bool as_predicate);
  void AppendConstant(ConstantValue value);
  // Writes a resolver's pattern with the object and arguments.
  void ApplyPattern(const std::string& pattern, const SelectorNode* object,
                    const std::vector<SelectorNodePtr>& arguments);
  // The "%" of a sequence test: the predicate of the inner selector.
  void VisitItemPredicate(const SelectorNode& selector);
  void DropLast();

  const BsonMapper& mapper_;
  SelectorNodePtr selector_;
  const SelectorNode* root_;
  BsonDocument parameters_;
  int counter_ = 0;
  std::string text_;
  std::vector<const SelectorNode*> members_;  // member nodes waiting for a constant
};

}  // namespace docdb
