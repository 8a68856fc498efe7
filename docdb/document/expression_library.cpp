/*
 * Answers lookups from one set of tables, which the three Add parts fill when the first lookup
 * runs. A missing operator throws, while a missing method or function gives nullptr and leaves the
 * decision to the caller.
 */
#include "docdb/document/expression_library.h"

#include <string>

#include "docdb/document/expression_library_tables.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

namespace {

const library_detail::ExpressionTables& Library() {
  // C++ runs this initializer once even if several threads arrive together; the others wait until
  // the tables are filled.
  static const library_detail::ExpressionTables tables = [] {
    library_detail::ExpressionTables filled;
    filled.AddOperators();
    filled.AddValueMethods();
    filled.AddSequenceMethodsAndFunctions();
    return filled;
  }();
  return tables;
}

}  // namespace

const ExpressionLibraryEntry& ExpressionLibrary::Operator(std::string_view name) {
  const auto& operators = Library().operators;
  // The map is keyed by std::string, so the view is copied into one for the search.
  auto found = operators.find(std::string(name));
  if (found == operators.end()) {
    throw ZoltException(0, "Operator '" + std::string(name) + "' does not exist");
  }
  return found->second;
}

const ExpressionLibraryEntry* ExpressionLibrary::Method(const std::string& key) {
  const auto& methods = Library().methods;
  auto found = methods.find(key);
  return found == methods.end() ? nullptr : &found->second;
}

const ExpressionLibraryEntry* ExpressionLibrary::Function(const std::string& key) {
  const auto& functions = Library().functions;
  auto found = functions.find(key);
  return found == functions.end() ? nullptr : &found->second;
}

}  // namespace docdb
