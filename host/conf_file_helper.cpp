/*
 * Keeps a single date in a small text file inside the "conf" folder under a base folder. Reading
 * loads the whole file, drops a byte order mark and passes the text to a lenient parser, because
 * the file may have been edited by hand; writing stores the date alone, in the first layout that
 * parser tries. File errors do not leave the two public operations: they are logged, and the
 * caller gets a date about a year back or false.
 */
#include "host/conf_file_helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "host/logging.h"
#include "host/ruv_utilities.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;

// Reads a date as an administrator may have typed it, invariant culture: "2024-03-05",
// "2024/3/5", "2024.03.05", "03/05/2024" (month first), "Mar 05, 2024", "5 March 2024", each
// optionally followed by a time ("T" or blanks, then H:mm[:ss[.fffffff]] [AM|PM]); blanks
// around are ignored. Gives an unspecified date-time, none for anything else.
class LenientDateParser {
 public:
  // Holds only a view, so the text must outlive the parser. Parse moves pos_ forward and does not
  // reset it, so one parser serves one call.
  explicit LenientDateParser(std::string_view text) : text_(text) {}

  std::optional<DateTime> Parse() {
    SkipBlanks();
    int year = 0, month = 0, day = 0;
    if (!ParseDate(&year, &month, &day))
      return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    std::int64_t ticks = 0;
    // The blanks are skipped first only to see whether anything follows the date. If so, the
    // position goes back, so that a "T" or at least one blank is required: "2024-03-05x" gives
    // none.
    const size_t after_date = pos_;
    SkipBlanks();
    if (!AtEnd()) {
      pos_ = after_date;
      if (!Char('T') && SkipBlanks() == 0)
        return std::nullopt;
      if (!ParseTime(&hour, &minute, &second, &ticks))
        return std::nullopt;
    }
    SkipBlanks();
    if (!AtEnd())
      return std::nullopt;
    // Number limits only the digit count, so the calendar check happens here: 30 February, month
    // 13 and year 0000 give none.
    date::year_month_day ymd{date::year{year}, date::month(month), date::day(day)};
    if (year < 1 || year > 9999 || !ymd.ok())
      return std::nullopt;
    return DateTime{DateTime::Reading{date::local_days{ymd}} + std::chrono::hours(hour) +
                        std::chrono::minutes(minute) + std::chrono::seconds(second) +
                        DateTime::Ticks(ticks),
                    DateTimeKind::Unspecified};
  }

 private:
  // Tries each layout from the same start and rewinds after a failure. Failed attempts may leave
  // values behind, but a layout that succeeds has set all three outputs.
  bool ParseDate(int* year, int* month, int* day) {
    const size_t start = pos_;
    for (char separator : {'-', '/', '.'}) {  // year first, one separator twice
      if (Number(4, 4, year) && Char(separator) && Number(1, 2, month) && Char(separator) &&
          Number(1, 2, day))
        return true;
      pos_ = start;
    }
    // The month comes first, so "03/05/2024" is 5 March. "13/05/2024" matches this layout too and
    // is then rejected by Parse; it is not retried with the day first.
    if (Number(1, 2, month) && Char('/') && Number(1, 2, day) && Char('/') && Number(4, 4, year))
      return true;
    pos_ = start;
    if ((*month = MonthName()) != 0 && SkipBlanks() > 0 && Number(1, 2, day) && YearAfterDay(year))
      return true;
    pos_ = start;
    return Number(1, 2, day) && SkipBlanks() > 0 && (*month = MonthName()) != 0 &&
           YearAfterDay(year);
  }

  // ", 2024" or " 2024".
  bool YearAfterDay(int* year) {
    // A comma, blanks or both may stand before the year. SkipBlanks is evaluated first so that
    // blanks after a comma are consumed as well.
    bool comma = Char(',');
    return (SkipBlanks() > 0 || comma) && Number(4, 4, year);
  }

  bool ParseTime(int* hour, int* minute, int* second, std::int64_t* ticks) {
    if (!Number(1, 2, hour) || !Char(':') || !Number(2, 2, minute))
      return false;
    if (Char(':')) {
      if (!Number(2, 2, second))
        return false;
      if (Char('.')) {
        size_t start = pos_;
        int digits = 0;
        // Takes at most seven digits, the resolution of a tick. An eighth stays unread and makes
        // Parse give none.
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && digits < 7) {
          *ticks = *ticks * 10 + (text_[pos_++] - '0');
          ++digits;
        }
        if (pos_ == start)
          return false;
        // Pads to seven places, so ".5" becomes 5000000 ticks, half a second.
        for (; digits < 7; ++digits)
          *ticks *= 10;
      }
    }
    size_t before_designator = pos_;
    SkipBlanks();
    std::string designator;
    while (!AtEnd() && std::isalpha(static_cast<unsigned char>(text_[pos_])))
      designator += static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_++])));
    // On the 12-hour clock 12 wraps to 0 before the PM offset: 12 AM gives 0, 12 PM gives 12 and 1
    // PM gives 13.
    if (designator == "AM" || designator == "PM") {
      if (*hour < 1 || *hour > 12)
        return false;
      *hour = *hour % 12 + (designator == "PM" ? 12 : 0);
    } else if (!designator.empty()) {
      return false;
    } else {
      pos_ = before_designator;
    }
    // Checked after the AM/PM conversion; "24:00" and a leap second such as "23:59:60" are
    // refused.
    return *hour < 24 && *minute < 60 && *second < 60;
  }

  // 1-12 for an English month name, full or its first three letters, any case; else 0.
  int MonthName() {
    static const char* const kNames[] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};
    std::string word;
    while (!AtEnd() && std::isalpha(static_cast<unsigned char>(text_[pos_])))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_++])));
    // The word must be complete: "Mar" and "march" give 3, but "Sept" gives 0.
    for (int i = 0; i < 12; ++i) {
      std::string_view name = kNames[i];
      if (word == name || (word.size() == 3 && name.starts_with(word)))
        return i + 1;
    }
    return 0;
  }

  // Fails when another digit follows the longest allowed run, so "2024" is not taken as the day
  // 20. A failure leaves pos_ advanced, and the caller rewinds where it goes on to another layout.
  // With at most four digits the value cannot overflow.
  bool Number(int min_digits, int max_digits, int* value) {
    size_t start = pos_;
    *value = 0;
    while (!AtEnd() && std::isdigit(static_cast<unsigned char>(text_[pos_])) &&
           static_cast<int>(pos_ - start) < max_digits)
      *value = *value * 10 + (text_[pos_++] - '0');
    int digits = static_cast<int>(pos_ - start);
    bool more = !AtEnd() && std::isdigit(static_cast<unsigned char>(text_[pos_]));
    return digits >= min_digits && !more;
  }

  bool Char(char c) {
    if (AtEnd() || text_[pos_] != c)
      return false;
    ++pos_;
    return true;
  }

  // Returns the count so that callers can insist on a separator. Line breaks count as blanks, so a
  // final newline in the file does no harm.
  int SkipBlanks() {
    int count = 0;
    while (!AtEnd() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      ++pos_;
      ++count;
    }
    return count;
  }

  bool AtEnd() const { return pos_ >= text_.size(); }

  std::string_view text_;
  size_t pos_ = 0;
};

// Reads errno, so it has to be called before anything else that may change it.
std::system_error FileError(const char* what, const fs::path& path) {
  return std::system_error(errno, std::generic_category(),
                           std::string(what) + " '" + path.string() + "'");
}

std::string ReadWholeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw FileError("cannot open", path);
  std::string content;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // The exception is built before close, which could overwrite errno.
      std::system_error error = FileError("cannot read", path);
      ::close(fd);
      throw error;
    }
    if (n == 0)
      break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// Truncates an existing file and rewrites it in place; the mode applies only when the file is
// created. write may take fewer bytes than offered, so the loop continues from the count written
// so far.
void ReplaceFile(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw FileError("cannot open", path);
  for (size_t written = 0; written < content.size();) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      std::system_error error = FileError("cannot write", path);
      ::close(fd);
      throw error;
    }
    written += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0)
    throw FileError("cannot write", path);
}

}  // namespace

ConfFileHelper::ConfFileHelper(std::string file_name)
    : ConfFileHelper(std::move(file_name), RuvUtilities::GetCurrentFolder()) {}

// Only composes the path; the folder is created by the read and write operations.
ConfFileHelper::ConfFileHelper(std::string file_name, fs::path base_folder)
    : logger_(GetLogger("SysLogger")),
      file_name_(std::move(file_name)),
      conf_folder_(std::move(base_folder) / "conf") {}

DateTime ConfFileHelper::ReadConfTimeAsync() const {
  return ReadConfTimeAsync(DateTime::Now());
}

DateTime ConfFileHelper::ReadConfTimeAsync(const DateTime& now) const {
  // Midnight 365 days before now, not the same calendar date: 5 March 2024 14:30 gives 6 March
  // 2023 00:00, because a leap day lies between.
  const DateTime fallback{std::chrono::floor<days>(now.clock) - days(365), DateTimeKind::Local};
  try {
    fs::create_directories(conf_folder_);
    if (!fs::exists(Path()))
      return fallback;
    std::string text = ReadWholeFile(Path());
    // The parser does not treat a UTF-8 byte order mark as a blank, so a file saved with one would
    // otherwise give no date.
    if (text.starts_with("\xEF\xBB\xBF"))
      text.erase(0, 3);
    // Unreadable content is not a file error: an empty file or an unknown layout gives MinValue,
    // not the fallback. A parsed date is of kind Unspecified, while the fallback is Local.
    return LenientDateParser(text).Parse().value_or(DateTime::MinValue());
  } catch (const std::exception& e) {
    logger_->trace(ErrorText(e));
    logger_->error("ReadConfTimeAsync: {}", e.what());
    return fallback;
  }
}

bool ConfFileHelper::WriteConfTimeAsync(const DateTime& d) const {
  try {
    fs::create_directories(conf_folder_);
    // The time of day is dropped, so reading the file back gives midnight of that date.
    date::year_month_day ymd{std::chrono::floor<days>(d.clock)};
    // A four-digit year gives 10 characters, which fit with the terminating NUL.
    char text[16];
    int length =
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    ReplaceFile(Path(), std::string_view(text, static_cast<size_t>(length)));
    return true;
  } catch (const std::exception& e) {
    logger_->trace(ErrorText(e));
    logger_->error("WriteConfTimeAsync: {}", e.what());
    return false;
  }
}

}  // namespace host
