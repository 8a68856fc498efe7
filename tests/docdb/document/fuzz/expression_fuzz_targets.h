#pragma once
// The bodies of the tokenizer and expression-parser fuzz targets, shared by the libFuzzer mains
// (tokenizer_fuzz.cpp, expression_fuzz.cpp, built on demand by ./run) and by the corpus replay
// test of the test command. A target may raise the engine's and the platform's errors for a bad
// text; anything else (a crash, a sanitizer report, a hang, a canonical text that does not read
// back as itself) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/tokenizer.h"
#include "docdb/document/utf8.h"

namespace docdb::fuzz {

inline void FuzzTokenizer(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Tokenizer tokenizer(text);
    // Every read consumes at least one character, so this ends.
    for (size_t i = 0; i <= size + 2; ++i) {
      bool eat = (i % 3) != 0;
      if (i % 2 == 0)
        tokenizer.LookAhead(eat);
      const Token& token = tokenizer.ReadToken(eat);
      token.ToString();
      if (token.Type == TokenType::Eof)
        return;
    }
    std::abort();  // more tokens than characters
  } catch (const std::exception&) {
  }
}

// Functions whose cost follows their arguments' values (regular expressions, padding widths,
// random ranges) are parsed but not evaluated.
inline bool SafeToEvaluate(const std::string& text) {
  std::string upper = Utf8::ToUpper(text);
  for (const char* name : {"MATCH", "SPLIT", "PAD", "RANDOM", "JOIN", "REPLACE"}) {
    if (upper.find(name) != std::string::npos)
      return false;
  }
  return text.size() < 4096;
}

inline void FuzzExpression(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  BsonExpressionPtr expression;
  try {
    expression = BsonExpression::Create(text, {BsonValue(5), BsonValue("a%")});
  } catch (const std::exception&) {
    return;
  }
  // The canonical text reads back as itself.
  std::string again;
  try {
    again = BsonExpression::Create(expression->Source(), expression->Parameters())->Source();
  } catch (const std::exception&) {
    std::abort();
  }
  if (again != expression->Source())
    std::abort();
  if (!SafeToEvaluate(text))
    return;
  BsonDocument doc{{"a", 1},
                   {"s", "abc"},
                   {"list", BsonArray{BsonValue(1), BsonValue("x")}},
                   {"d", BsonDocument{{"x", 2.5}}}};
  try {
    if (expression->IsScalar()) {
      expression->ExecuteScalar(doc).ToString();
    } else {
      int count = 0;
      for (const BsonValue& value : expression->Execute(doc)) {
        value.ToString();
        if (++count > 1000)
          break;
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace docdb::fuzz
