// The log writer's queue over a power-cut log: a burst its caller waits for is written by
// whoever waits, a commit mark reaches the disk confirmed only after its pages, and a write
// that fails on the waiting thread fails the queue as one on the writer thread does.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/disk_writer_queue.h"
#include "docdb/engine/engine_constants.h"
#include "docdb/engine/stream_factory.h"
#include "power_cut_stream.h"

namespace docdb {
namespace {

using fixtures::Power;
using fixtures::PowerCutStream;

class DiskWriterQueueTest : public ::testing::Test {
 protected:
  // Log pages 0..count-1, each held once for the writer; the last is a commit mark.
  std::vector<PageBuffer*> Burst(int count) {
    std::vector<PageBuffer*> burst;
    for (int i = 0; i < count; ++i) {
      buffers_.push_back(std::make_unique<PageBuffer>());
      PageBuffer& buffer = *buffers_.back();
      buffer.Position = int64_t{static_cast<int64_t>(buffers_.size()) - 1} * kPageSize;
      buffer.Origin = FileOrigin::Log;
      buffer.ShareCounter.store(1);
      buffer.Write(static_cast<uint8_t>(i + 1), 0);
      buffer.Write(i + 1 == count, page_header::kIsConfirmed);
      burst.push_back(&buffer);
    }
    return burst;
  }
  uint8_t DurableByte(int64_t position) {
    std::mt19937 random(1);
    std::vector<uint8_t> durable = log_->PowerCut(random);
    return position < static_cast<int64_t>(durable.size()) ? durable[position] : 0;
  }

  std::shared_ptr<Power> power_ = std::make_shared<Power>();
  std::shared_ptr<PowerCutStream> log_ = std::make_shared<PowerCutStream>(power_);
  StreamPool pool_{std::make_shared<StreamFactory>(log_, std::nullopt), true};
  EngineState state_;
  std::vector<std::unique_ptr<PageBuffer>> buffers_;
};

TEST_F(DiskWriterQueueTest, EveryWayOfWaitingLeavesTheBurstDurable) {
  struct Case {
    bool awaited;
    bool wait_durable;  // else Wait(): an awaited burst whose caller never reached WaitDurable
  };
  for (Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.awaited) + std::to_string(c.wait_durable));
    DiskWriterQueue queue(pool_, state_);
    // The writer thread has started and gone idle.
    queue.WaitDurable(queue.EnqueuePages(Burst(1), false));
    std::vector<PageBuffer*> burst = Burst(3);
    uint64_t sequence = queue.EnqueuePages(burst, c.awaited);
    if (c.wait_durable) {
      queue.WaitDurable(sequence);
    } else {
      queue.Wait();
    }
    std::mt19937 random(2);
    EXPECT_EQ(log_->PowerCut(random), log_->Volatile()) << "writes still pending";
    EXPECT_EQ(DurableByte(burst.back()->Position + page_header::kIsConfirmed), 1);
    for (PageBuffer* buffer : burst)
      EXPECT_EQ(buffer->ShareCounter.load(), 0) << "the writer's share was kept";
  }
}

TEST_F(DiskWriterQueueTest, MarkIsOnTheDiskUnconfirmedUntilItsPagesAreSynced) {
  DiskWriterQueue queue(pool_, state_);
  std::vector<PageBuffer*> burst = Burst(3);
  // The power goes at the first sync: the three pages, the mark with its flag clear, are
  // pending then, and the confirmed rewrite never happens.
  power_->FailAtFlushAfterWrites(0);
  uint64_t sequence = queue.EnqueuePages(burst, true);
  EXPECT_THROW(queue.WaitDurable(sequence), IOException);
  EXPECT_EQ(log_->Volatile().at(burst.back()->Position + page_header::kIsConfirmed), 0);
}

TEST_F(DiskWriterQueueTest, WriteFailingOnTheWaitingThreadFailsTheQueue) {
  DiskWriterQueue queue(pool_, state_);
  power_->FailAfterWrites(1);
  std::vector<PageBuffer*> burst = Burst(3);
  uint64_t sequence = queue.EnqueuePages(burst, true);
  EXPECT_THROW(queue.WaitDurable(sequence), IOException);
  EXPECT_NE(state_.FatalError(), nullptr) << "the engine was not told";
  for (PageBuffer* buffer : burst)
    EXPECT_EQ(buffer->ShareCounter.load(), 0);
  std::vector<PageBuffer*> later = Burst(1);
  EXPECT_THROW(queue.EnqueuePages(later, true), IOException);
  EXPECT_EQ(later.front()->ShareCounter.load(), 0);
  queue.Wait();  // returns at once: the queue failed
}

}  // namespace
}  // namespace docdb
