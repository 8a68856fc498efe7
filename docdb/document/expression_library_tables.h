/*
 * Turns a C++ function and a name into a table entry and files it under the key that a lookup will
 * ask for. Entry and Overload make the entry, and Op, Method and Function derive the key from its
 * name and parameter count. All of them insert with emplace, so if a key is already taken the
 * first entry stays and the later one is dropped without notice.
 */
#pragma once
// The tables behind ExpressionLibrary: operators, methods and functions by key, filled once by the
// Add parts, each in a source of its own so that no one file instantiates every call evaluator.
// Internal to the expression library.
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "docdb/document/bson_expression_functions.h"
#include "docdb/document/bson_expression_methods.h"
#include "docdb/document/bson_expression_operators.h"
#include "docdb/document/expression_library.h"

namespace docdb::library_detail {

using Ops = BsonExpressionOperators;
using M = BsonExpressionMethods;
using F = BsonExpressionFunctions;

// For a function with a single overload: the address of an overloaded name has no one type that
// auto could take.
template <auto Fn>
ExpressionLibraryEntry Entry(std::string name, bool is_volatile = false) {
  return MakeLibraryEntry(Fn, std::move(name), is_volatile);
}

// Sig selects one overload of the name, such as Binary for the form with two values.
template <class Sig, Sig Fn>
ExpressionLibraryEntry Overload(std::string name, bool is_volatile = false) {
  return MakeLibraryEntry(Fn, std::move(name), is_volatile);
}

using V = const BsonValue&;
using Nullary = BsonValue (*)();
using Unary = BsonValue (*)(V);
using Binary = BsonValue (*)(V, V);
using Ternary = BsonValue (*)(V, V, V);
using WithCollation = BsonValue (*)(const Collation&, V);
using Sequence = BsonValue (*)(BsonSequence);
using SequenceAnd = BsonValue (*)(BsonSequence, V);
using SequenceSplit2 = BsonSequence (*)(V, V);
using SequenceSplit3 = BsonSequence (*)(V, V, V);
using Function0 = BsonSequence (*)(const BsonValue*, const Collation&, const BsonValue*,
                                   BsonSequence, const SubExpression&);
using Function1 = BsonSequence (*)(const BsonValue*, const Collation&, const BsonValue*,
                                   BsonSequence, const SubExpression&, V);

struct ExpressionTables {
  std::unordered_map<std::string, ExpressionLibraryEntry> operators;
  std::unordered_map<std::string, ExpressionLibraryEntry> methods;
  std::unordered_map<std::string, ExpressionLibraryEntry> functions;

  void Op(ExpressionLibraryEntry entry) {
    // Copied first, because the entry that holds the name is moved into the table next.
    std::string name = entry.name;
    operators.emplace(name, std::move(entry));
  }
  void Method(ExpressionLibraryEntry entry) {
    // A leading collation is already left out of the count: DATETIME taking a collation and one
    // value becomes DATETIME~1.
    std::string key = entry.name + "~" + std::to_string(entry.ParameterCount());
    methods.emplace(key, std::move(entry));
  }
  // Each name is registered under every alias with the same operation.
  void Method(std::initializer_list<const char*> names, ExpressionLibraryEntry entry) {
    for (const char* name : names) {
      ExpressionLibraryEntry copy = entry;
      // The copy carries the alias as its own name, replacing the one it was made with. The list
      // must therefore include the main name too, or that name is not registered.
      copy.name = name;
      Method(std::move(copy));
    }
  }
  void Function(ExpressionLibraryEntry entry) {
    // The function must have at least five parameters, as the count is unsigned and would wrap
    // below zero.
    std::string key = entry.name + "~" + std::to_string(entry.ParameterCount() - 5);
    functions.emplace(key, std::move(entry));
  }

  void AddOperators();                    // expression_library_operators.cpp
  void AddValueMethods();                 // expression_library_values.cpp
  void AddSequenceMethodsAndFunctions();  // expression_library_sequences.cpp
};

}  // namespace docdb::library_detail
