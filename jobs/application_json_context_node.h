#pragma once
// One JSON text parsed under the application dialect's strictness: a single value, no comments,
// no trailing commas, at most 64 levels of nesting. Object members stay in document order with
// duplicates kept, so that a reader can let the later one win and match names ignoring case.
// Numbers keep their kind (negative and non-negative integers, others with their text).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jobs {

// A JSON text that could not be read, or a value that does not fit the type read. The message
// names the position: the line and column of a syntax error, the byte where the nesting grows too
// deep, or the path of the value ("$.TaskJson.Selection.Groups[1]").
class JsonReadException : public std::runtime_error {
 public:
  // A value error at `path`.
  JsonReadException(std::string reason, std::string path);
  // A syntax error; the reason already says where.
  explicit JsonReadException(std::string reason);

  const std::string& Reason() const { return reason_; }
  const std::string& Path() const { return path_; }
  // The same error seen from the enclosing value: `segment` (".Name" or "[3]") goes in front.
  JsonReadException Inside(std::string_view segment) const;

 private:
  std::string reason_;
  std::string path_;
};

class JsonNode {
 public:
  enum class Type { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  static constexpr int kMaxDepth = 64;

  // Throws JsonReadException.
  static JsonNode Parse(std::string_view text);

  Type type = Type::Null;
  bool boolean = false;
  int64_t integer = 0;          // Integer: a negative whole number
  uint64_t unsigned_value = 0;  // Unsigned: a whole number of 0 or more
  std::string text;             // String: the value; Float: the number as written
  std::vector<JsonNode> elements;
  std::vector<std::pair<std::string, JsonNode>> members;

  bool IsNull() const { return type == Type::Null; }
  bool IsNumber() const {
    return type == Type::Integer || type == Type::Unsigned || type == Type::Float;
  }
  // "a string", "a number", ... for messages.
  const char* KindText() const;
  // The number as written, in the JSON number syntax; numbers only.
  std::string NumberText() const;
  // Compact JSON of this value.
  std::string ToJson() const;
};

}  // namespace jobs
