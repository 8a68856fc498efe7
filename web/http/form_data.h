#pragma once
// A URL-encoded form: pairs separated by "&", name and value split at the first "=", both
// percent-decoded as UTF-8 with "+" for a blank; a leading "?" is ignored and a piece without
// "=" is a value without a name. Names match without regard to case (ASCII); a name given
// several times keeps all its values, in order. Also serves query strings.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace web {

class FormData {
 public:
  struct Field {
    std::string name;
    std::vector<std::string> values;
  };

  FormData() = default;
  // Never throws: malformed escapes are kept as they stand.
  static FormData Parse(std::string_view text);

  bool Has(std::string_view name) const;
  // All values of the name joined by ","; none when the name is absent.
  std::optional<std::string> Get(std::string_view name) const;
  // Get, or the empty text when absent: a missing field reads as the empty text.
  std::string Text(std::string_view name) const { return Get(name).value_or(std::string()); }
  // The last value given for the name; none when absent (query strings).
  std::optional<std::string> Last(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // Fields in the order of their first occurrence.
  const std::vector<Field>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }
  void Add(std::string name, std::string value);

 private:
  const Field* Find(std::string_view name) const;

  std::vector<Field> fields_;
  // Each field's place by its case-folded name: a form of many names parses in one pass.
  std::unordered_map<std::string, size_t> places_;
};

// Percent-decoding (with "+" as a blank in forms and queries, not in paths); a malformed escape
// stays as it stands.
std::string PercentDecode(std::string_view text, bool plus_is_blank = true);
// Percent-encodes everything but unreserved characters.
std::string UrlEncode(std::string_view text);

}  // namespace web
