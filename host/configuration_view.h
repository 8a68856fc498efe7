#pragma once
// A settings file seen as a flat, read-only map from key paths ("Setting:Throttling:WorkDays:0")
// to text values, keys compared ignoring letter case. Built once per load; later changes to the
// file do not reach it.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class ConfigurationException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigurationView {
 public:
  // Parses JSON with comments and trailing commas; the root must be an object. Throws
  // ConfigurationException naming `origin` (the file) and the line and column of the fault.
  static ConfigurationView Parse(std::string_view json, const std::string& origin);
  // A missing file gives an empty view; an unreadable or malformed one throws.
  static ConfigurationView FromFile(const std::string& path);

  // The value of a key: none when the key is absent or has no value (null, empty object).
  std::optional<std::string> Value(std::string_view path) const;
  // A section exists when its key has a value (the empty text counts) or has children.
  bool Exists(std::string_view path) const;
  bool HasChildren(std::string_view path) const;
  // The immediate children's last path steps, in file order.
  std::vector<std::string> Children(std::string_view path) const;

  // Keys compare by this form.
  static std::string FoldKey(std::string_view path);

 private:
  struct Entry {
    std::string path;  // as written in the file
    std::optional<std::string> value;
  };
  const Entry* Find(std::string_view path) const;

  std::vector<Entry> entries_;           // file order
  std::map<std::string, size_t> index_;  // folded path -> entry
};

}  // namespace host
