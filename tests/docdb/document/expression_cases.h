/*
 * Turns a table row of an expression test into gtest assertions. Check picks the row's document or
 * the shared default and passes text, document and collation to Evaluate, which parses the JSON,
 * compiles the text and runs it for a single value. A row that names an error passes when
 * evaluation throws and ErrorKind maps the exception to that name. Other rows compare the kind of
 * the value first and then, when given, its JSON text.
 */
#pragma once
// A table row of expression results: the text, the document it runs on, and the expected
// extended-JSON text and kind of the result, or the name of the error it raises.
#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <string>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_expression.h"
#include "docdb/document/bson_expression_interpreter.h"
#include "docdb/document/bson_expression_methods.h"
#include "docdb/document/json_serializer.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb::testing_cases {

// Rows are filled by position, so a new field belongs at the end with a default. Once error is
// set, json and type are not compared.
struct Case {
  const char* text;
  const char* json;  // expected compact JSON; nullptr: not compared
  BsonType type;
  const char* error = nullptr;      // expected error kind
  const char* collation = nullptr;  // evaluation collation (binary when absent)
  const char* doc = nullptr;        // document the expression runs on (the test's default)
};

// gtest prints a parameter through this operator, so a failing test is listed with its expression.
inline std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.text;
}

inline const char* DefaultDocument() {
  return R"({"a": 10, "s": "abc", "list": [10, 20, 30], "tags": [1, 2], "empty": [],
    "d": {"x": 1}, "n": null, "bin": {"$binary": "/wE="},
    "at": {"$date": "2024-01-02T03:04:05.006Z"}, "big": {"$numberLong": "5"},
    "dec": {"$numberDecimal": "1.5"}, "half": 0.5})";
}

inline BsonValue Evaluate(const std::string& text, const std::string& doc_json,
                          const char* collation = nullptr) {
  BsonDocument doc = JsonSerializer::Deserialize(doc_json).AsDocument();
  Collation c = collation ? Collation(collation) : Collation::Binary();
  return BsonExpression::Create(text)->ExecuteScalar(doc, &c);
}

// The kind of an error by what it is.
inline std::string ErrorKind(const std::exception_ptr& error) {
  // The first matching handler wins, so a kind that derives from another has to stand above it.
  try {
    std::rethrow_exception(error);
  } catch (const ZoltException&) {
    return "ZoltException";
  } catch (const TargetInvocationException&) {
    return "TargetInvocationException";
  } catch (const CultureNotFoundException&) {
    return "CultureNotFoundException";
  } catch (const ArgumentOutOfRangeException&) {
    return "ArgumentOutOfRangeException";
  } catch (const ArgumentException&) {
    return "ArgumentException";
  } catch (const InvalidCastException&) {
    return "InvalidCastException";
  } catch (const InvalidOperationException&) {
    return "InvalidOperationException";
  } catch (const NotImplementedException&) {
    return "NotImplementedException";
  } catch (const OverflowException&) {
    return "OverflowException";
  } catch (const DivideByZeroException&) {
    return "DivideByZeroException";
  } catch (const FormatException&) {
    return "FormatException";
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
}

inline void Check(const Case& c) {
  std::string doc = c.doc ? c.doc : DefaultDocument();
  if (c.error != nullptr) {
    try {
      BsonValue value = Evaluate(c.text, doc, c.collation);
      ADD_FAILURE() << c.text << " gave " << value.ToString() << ", expected " << c.error;
    } catch (...) {
      EXPECT_EQ(ErrorKind(std::current_exception()), c.error) << c.text;
    }
    return;
  }
  try {
    BsonValue value = Evaluate(c.text, doc, c.collation);
    // Kind and text are separate checks because the text alone can mislead: POW(0, -1) prints null
    // while its kind is Double.
    EXPECT_EQ(value.Type(), c.type) << c.text << " gave " << value.ToString();
    if (c.json != nullptr) {
      EXPECT_EQ(value.ToString(), c.json) << c.text;
    }
  } catch (const std::exception& error) {
    ADD_FAILURE() << c.text << " failed: " << ErrorKind(std::current_exception()) << " "
                  << error.what();
  }
}

}  // namespace docdb::testing_cases
