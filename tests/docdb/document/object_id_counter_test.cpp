// The identifier counter wraps through the sign bit and past 2^32 - 1 without overflow, and each
// increment is the counter's low 24 bits.
#include "docdb/document/object_id_counter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace docdb {
namespace {

TEST(ObjectIdCounterTest, WrapsAndKeepsTheLow24Bits) {
  struct Case {
    uint32_t start;
    int32_t increments[3];
  };
  const Case cases[] = {
      {0, {1, 2, 3}},
      {0x00FFFFFEu, {0xFFFFFF, 0, 1}},
      {0x7FFFFFFEu, {0xFFFFFF, 0, 1}},  // through INT32_MAX
      {0xFFFFFFFEu, {0xFFFFFF, 0, 1}},  // through 2^32 - 1 to 0
      {0x12345678u, {0x345679, 0x34567A, 0x34567B}},
  };
  for (const auto& c : cases) {
    ObjectIdCounter counter(c.start);
    for (int32_t expected : c.increments)
      EXPECT_EQ(counter.Next(), expected) << std::hex << "from 0x" << c.start;
  }
}

}  // namespace
}  // namespace docdb
