// The part pipeline of the multipart uploads: its memory stays within `parallel` part buffers
// however slow the senders are, every part arrives whole under its own number, and a part that
// fails ends the upload.
#include "storage/part_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace storage {
namespace {

// Parts of one size, so that a reused buffer never grows into a new one.
std::string PartBytes(int number) {
  return std::string(1000, static_cast<char>('a' + number % 26));
}

TEST(PartPipelineTest, HoldsNoMoreBuffersThanPartsInFlight) {
  constexpr int kParallel = 3, kParts = 12;
  std::mutex lock;
  std::set<const char*> buffers;
  std::map<int, std::string> received;
  // The first parts stay in flight until all of them are: the caller must not cut the next
  // part into a buffer of its own meanwhile.
  std::latch all_in_flight(kParallel);
  std::atomic<int> sends{0};
  PartPipeline pipeline(
      kParallel,
      [&](int number, const std::string& part, std::stop_token) {
        if (sends++ < kParallel)
          all_in_flight.arrive_and_wait();
        std::lock_guard held(lock);
        buffers.insert(part.data());
        received[number] = part;
        return "tag" + std::to_string(number);
      },
      std::stop_token());
  std::string part;
  for (int number = 1; number <= kParts; ++number) {
    // Cut in place, as the uploaders do: the buffer is the one HandOver left.
    const std::string bytes = PartBytes(number);
    part.append(bytes);
    {
      std::lock_guard held(lock);
      buffers.insert(part.data());
    }
    ASSERT_TRUE(pipeline.HandOver(number, part));
    EXPECT_TRUE(part.empty());
  }
  auto answers = pipeline.Finish();

  EXPECT_LE(buffers.size(), static_cast<size_t>(kParallel));
  ASSERT_EQ(answers.size(), static_cast<size_t>(kParts));
  for (int number = 1; number <= kParts; ++number) {
    EXPECT_EQ(answers[number - 1], std::make_pair(number, "tag" + std::to_string(number)));
    EXPECT_EQ(received[number], PartBytes(number)) << "part " << number;
  }
}

TEST(PartPipelineTest, FailedPartStopsTheHandOverAndIsRaised) {
  PartPipeline pipeline(
      2,
      [](int number, const std::string&, std::stop_token stop) -> std::string {
        if (number == 2)
          throw std::runtime_error("part 2 refused");
        if (number > 2) {
          // Held until the failure stops the upload: no buffer frees up before it.
          std::mutex lock;
          std::condition_variable_any never;
          std::unique_lock held(lock);
          never.wait(held, stop, [] { return false; });
        }
        return "";
      },
      std::stop_token());
  std::string part;
  bool accepted = true;
  for (int number = 1; number <= 100 && accepted; ++number) {
    part.assign(PartBytes(number));
    accepted = pipeline.HandOver(number, part);
  }
  EXPECT_FALSE(accepted);
  EXPECT_THROW(
      {
        try {
          pipeline.Finish();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "part 2 refused");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace storage
