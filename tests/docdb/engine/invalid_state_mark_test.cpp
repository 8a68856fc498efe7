// The invalid-state mark that the engine's close after an internal consistency error leaves on
// the data file, set through passing I/O errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/disk_service.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/io_errors.h"
#include "docdb/engine/memory_stream.h"

namespace docdb {
namespace {

// A memory stream whose next writes fail with a given I/O error code.
class FlakyStream : public Stream {
 public:
  void FailNextWrites(int count, int code) {
    code_ = code;
    failures_.store(count);
  }
  uint8_t ByteAt(size_t position) const { return inner_.Bytes().at(position); }

  int Read(uint8_t* buffer, int count) override { return inner_.Read(buffer, count); }
  void Write(const uint8_t* buffer, int count) override {
    if (failures_.load() > 0) {
      failures_.fetch_sub(1);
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
  std::atomic<int> failures_{0};
  int code_ = 0;
};

TEST(InvalidStateMarkTest, RetriesEveryIOErrorUntilThePauseGivesUp) {
  struct Case {
    const char* name;
    int failures;
    int code;
    bool marked;
    int pauses;
  };
  constexpr int kBudget = 5;
  const Case cases[] = {
      {"no error", 0, 0, true, 0},
      {"file held elsewhere", 2, kSharingViolation, true, 2},
      {"device errors", 3, EIO << kErrnoShift, true, 3},
      {"lasting error", 1000, ENOSPC << kErrnoShift, false, kBudget + 1},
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
    int pauses = 0;
    EXPECT_EQ(disk.MarkAsInvalidState([&] { return ++pauses <= kBudget; }), c.marked);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(data->ByteAt(header_page::kInvalidState), c.marked ? 1 : 0);
  }
}

}  // namespace
}  // namespace docdb
