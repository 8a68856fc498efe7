#pragma once
// Writes values as extended JSON text (compact by default; Pretty indents). Numbers and dates are
// written by invariant rules; member names are escaped like texts. Never fails for a value.
#include <string>

#include "docdb/document/bson_value.h"

namespace docdb {

class BsonArray;
class BsonDocument;

class JsonWriter {
 public:
  // Appends to out, which must outlive the writer.
  explicit JsonWriter(std::string& out) : out_(out) {}

  bool Pretty = false;
  int Indent = 4;

  // Resets the indent level and writes the value.
  void Serialize(const BsonValue& value);

  // Fixed-point text of a finite double: rounded to 15 significant digits, then to at most nine
  // fraction digits, at least one digit on each side of the point.
  static std::string FormatDouble(double value);
  // A quoted text with the escapes of the JSON form (by Unicode category).
  static void WriteString(std::string& out, std::string_view text);

 private:
  void WriteValue(const BsonValue& value);
  void WriteObject(const BsonDocument& document);
  void WriteArray(const BsonArray& array);
  void WriteExtended(const char* name, const std::string& text);
  void WriteStartBlock(char brace, bool has_items);
  void WriteEndBlock(char brace, bool has_items);
  void WriteIndent();
  void WriteNewLine();

  std::string& out_;
  int level_ = 0;
  const char* spacer_ = "";
};

}  // namespace docdb
