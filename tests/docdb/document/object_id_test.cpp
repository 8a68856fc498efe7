// ObjectId: hex form, byte order, comparison and the generator.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "docdb/document/object_id.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// The 24 digits split into a timestamp 507f1f77, machine bcf86c, pid d799 and increment 439011,
// each with its high byte first.
TEST(ObjectIdTest, HexFormRoundTripsInEitherCase) {
  ObjectId id = ObjectId::FromHex("507f1f77bcf86cd799439011");
  EXPECT_EQ(id.ToString(), "507f1f77bcf86cd799439011");
  EXPECT_EQ(ObjectId::FromHex("507F1F77BCF86CD799439011"), id);
  EXPECT_EQ(id.Timestamp(), 0x507f1f77);
  EXPECT_EQ(id.Machine(), 0xbcf86c);
  // 0xd799 is above 32767, so as a signed 16-bit number the pid is negative, and the cast makes
  // the expected value wrap alike.
  EXPECT_EQ(id.Pid(), static_cast<int16_t>(0xd799));
  EXPECT_EQ(id.Increment(), 0x439011);
  uint8_t bytes[14] = {};
  // With offset 2 the twelve bytes fill positions 2 to 13, exactly to the end of the array.
  id.ToByteArray(bytes, sizeof(bytes), 2);
  EXPECT_EQ(ObjectId(bytes, sizeof(bytes), 2), id);
  EXPECT_EQ(bytes[2], 0x50);
  EXPECT_EQ(bytes[13], 0x11);
  EXPECT_EQ(id.GetHashCode(), ObjectId::FromHex("507f1f77bcf86cd799439011").GetHashCode());
}

TEST(ObjectIdTest, BadTextsFail) {
  try {
    ObjectId::FromHex("507f1f77bcf86cd79943901");
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(
        e.what(),
        "ObjectId strings should be 24 hex characters, got 23 : \"507f1f77bcf86cd79943901\"");
  }
  EXPECT_THROW(ObjectId::FromHex(""), ArgumentNullException);
  EXPECT_THROW(ObjectId::FromHex("507f1f77bcf86cd79943901g"), FormatException);
  uint8_t short_array[11] = {};
  EXPECT_THROW(ObjectId(short_array, sizeof(short_array)), IndexOutOfRangeException);
  EXPECT_THROW(ObjectId(nullptr, 12), ArgumentNullException);
}

// Timestamp and pid compare as signed numbers: 0x80000000 is negative and sorts before 0x7fffffff,
// although its bytes are higher. The second pair does the same with pids 8000 and 7f00.
TEST(ObjectIdTest, NegativeTimestampsCompareFirst) {
  ObjectId high = ObjectId::FromHex("800000000000000000000000");
  ObjectId low = ObjectId::FromHex("7fffffff0000000000000000");
  EXPECT_LT(high.Timestamp(), 0);
  EXPECT_EQ(high.CompareTo(low), -1);
  EXPECT_EQ(ObjectId::FromHex("000000000000008000000000")
                .CompareTo(ObjectId::FromHex("000000000000007f00000000")),
            -1);
}

TEST(ObjectIdTest, GeneratorCountsUpAndIsUniqueAcrossThreads) {
  ObjectId a = ObjectId::NewObjectId();
  ObjectId b = ObjectId::NewObjectId();
  // The mask keeps the difference at 1 when the 24-bit counter wraps from 0xFFFFFF to 0 between
  // the two calls.
  EXPECT_EQ((b.Increment() - a.Increment()) & 0xFFFFFF, 1);
  EXPECT_EQ(a.Machine(), b.Machine());
  EXPECT_GE(a.Pid(), 0);
  EXPECT_LT(a.Pid(), 5000);
  int64_t now =
      (DateTime::UtcNow().Ticks() - DateTime::kUnixEpochTicks) / DateTime::kTicksPerSecond;
  EXPECT_LE(std::abs(now - a.Timestamp()), 5);
  EXPECT_EQ(a.CreationTime().Kind(), DateTimeKind::Utc);

  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread appends to its own list and no lock is needed.
  std::vector<std::vector<int32_t>> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 2000; ++i)
        seen[t].push_back(ObjectId::NewObjectId().Increment());
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::set<int32_t> all;
  for (const auto& list : seen)
    all.insert(list.begin(), list.end());
  // 4 threads times 2000 identifiers; the 24-bit range is far larger, so a wrap cannot cause a
  // repeat.
  EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace docdb
