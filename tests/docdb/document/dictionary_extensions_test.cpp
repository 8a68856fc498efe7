// File sizes of connection strings: a size the unit would push beyond Int64 fails instead of
// wrapping to an unrelated number.
#include "docdb/document/dictionary_extensions.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

TEST(FileSizeTest, SizesBeyondInt64FailAndTheLargestFit) {
  struct Case {
    const char* text;
    int64_t bytes;  // -1: OverflowException
  };
  const Case cases[] = {
      {"9999999999t", -1},
      {"8388608t", -1},
      {"8388607t", 8388607LL << 40},
      {"8589934592g", -1},
      {"8589934591 GB", 8589934591LL << 30},
      {"9007199254740992k", -1},
      {"9007199254740991kb", 9007199254740991LL << 10},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
  };
  for (const auto& c : cases) {
    if (c.bytes < 0) {
      EXPECT_THROW(DictionaryExtensions::ParseFileSize(c.text), OverflowException) << c.text;
    } else {
      EXPECT_EQ(DictionaryExtensions::ParseFileSize(c.text), c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace docdb
