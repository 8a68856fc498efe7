#pragma once
// Helpers used everywhere: versions, formatting, dates and schedules, files and folders,
// network and JSON requests. Stateless; every member may be called from any thread.
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace date {
class time_zone;
}

namespace host {

struct DateTime;

class RuvUtilities {
 public:
  static std::string GetAppVersion();

  // --- Files, folders and streams ---
  // The folder of the executable file (not the working folder at launch); empty when unknown.
  static std::string GetCurrentFolder();
  // Reads a whole text file, dropping a UTF-8 byte-order mark.
  static std::string ReadAllString(const std::string& path);

  // --- Text and number formatting (ruv_utilities_format.cpp) ---
  // Invariant culture throughout: "." decimals, "," thousands, nothing from the machine's locale.
  static std::string ToPrettySize(std::int64_t bytes);
  // Whole kilobytes rounded up, at least "1K".
  static std::string ToPrettySizeEx(std::int64_t bytes);
  static std::string ToPrettyDuration(std::int32_t seconds);
  static std::string ToHTMLFriendly(const std::optional<std::string>& text);
  // Replaces the occurrences of word that no letter, digit or "_" touches on either side.
  static std::optional<std::string> ReplaceFullWords(const std::optional<std::string>& text,
                                                     std::string_view word,
                                                     const std::optional<std::string>& replacement);
  static std::string GetRecipientName(const std::optional<std::string>& recipient);
  static std::int32_t CalculateTotalPages(std::int32_t row_count, std::int32_t page_size);
  static std::string GetMd5Hash(const std::optional<std::string>& text);
  static std::optional<std::string> ToFirstLetterUpper(const std::optional<std::string>& text);
  static bool CheckPassword(const std::optional<std::string>& password);
  // The unqualified name of a type, without template arguments ("vector", "DomainInfo").
  static std::string ShortTypeName(const std::type_info& type);
  // What a log line may say about a value: never its content, only texts themselves, the
  // type's name and, for collections, their size. None (null, empty optional) gives "".
  template <typename T>
  static std::string ToLogSummary(const T& value) {
    if constexpr (std::is_null_pointer_v<T>) {
      return {};
    } else if constexpr (
        std::is_pointer_v<T> || requires { value.get(); } || requires { value.has_value(); }) {
      if (!value)
        return {};
      if constexpr (std::is_convertible_v<T, const char*>) {
        return std::string(value);
      } else {
        return ToLogSummary(*value);
      }
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(std::string_view(value));
    } else if constexpr (requires { std::size(value); }) {
      return ShortTypeName(typeid(T)) + "(Count=" + std::to_string(std::size(value)) + ")";
    } else {
      return ShortTypeName(typeid(T));
    }
  }
};

}  // namespace host
