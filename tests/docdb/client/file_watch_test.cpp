// The watch that tells a kept engine whether its files were changed behind it: every kind of
// change another opener can make must be seen, even one that keeps the size, and reading or
// doing nothing must not count.
#include "docdb/client/file_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

namespace fs = std::filesystem;

// `mode` decides what happens to existing content: trunc replaces it, app adds to its end. Even
// with no bytes to write, opening creates a missing file, which the LogCreated case depends on.
void WriteBytes(const fs::path& path, const std::string& bytes, std::ios::openmode mode) {
  std::ofstream out(path, std::ios::binary | mode);
  out << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Overwrite(const fs::path& path, char byte) {
  // Opening for both reading and writing keeps the content; for writing alone it would empty the
  // file. The file must already exist.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  // Offset 100 lies inside the 8192 bytes written at the start, so the size stays the same. With
  // 'd' in the data file or 'l' in the log the content does too, and the watch has to notice the
  // write by other means.
  out.seekp(100);
  out.put(byte);
}

// One change made behind the watch. `seen` says whether the watch must report it, and
// `data_file_kept` whether Remember can accept the state it leaves.
struct WatchCase {
  const char* name;
  bool log_at_start;
  std::function<void(const fs::path& data, const fs::path& log)> change;
  bool seen;
  bool data_file_kept = true;  // the path still names the file first watched
};

class FileWatchTest : public ::testing::TestWithParam<WatchCase> {
 protected:
  fs::path Data() const { return temp_.Path() / "a.db9"; }
  fs::path Log() const { return temp_.Path() / "a-log.db9"; }
  test_support::TempFolder temp_;
};

TEST_P(FileWatchTest, SeesEveryChangeOfEitherFile) {
  const WatchCase& c = GetParam();
  // The data file has to exist before the watch is made, whereas the log may be missing.
  WriteBytes(Data(), std::string(8192, 'd'), std::ios::trunc);
  if (c.log_at_start)
    WriteBytes(Log(), std::string(8192, 'l'), std::ios::trunc);
  FileWatch watch(Data().string(), Log().string());
  EXPECT_EQ(watch.LogExisted(), c.log_at_start);
  // A baseline: a watch that reported a change from the start would pass the cases that expect
  // one.
  EXPECT_TRUE(watch.Unchanged());
  c.change(Data(), Log());
  EXPECT_EQ(!watch.Unchanged(), c.seen);
  // Remembering takes the new state, but never another data file than the one first watched.
  watch.Remember();
  // After a change to the log, even its deletion, the new state becomes the accepted one. After
  // the data file was replaced or deleted, the watch keeps reporting a change.
  EXPECT_EQ(watch.Unchanged(), c.data_file_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileWatchTest,
    ::testing::Values(
        WatchCase{"Nothing", true, [](const fs::path&, const fs::path&) {}, false},
        WatchCase{"BothRead", true,
                  [](const fs::path& data, const fs::path& log) {
                    // The bytes are dropped, since only the act of reading matters here.
                    ReadBytes(data);
                    ReadBytes(log);
                  },
                  false},
        WatchCase{"DataByteOverwritten", false,
                  [](const fs::path& data, const fs::path&) { Overwrite(data, 'x'); }, true},
        WatchCase{"DataRewrittenWithItsOwnBytes", false,
                  [](const fs::path& data, const fs::path&) { Overwrite(data, 'd'); }, true},
        WatchCase{"DataGrown", false,
                  [](const fs::path& data, const fs::path&) {
                    // The file grows from 8192 to 16384 bytes and remains the same file, so
                    // Remember accepts it.
                    WriteBytes(data, std::string(8192, 'e'), std::ios::app);
                  },
                  true},
        WatchCase{"DataReplacedByRename", false,
                  [](const fs::path& data, const fs::path&) {
                    fs::path other = data.parent_path() / "b.db9";
                    // Same size and same bytes as the watched file, so only its identity as
                    // another file sets it apart. It lies in the same folder, which keeps the
                    // rename within one file system.
                    WriteBytes(other, std::string(8192, 'd'), std::ios::trunc);
                    fs::rename(other, data);
                  },
                  true, false},
        WatchCase{"DataDeleted", false,
                  [](const fs::path& data, const fs::path&) { fs::remove(data); }, true, false},
        WatchCase{"LogCreated", false,
                  [](const fs::path&, const fs::path& log) {
                    // An empty log still counts: its appearance is the change, not its length.
                    WriteBytes(log, std::string(), std::ios::trunc);
                  },
                  true},
        WatchCase{"LogByteOverwritten", true,
                  [](const fs::path&, const fs::path& log) { Overwrite(log, 'l'); }, true},
        WatchCase{"LogTruncated", true,
                  [](const fs::path&, const fs::path& log) { fs::resize_file(log, 0); }, true},
        WatchCase{"LogDeleted", true, [](const fs::path&, const fs::path& log) { fs::remove(log); },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileWatchOpenTest, NeedsTheDataFile) {
  test_support::TempFolder temp;
  // The folder is new and holds neither file. The cases above start without a log and do not
  // throw, so it is the missing data file that is refused.
  EXPECT_THROW(
      FileWatch((temp.Path() / "none.db9").string(), (temp.Path() / "none-log.db9").string()),
      IOException);
}

}  // namespace
}  // namespace docdb
