#pragma once
// Writes compact JSON (no blanks between tokens) into a string, placing the commas itself. The
// caller keeps the structure balanced: every Name is followed by one value, every Start by its
// End. Strings are written as UTF-8 with the characters JSON requires escaped; a byte sequence
// that is not UTF-8 is written as U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jobs {

class JsonWriter {
 public:
  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  void Name(std::string_view name);

  void Null();
  void Bool(bool value);
  void Int(int64_t value);
  void UInt(uint64_t value);
  // A JSON number token as given ("12.340").
  void NumberText(std::string_view number);
  void String(std::string_view value);
  // A complete JSON value, unchanged.
  void Raw(std::string_view json);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  // The comma before a value or a name, unless it opens its container or follows a name.
  void BeforeValue();
  void Quoted(std::string_view text);

  std::string out_;
  std::vector<bool> container_has_items_;
  bool after_name_ = false;
};

}  // namespace jobs
