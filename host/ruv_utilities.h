#pragma once
// Helpers used everywhere: versions, formatting, dates and schedules, files and folders,
// network and JSON requests. Stateless; every member may be called from any thread.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

struct ifaddrs;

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
  // The whole content of an in-memory stream (std::stringbuf underneath), wherever it stands;
  // the rest of any other stream (none: empty). The stream is left open.
  static std::vector<uint8_t> ReadAllBytes(std::istream* stream);
  // The rest of the stream as UTF-8 text, read in the encoding its byte-order mark names (UTF-8,
  // UTF-16 or UTF-32; UTF-8 without a mark), the mark dropped (none: empty).
  static std::string ReadAllString(std::istream* stream);
  // Creates the folder and its parents; false for none, an empty path or any error.
  static bool CreateDirectoryEx(const std::string& path);
  // The system temporary folder joined with "RarOzurid", created when missing.
  static std::string GetTempFolder();
  // folder (default: GetTempFolder) / 8 random hex digits + extension; the file is not made.
  // Throws std::runtime_error when the random generator gives no bytes.
  static std::string GetTempFile(const std::string& folder, const std::string& extension);
  // Every "\" turned into "/".
  static std::string GetRuntimeDirectory(const std::string& path);
  // Free bytes on the file system that holds the path (0 for an empty or missing path).
  static int64_t GetHardDiskFreeSpace(const std::string& path);
  static bool IsPortInUse(int32_t port);
  // The first LAN address of an up, non-loopback, non-virtual interface (AF_INET or AF_INET6).
  static std::string GetLanIp(int address_family);
  // The same choice made from the given interface list, in getifaddrs order.
  static std::string GetLanIp(int address_family, const ifaddrs* interfaces);
  // POSTs JSON through the configured proxy; the body of a 2xx answer, else the empty text.
  static std::string PostRequestAsync(const std::string& url, const std::string& json_body);

  // --- LZ4 frames (ruv_utilities_lz4.cpp) ---
  // Appends the file as one LZ4 frame (64 KiB linked blocks, fast level, no checksums or
  // content size) to destination, after what it already holds, and flushes it. False on any
  // error, the end of the frame included; a missing source writes nothing.
  static bool LZ4CompressFileAsync(const std::string& source_path, std::ostream& destination);
  // Decodes the rest of source, one or more LZ4 frames, into destination and returns the
  // bytes written. Throws std::runtime_error when source is not a whole LZ4 frame.
  static int64_t LZ4DecompressStream(std::istream& source, std::ostream& destination);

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

  // --- Dates, times and schedules (ruv_utilities_dates.cpp) ---
  // Local and unspecified date-times are read in the local zone. The overloads with a zone and
  // a "now" let callers and tests fix both; the others use LocalTimeZone() and the clock.
  static std::int64_t ToUnixTimestamp(const DateTime& d);
  static std::int64_t ToUnixTimestamp(const DateTime& d, const date::time_zone& zone);
  static std::int64_t ToUnixTimestampMs(const DateTime& d);
  static std::int64_t ToUnixTimestampMs(const DateTime& d, const date::time_zone& zone);
  // Local date-times; std::out_of_range outside the years 1 to 9999.
  static DateTime FromUnixTimestamp(std::int64_t milliseconds);
  static DateTime FromUnixTimestamp(std::int64_t milliseconds, const date::time_zone& zone);
  static DateTime FromUnixTimestampSecond(std::int64_t seconds);
  static DateTime FromUnixTimestampSecond(std::int64_t seconds, const date::time_zone& zone);
  // Weeks start on Sunday and week 1 holds 1 January: 1 to 54.
  static int GetWeekOfYear(std::int64_t unix_seconds);
  static int GetWeekOfYear(std::int64_t unix_seconds, const date::time_zone& zone);
  // The shortest gap in minutes between consecutive runs of a crontab that start within the
  // next 7 days, on the local wall clock; 0 for none, an unreadable text or fewer than two runs.
  static double VerifyCronTab(const std::optional<std::string>& crontab);
  static double VerifyCronTab(const std::optional<std::string>& crontab,
                              std::chrono::system_clock::time_point now,
                              const date::time_zone& zone);
  // The first run strictly after now, as a local date-time; now for none, an unreadable text
  // or a crontab that never runs again.
  static DateTime GetNextRunTime(const std::optional<std::string>& crontab);
  static DateTime GetNextRunTime(const std::optional<std::string>& crontab,
                                 std::chrono::system_clock::time_point now,
                                 const date::time_zone& zone);
};

}  // namespace host
