// Date-marker files on a real folder: what is written is exactly ten characters, what is read
// back, and what a missing, damaged or unreachable marker gives.
#include "host/conf_file_helper.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/logging.h"
#include "host/ruv_utilities.h"
#include "tests/host/date_time_fixtures.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using date_fixtures::At;
using date_fixtures::Show;

// Reads in binary, so a stray byte or line break shows up in the comparison.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The stream is a temporary, closed at the end of the statement, so the content is in the file
// before the marker is read.
void Put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Records what "SysLogger" writes while it lives.
class SysLogCapture {
 public:
  // Hooks a sink into the logger and lowers the level to trace so the level filters nothing out.
  // The level is saved first for the destructor, and level_ must stay declared after logger_, from
  // which it is initialized. The ring keeps the last 32 messages.
  SysLogCapture()
      : logger_(GetLogger("SysLogger")),
        level_(logger_->level()),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32)) {
    // Gives lines such as "error ReadConfTimeAsync: ...", the form the tests' prefixes rely on.
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  // Takes out only its own sink and restores the level, so later tests find the logger as it was.
  ~SysLogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(level_);
  }
  std::vector<std::string> Lines() { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Compares prefixes because the formatted lines end in a line break and may carry system error
// text.
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(prefix); });
}

const DateTime kNow = At(2024, 3, 5, 15, 30);
// Counting back from 5 March 2024 crosses 29 February, so the date lands on 6 March, not 5 March.
const DateTime kYearAgo = At(2023, 3, 6);  // 2024 is a leap year: 365 days back

// Reading leaves the conf folder in place but must not create the marker itself.
TEST(ConfFileHelperTest, MissingMarkerReadsAsAYearAgo) {
  test_support::TempFolder base;
  ConfFileHelper marker("notify.conf", base.Path());
  DateTime read = marker.ReadConfTimeAsync(kNow);
  EXPECT_EQ(read, kYearAgo) << Show(read);
  EXPECT_TRUE(fs::is_directory(base.Path() / "conf"));
  EXPECT_FALSE(fs::exists(base.Path() / "conf" / "notify.conf"));
}

TEST(ConfFileHelperTest, WritesTheDateAloneAndReadsItBack) {
  test_support::TempFolder base;
  ConfFileHelper marker("cleanup_schedule.conf", base.Path());
  const fs::path file = base.Path() / "conf" / "cleanup_schedule.conf";
  ASSERT_EQ(marker.Path(), file);

  // The 14:00 is dropped on writing, so the date reads back as midnight, with unspecified kind
  // because the text names none.
  ASSERT_TRUE(marker.WriteConfTimeAsync(At(2024, 3, 5, 14, 0)));
  EXPECT_EQ(Contents(file), "2024-03-05");
  DateTime read = marker.ReadConfTimeAsync(kNow);
  EXPECT_EQ(read, At(2024, 3, 5, 0, 0, 0, DateTimeKind::Unspecified)) << Show(read);

  // Longer than ten characters on purpose: a write that did not truncate would leave the tail
  // behind the new date.
  Put(file, "2099-12-31 and a much longer tail than any date");
  ASSERT_TRUE(marker.WriteConfTimeAsync(At(2024, 11, 30, 23, 59)));
  EXPECT_EQ(Contents(file), "2024-11-30");  // replaced, not overwritten in place

  // The smallest date survives the round trip, but a reader cannot tell it from a damaged marker,
  // which gives the same value.
  ASSERT_TRUE(marker.WriteConfTimeAsync(DateTime::MinValue()));
  EXPECT_EQ(Contents(file), "0001-01-01");
  EXPECT_EQ(marker.ReadConfTimeAsync(kNow), DateTime::MinValue());
}

// A damaged marker gives DateTime::MinValue(), not the year-ago default of a missing one.
TEST(ConfFileHelperTest, DamagedMarkersReadAsTheSmallestDate) {
  struct Case {
    std::string content;
    DateTime expected;
  };
  const DateTime none = DateTime::MinValue();
  const auto day = [](int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return At(y, m, d, hh, mm, ss, DateTimeKind::Unspecified);
  };
  // Trailing text spoils the whole marker; no leading date is salvaged from "2024-03-05x". The
  // explicit length 10 keeps the bytes after the embedded NUL, and the byte order mark is a
  // separate literal because \xBF would otherwise swallow the digits of 2024.
  const std::vector<Case> cases = {
      {"", none},
      {"not a date", none},
      {std::string("\xFF\xFE\0garbage", 10), none},
      {"2024-13-01", none},
      {"2024-02-30", none},
      {"2023-02-29", none},
      {"0000-01-01", none},
      {"2024-3", none},
      {"12:00", none},
      {"2024-03-05x", none},
      {"2024-03-05 25:00", none},
      {"2024-03-05\n2024-03-06", none},
      {"2024-02-29", day(2024, 2, 29)},
      {" 2024-03-05\r\n", day(2024, 3, 5)},  // edited by hand, with a line break
      {"\xEF\xBB\xBF"
       "2024-03-05",
       day(2024, 3, 5)},
      {"2024/3/5", day(2024, 3, 5)},
      {"2024.03.05", day(2024, 3, 5)},
      {"03/05/2024", day(2024, 3, 5)},  // month first
      {"2024-03-05T10:20:30", day(2024, 3, 5, 10, 20, 30)},
      {"2024-03-05 10:20", day(2024, 3, 5, 10, 20)},
      {"2024-03-05 10:20 PM", day(2024, 3, 5, 22, 20)},
      {"2024-03-05 12:05 AM", day(2024, 3, 5, 0, 5)},
      {"Mar 05, 2024", day(2024, 3, 5)},
      {"5 March 2024", day(2024, 3, 5)},
      {"march 5 2024", day(2024, 3, 5)},
  };
  test_support::TempFolder base;
  ConfFileHelper marker("notify.conf", base.Path());
  for (const Case& c : cases) {
    // One helper serves all cases, so each read must go back to the file and not reuse an earlier
    // result.
    Put(marker.Path(), c.content);
    DateTime read = marker.ReadConfTimeAsync(kNow);
    EXPECT_EQ(read, c.expected) << "'" << c.content << "' read as " << Show(read);
  }
  DateTime fraction = [&] {
    Put(marker.Path(), "2024-03-05 10:20:30.25");
    return marker.ReadConfTimeAsync(kNow);
  }();
  // The day helper stops at whole seconds, so the .25 is added to the clock value as 250 ms.
  EXPECT_EQ(fraction.clock, day(2024, 3, 5, 10, 20, 30).clock + std::chrono::milliseconds(250));
}

TEST(ConfFileHelperTest, UnreadableMarkerIsLoggedAndGivesTheDefault) {
  test_support::TempFolder base;
  ConfFileHelper marker("notify.conf", base.Path());
  // A folder in the file's place fails to read and write even for a user whom permission bits
  // would not stop.
  fs::create_directories(marker.Path());  // a folder where the file should be
  SysLogCapture log;
  // Failing to read counts as missing, not as damaged: the default comes back and no exception
  // escapes.
  EXPECT_EQ(marker.ReadConfTimeAsync(kNow), kYearAgo);
  EXPECT_FALSE(marker.WriteConfTimeAsync(kNow));
  std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(HasLineStartingWith(
      lines, "error ReadConfTimeAsync: cannot read '" + marker.Path().string() + "'"));
  EXPECT_TRUE(HasLineStartingWith(
      lines, "error WriteConfTimeAsync: cannot open '" + marker.Path().string() + "'"));
  // The underlying exception is logged too, at trace level, which the capture sees only because it
  // lowered the level.
  EXPECT_TRUE(HasLineStartingWith(lines, "trace std::system_error: "));
}

TEST(ConfFileHelperTest, ConfFolderThatCannotBeMadeIsLoggedAndGivesTheDefault) {
  test_support::TempFolder base;
  // A plain file holding the name conf keeps the folder from being created, so both calls fail
  // before reaching the marker.
  Put(base.Path() / "conf", "a file named like the folder");
  ConfFileHelper marker("notify.conf", base.Path());
  SysLogCapture log;
  EXPECT_EQ(marker.ReadConfTimeAsync(kNow), kYearAgo);
  EXPECT_FALSE(marker.WriteConfTimeAsync(kNow));
  std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(HasLineStartingWith(lines, "error ReadConfTimeAsync: "));
  EXPECT_TRUE(HasLineStartingWith(lines, "error WriteConfTimeAsync: "));
}

// Without a base folder the helper falls back to RuvUtilities::GetCurrentFolder(). Only the path
// is checked; the test neither reads nor writes a marker there.
TEST(ConfFileHelperTest, LivesInConfBesideTheExecutable) {
  ConfFileHelper marker("notify.conf");
  EXPECT_EQ(marker.FileName(), "notify.conf");
  EXPECT_EQ(marker.Path(), fs::path(RuvUtilities::GetCurrentFolder()) / "conf" / "notify.conf");
}

}  // namespace
}  // namespace host
