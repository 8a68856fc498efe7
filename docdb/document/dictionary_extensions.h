#pragma once
// The key=value grammar of connection strings and typed lookups in the resulting dictionary.
// Dict is any map from std::string to std::string (its comparison decides whether keys match
// ignoring case).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace docdb {

struct DictionaryExtensions {
  // Reads key=value pairs separated by ";"; a value may be quoted with " or ' (a backslash before
  // the closing quote keeps it in the value). A later pair replaces an earlier one. The text ending
  // right after "=", with a last key without "=", or with blanks after the last ";" fails with
  // IndexOutOfRangeException after storing the pairs before it.
  template <class Dict>
  static void ParseKeyValue(Dict& dict, std::string_view text) {
    Parse(text,
          [&dict](std::string key, std::string value) { dict[std::move(key)] = std::move(value); });
  }

  // The default when the key is absent, otherwise the stored text converted; any conversion
  // failure is ZoltException code 0 "Invalid connection string value type for `key`".
  template <class Dict>
  static std::string GetValue(const Dict& dict, std::string_view key, std::string default_value) {
    auto it = dict.find(std::string(key));
    return it == dict.end() ? default_value : it->second;
  }
  template <class Dict>
  static bool GetValue(const Dict& dict, std::string_view key, bool default_value) {
    auto it = dict.find(std::string(key));
    return it == dict.end() ? default_value : ToBool(key, it->second);
  }
  template <class Dict>
  static int32_t GetValue(const Dict& dict, std::string_view key, int32_t default_value) {
    auto it = dict.find(std::string(key));
    return it == dict.end() ? default_value : ToInt32(key, it->second);
  }
  template <class Dict>
  static int64_t GetValue(const Dict& dict, std::string_view key, int64_t default_value) {
    auto it = dict.find(std::string(key));
    return it == dict.end() ? default_value : ToInt64(key, it->second);
  }
  // An enumeration from one of its names (ignoring case) or a decimal number.
  template <class Dict, class Enum>
  static Enum GetEnum(const Dict& dict, std::string_view key, Enum default_value,
                      std::initializer_list<std::pair<const char*, Enum>> names) {
    auto it = dict.find(std::string(key));
    if (it == dict.end())
      return default_value;
    for (const auto& [name, value] : names) {
      if (EqualsIgnoreCase(Trim(it->second), name))
        return value;
    }
    return static_cast<Enum>(ToInt32(key, it->second));
  }

  // A size in bytes: digits, optional blanks, an optional unit t, g, m or k (any case) and an
  // optional "b", "byte" or "bytes"; 0 for any other text; the default when the key is absent.
  // A size beyond the largest Int64 fails with OverflowException rather than wrapping.
  template <class Dict>
  static int64_t GetFileSize(const Dict& dict, std::string_view key, int64_t default_value) {
    auto it = dict.find(std::string(key));
    return it == dict.end() ? default_value : ParseFileSize(it->second);
  }

  static int64_t ParseFileSize(std::string_view text);

 private:
  static void Parse(std::string_view text,
                    const std::function<void(std::string, std::string)>& store);
  static bool ToBool(std::string_view key, std::string_view text);
  static int32_t ToInt32(std::string_view key, std::string_view text);
  static int64_t ToInt64(std::string_view key, std::string_view text);
  static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
  static std::string_view Trim(std::string_view text);
};

}  // namespace docdb
