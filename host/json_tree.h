#pragma once
// A small mutable JSON tree that keeps member order and writes numbers with exactly the digits
// given (exact decimals stay exact). Writes the indented form of the settings file: two blanks a
// level, LF line ends, non-ASCII and HTML-sensitive characters as \u escapes.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace host {

class JsonTree {
 public:
  struct Number {
    std::string text;
  };
  using Members = std::vector<std::pair<std::string, JsonTree>>;
  using Elements = std::vector<JsonTree>;

  JsonTree() = default;  // null
  static JsonTree Bool(bool v) { return JsonTree(Value(v)); }
  static JsonTree Int(int64_t v) { return JsonTree(Value(Number{std::to_string(v)})); }
  static JsonTree NumberText(std::string text) { return JsonTree(Value(Number{std::move(text)})); }
  static JsonTree String(std::string v) { return JsonTree(Value(std::move(v))); }
  static JsonTree Object() { return JsonTree(Value(Members{})); }
  static JsonTree Array() { return JsonTree(Value(Elements{})); }

  // Object: adds a member at the end, or replaces the value of the one with that name.
  void Set(const std::string& name, JsonTree value);
  // Array: appends an element.
  void Push(JsonTree value);
  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }

  std::string Write() const;

 private:
  using Value = std::variant<std::monostate, bool, Number, std::string, Members, Elements>;
  explicit JsonTree(Value v) : value_(std::move(v)) {}
  void WriteTo(std::string& out, int depth) const;
  Value value_;
};

}  // namespace host
