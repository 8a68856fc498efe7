#pragma once
// Side-file names, retries of file actions while another opener holds the file, and readable
// sizes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace docdb {

struct FileHelper {
  // The path with the suffix between the file name and its extension ("data.db" + "-log" gives
  // "data-log.db"); with check_exists, "-1", "-2", ... follow the suffix until the file is absent.
  static std::string GetSuffixFile(std::string_view path, std::string_view suffix,
                                   bool check_exists);

  // Runs the action at least once, retrying every 25 ms while it throws a lock error
  // (IOExceptionExtensions) until the timeout has passed. Any other IOException is rethrown at
  // once; other failures are not caught. TryExec gives false when the time ran out, Exec throws
  // the last lock error.
  static bool TryExec(int timeout_seconds, const std::function<void()>& action);
  // The same retry with the waiting left to `wait_again`, called after each lock error: it
  // blocks as long as it likes and gives false to stop (TryExec then gives false).
  static bool TryExec(const std::function<void()>& action, const std::function<bool()>& wait_again);
  static void Exec(int timeout_seconds, const std::function<void()>& action);

  // "0B", "1023B", "1KB", "1.5KB", "7.8MB", "-2KB"; ArgumentOutOfRangeException from 1024^5 on
  // and OverflowException for the most negative count.
  static std::string FormatFileSize(int64_t bytes);
};

}  // namespace docdb
