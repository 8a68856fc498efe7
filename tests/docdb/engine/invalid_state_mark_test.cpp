// The invalid-state mark that the engine's close after an internal consistency error leaves on
// the data file: it waits out another opener's hold and lets any other I/O error through.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/disk_service.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/io_errors.h"
#include "docdb/engine/memory_stream.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

// A memory stream whose next writes fail with a given I/O error code.
class FlakyStream : public Stream {
 public:
  void FailNextWrites(int count, int code) {
    code_ = code;
    failures_ = count;
  }
  uint8_t ByteAt(size_t position) const { return inner_.Bytes().at(position); }

  int Read(uint8_t* buffer, int count) override { return inner_.Read(buffer, count); }
  void Write(const uint8_t* buffer, int count) override {
    if (failures_ > 0) {
      --failures_;
      throw IOException("Cannot write file ':stream:'", code_);
    }
    inner_.Write(buffer, count);
  }
  int64_t Position() const override { return inner_.Position(); }
  void SetPosition(int64_t position) override { inner_.SetPosition(position); }
  int64_t Length() override { return inner_.Length(); }
  void SetLength(int64_t length) override { inner_.SetLength(length); }
  void Flush() override {}
  bool CanRead() const override { return true; }
  bool CanWrite() const override { return true; }

 private:
  MemoryStream inner_;
  int failures_ = 0;
  int code_ = 0;
};

TEST(InvalidStateMarkTest, WaitsOutOnlyAnotherOpenersHold) {
  struct Case {
    const char* name;
    int failures;
    int code;
    bool thrown;
    bool marked;
    int waits;
  };
  constexpr int kBudget = 5;
  const Case cases[] = {
      {"no error", 0, 0, false, true, 0},
      {"file held elsewhere", 2, kSharingViolation, false, true, 2},
      {"lock violation", 1, 33, false, true, 1},
      {"held past the budget", 1000, kSharingViolation, false, false, kBudget + 1},
      {"device error", 3, EIO << kErrnoShift, true, false, 0},
      {"disk full", 1000, ENOSPC << kErrnoShift, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = std::make_shared<FlakyStream>();
    EngineSettings settings;
    settings.DataStream = data;
    settings.LogStream = std::make_shared<MemoryStream>();
    EngineState state;
    DiskService disk(settings, state, {12, 50, 100, 500, 1000});
    disk.Dispose();
    ASSERT_EQ(data->ByteAt(header_page::kInvalidState), 0);

    data->FailNextWrites(c.failures, c.code);
    int waits = 0;
    auto wait_again = [&] { return ++waits <= kBudget; };
    if (c.thrown) {
      try {
        disk.MarkAsInvalidState(wait_again);
        ADD_FAILURE() << "no IOException";
      } catch (const IOException& e) {
        EXPECT_EQ(e.ErrorCode(), c.code);
      }
    } else {
      EXPECT_EQ(disk.MarkAsInvalidState(wait_again), c.marked);
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(data->ByteAt(header_page::kInvalidState), c.marked ? 1 : 0);
  }
}

// Without a wait of its own the mark waits up to 60 s, but only for a held file: a folder that
// is gone fails at once.
TEST(InvalidStateMarkTest, VanishedFolderFailsAtOnce) {
  test_support::TempFolder root;
  std::filesystem::path folder = root.Path() / "gone";
  std::filesystem::create_directory(folder);
  EngineSettings settings;
  settings.Filename = (folder / "data.db9").string();
  EngineState state;
  DiskService disk(settings, state, {12, 50, 100, 500, 1000});
  disk.Dispose();
  std::filesystem::remove_all(folder);
  EXPECT_THROW(disk.MarkAsInvalidState(), IOException);
}

}  // namespace
}  // namespace docdb
