// Exact decimals come from an administrator's file: whatever digits it holds, parsing and
// comparing stay exact or refuse the text, and never overflow.
#include "host/exact_decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// Trailing zeros are kept, and an exponent is worked into the digits: 1.25e2 becomes 125.
TEST(ExactDecimalTest, ParsesOrRefusesEveryText) {
  struct Case {
    std::string text;
    const char* written;  // nullptr: refused
  };
  // 41 decimals. The rows accept 30 and refuse 31 (1e-31), so a text too fine to hold is refused,
  // not rounded.
  const std::string tiny = "0." + std::string(40, '0') + "1";
  for (const Case& c : {
           Case{"12.5", "12.5"},
           Case{" -3 ", "-3"},
           Case{"12.340", "12.340"},
           Case{"1.25e2", "125"},
           Case{"125e-2", "1.25"},
           Case{"0.000000000000000000000000000001", "0.000000000000000000000000000001"},
           Case{tiny, nullptr},
           Case{"1e-31", nullptr},
           Case{"1e31", nullptr},
           Case{"abc", nullptr},
           Case{"", nullptr},
           Case{"1.2.3", nullptr},
       }) {
    auto value = ExactDecimal::Parse(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(value) << c.text;
    } else {
      ASSERT_TRUE(value) << c.text;
      EXPECT_EQ(value->ToString(), c.written) << c.text;
    }
  }
}

TEST(ExactDecimalTest, ComparesByValueAtAnyScale) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a - b
  };
  // Bringing 30 nines and a value with 30 decimals to one scale takes 60 digits, more than a
  // 128-bit integer holds, so these rows fail if the comparison overflows.
  for (const Case& c : {
           Case{"12.340", "12.34", 0},
           Case{"0.009", "0.01", -1},
           Case{"-1", "0.5", -1},
           Case{"999999999999999999999999999999", "0.000000000000000000000000000001", 1},
           Case{"-999999999999999999999999999999", "-0.000000000000000000000000000001", -1},
           Case{"0.999999999999999999999999999999", "1", -1},
       }) {
    ExactDecimal a = *ExactDecimal::Parse(c.a), b = *ExactDecimal::Parse(c.b);
    // Checks all three operators, so exactly one of them may hold for each pair.
    EXPECT_EQ(a == b, c.order == 0) << c.a << " " << c.b;
    EXPECT_EQ(a < b, c.order < 0) << c.a << " " << c.b;
    EXPECT_EQ(a > b, c.order > 0) << c.a << " " << c.b;
  }
  // The limit concerns digits after the point only: 30 decimals exceed 2, while 30 whole digits
  // pass even with 0.
  EXPECT_FALSE(ExactDecimal::Parse("0.000000000000000000000000000001")->HasAtMostDecimals(2));
  EXPECT_TRUE(ExactDecimal::Parse("999999999999999999999999999999")->HasAtMostDecimals(0));
}

}  // namespace
}  // namespace host
