#pragma once
// Compact JSON writer of the Google resource JSON: no whitespace, strings escaped as the stored
// forms require, at most kMaxDepth nested objects and arrays. Appends to a string the caller owns;
// a failed write (JsonError) leaves that string incomplete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json_element.h"

namespace records {

class JsonWriter {
 public:
  static constexpr std::size_t kMaxDepth = 64;

  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member name given already as EncodeString produced it, followed by ':'.
  void WriteEncodedPropertyName(std::string_view encoded_name_and_colon);
  void WritePropertyName(std::string_view name);

  void WriteNull();
  void WriteBool(bool value);
  void WriteInt(int64_t value);
  void WriteUInt(uint64_t value);
  // Shortest text that reads back to the same value; NaN and infinities cannot be written.
  void WriteDouble(double value);
  void WriteFloat(float value);
  void WriteString(std::string_view utf8);
  void WriteElement(const JsonElement& element);

  // The quoted, escaped form of a UTF-8 text: printable ASCII stays, except " & ' + < > ` and
  // backslash; \b \t \n \f \r and \\ use short escapes; everything else becomes \uXXXX (upper-case
  // hex, UTF-16 units). Bytes that are not valid UTF-8 become \uFFFD.
  static void EncodeString(std::string_view utf8, std::string& out);
  static std::string EncodeString(std::string_view utf8);

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string& out_;
  std::size_t depth_ = 0;
  bool needs_comma_ = false;
};

}  // namespace records
