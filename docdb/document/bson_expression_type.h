#pragma once
// What an expression is, how the parser reads it and what a bare word in it means.
#include <cstdint>
#include <string>

namespace docdb {

enum class BsonExpressionType : uint8_t {
  Double = 1,
  Int = 2,
  String = 3,
  Boolean = 4,
  Null = 5,
  Array = 6,
  Document = 7,
  Parameter = 8,
  Call = 9,
  Path = 10,
  Modulo = 11,
  Add = 12,
  Subtract = 13,
  Multiply = 14,
  Divide = 15,
  Equal = 16,
  Like = 17,
  Between = 18,
  GreaterThan = 19,
  GreaterThanOrEqual = 20,
  LessThan = 21,
  LessThanOrEqual = 22,
  NotEqual = 23,
  In = 24,
  Or = 25,
  And = 26,
  Map = 27,
  Filter = 28,
  Sort = 29,
  Source = 30,
};

// The member name ("GreaterThan", ...).
std::string BsonExpressionTypeName(BsonExpressionType type);

enum class BsonExpressionParserMode : uint8_t {
  Full = 0,
  Single = 1,
  SelectDocument = 2,
  UpdateDocument = 3,
};

// Which input a bare word reads: the root document at the top level, the current value inside an
// array filter or a MAP body.
enum class DocumentScope : uint8_t { Source = 0, Root = 1, Current = 2 };

}  // namespace docdb
