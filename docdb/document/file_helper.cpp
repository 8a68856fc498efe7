/*
 * Derives side-file names, repeats a file action while it meets lock errors, and writes byte
 * counts as short texts. The timed TryExec turns its timeout into a wait_again callback and leaves
 * the loop to the other overload. Exec has a loop of its own because it must keep the last
 * exception to throw it at the end.
 */
#include "docdb/document/file_helper.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "docdb/document/io_exception_extensions.h"
#include "docdb/document/platform_errors.h"

namespace docdb {

std::string FileHelper::GetSuffixFile(std::string_view path, std::string_view suffix,
                                      bool check_exists) {
  std::filesystem::path file{std::string(path)};
  std::string stem = file.stem().string();
  std::string extension = file.extension().string();
  std::filesystem::path folder = file.parent_path();
  auto make = [&](const std::string& name) {
    return (folder.empty() ? std::filesystem::path(name) : folder / name).string();
  };
  std::string candidate = make(stem + std::string(suffix) + extension);
  if (!check_exists)
    return candidate;
  // If data-log.db exists, data-log-1.db is tried next, then data-log-2.db.
  for (int i = 1; std::filesystem::exists(candidate); ++i) {
    candidate = make(stem + std::string(suffix) + "-" + std::to_string(i) + extension);
  }
  return candidate;
}

bool FileHelper::TryExec(int timeout_seconds, const std::function<void()>& action) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  return TryExec(action, [deadline] {
    // Sleeps before it looks at the clock, so even a timeout of 0 waits once after a failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return std::chrono::steady_clock::now() < deadline;
  });
}

bool FileHelper::TryExec(const std::function<void()>& action,
                         const std::function<bool()>& wait_again) {
  for (;;) {
    try {
      action();
      return true;
    } catch (const IOException&) {
      // The delay is 0 because the waiting belongs to wait_again; the call is here to let errors
      // other than locks out.
      IOExceptionExtensions::WaitIfLocked(std::current_exception(), 0);
    }
    if (!wait_again())
      return false;
  }
}

void FileHelper::Exec(int timeout_seconds, const std::function<void()>& action) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // Declared outside the try so that the exception outlives its handler.
    std::exception_ptr last;
    try {
      action();
      return;
    } catch (const IOException&) {
      last = std::current_exception();
      IOExceptionExtensions::WaitIfLocked(last, 25);
    }
    if (std::chrono::steady_clock::now() >= deadline)
      std::rethrow_exception(last);
  }
}

std::string FileHelper::FormatFileSize(int64_t bytes) {
  if (bytes == 0)
    return "0B";
  // Its magnitude does not fit in int64_t, so the negation below would overflow.
  if (bytes == INT64_MIN)
    throw OverflowException("Negating the minimum value of a twos complement number is invalid.");
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double magnitude = static_cast<double>(bytes < 0 ? -bytes : bytes);
  // The power of 1024 picks the unit: 1536 gives 1, and 1536 / 1024 gives "1.5KB".
  int power = static_cast<int>(std::floor(std::log(magnitude) / std::log(1024.0)));
  if (power < 0 || power >= 5)
    throw ArgumentOutOfRangeException("index", "Index was outside the bounds of the array.");
  double value = std::nearbyint(magnitude / std::pow(1024.0, power) * 10.0) / 10.0;
  if (bytes < 0)
    value = -value;
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, res.ptr) + kUnits[power];
}

}  // namespace docdb
