// The 96-bit decimal: text forms, conversions from doubles and rounding of results.
#include <gtest/gtest.h>

#include <cmath>

#include "docdb/document/decimal.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// Checks a decimal made of a 96-bit whole number, a sign and a scale of 0 to 28 fraction digits.
// The scale shows in the text but not in the order: 1.50 prints with its zero, while 1.0 compares
// equal to 1. Digits that do not fit are rounded half to even, and a whole part beyond 96 bits
// overflows. Many checks go through Parse and ToString, so a change to either can fail the
// arithmetic tests as well.
TEST(DecimalTest, ParseAndPrintKeepTheScale) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Digits past the 28th are rounded: a tail of 15 is 1.5 units and goes up to 2, and a tail of 25
  // is 2.5 units and goes down to 2. Group commas are dropped, and the sign may come last.
  const Case cases[] = {
      {"1.50", "1.50"},
      {"  -12.5 ", "-12.5"},
      {"+7", "7"},
      {"0.000", "0.000"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1,234.5", "1234.5"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},  // half to even
      {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
      {"1.2345678901234567890123456789", "1.2345678901234567890123456789"},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {"-0", "0"},
      {"5-", "-5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::Parse(c.text).ToString(), c.printed) << c.text;
  }
  for (const char* bad : {"", "abc", "1.2.3", "1e5", "--1", ",1", "1 2"}) {
    EXPECT_THROW(Decimal::Parse(bad), FormatException) << bad;
  }
  // This is 2^96, one more than the largest value in the table above.
  EXPECT_THROW(Decimal::Parse("79228162514264337593543950336"), OverflowException);
}

TEST(DecimalTest, FromDoubleRoundsTo15SignificantDigits) {
  struct Case {
    double value;
    const char* printed;
  };
  // Nine whole digits of 123456789.123456789 leave six for the fraction, hence .123457. 1e-30 is
  // too small for 28 fraction digits and becomes 0 without an error.
  const Case cases[] = {
      {1.0, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {100.0, "100"},
      {1e20, "100000000000000000000"},
      {-2.5e-5, "-0.000025"},
      {123456789.123456789, "123456789.123457"},
      {1e-28, "0.0000000000000000000000000001"},
      {1e-30, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Decimal::FromDouble(c.value).ToString(), c.printed) << c.value;
  EXPECT_THROW(Decimal::FromDouble(NAN), OverflowException);
  EXPECT_THROW(Decimal::FromDouble(INFINITY), OverflowException);
  // 8e28 is finite but above the 96-bit limit of about 7.9e28.
  EXPECT_THROW(Decimal::FromDouble(8e28), OverflowException);
}

TEST(DecimalTest, ArithmeticRoundsHalfToEvenAndOverflows) {
  EXPECT_EQ((Decimal::Parse("1.10") + Decimal::Parse("2.205")).ToString(), "3.305");
  // A difference takes the larger scale of its operands, so zero prints here as 0.00.
  EXPECT_EQ((Decimal::Parse("1") - Decimal::Parse("1.00")).ToString(), "0.00");
  EXPECT_EQ((Decimal::Parse("1.5") * Decimal::Parse("1.5")).ToString(), "2.25");
  EXPECT_EQ((Decimal(1) / Decimal(3)).ToString(), "0.3333333333333333333333333333");
  EXPECT_EQ((Decimal(2) / Decimal(3)).ToString(), "0.6666666666666666666666666667");
  EXPECT_EQ((Decimal(1) / Decimal(2)).ToString(), "0.5");
  // The dividend's scale of 2 is kept, where 1 / 2 above gives 0.5.
  EXPECT_EQ((Decimal::Parse("1.00") / Decimal(2)).ToString(), "0.50");
  EXPECT_EQ((Decimal(10) / Decimal::Parse("0.001")).ToString(), "10000");
  // 28 threes after the point make 29 digits in all, which still fit because 3.3e28 is below 2^96.
  EXPECT_EQ((Decimal(1) / Decimal::Parse("0.3")).ToString(), "3.3333333333333333333333333333");
  // The exact product is 1e-32. It is rounded at 28 fraction digits to zero, and the zero keeps
  // that scale.
  EXPECT_EQ(
      (Decimal::Parse("0.0000000000000001") * Decimal::Parse("0.0000000000000001")).ToString(),
      "0.0000000000000000000000000000");
  // Sums beyond 96 bits give up fraction digits before they overflow.
  EXPECT_EQ((Decimal::Parse("79228162514264337593543950334") + Decimal::Parse("0.5")).ToString(),
            "79228162514264337593543950334");
  // MaxValue has no fraction digits to give up, so one more overflows.
  EXPECT_THROW(Decimal::MaxValue() + Decimal(1), OverflowException);
  EXPECT_THROW(Decimal::MaxValue() * Decimal(2), OverflowException);
  EXPECT_THROW(Decimal(1) / Decimal(0), DivideByZeroException);
}

TEST(DecimalTest, CompareIsNumericAndExactAgainstDoubles) {
  EXPECT_EQ(Decimal::Compare(Decimal::Parse("1.0"), Decimal(1)), 0);
  EXPECT_EQ(Decimal::Compare(Decimal::Parse("-0.00"), Decimal(0)), 0);
  EXPECT_LT(Decimal::Compare(Decimal::Parse("-2"), Decimal(1)), 0);
  // CompareExact weighs the double's full binary value. Going through FromDouble would round 0.1
  // to 15 digits and make the next pair equal.
  EXPECT_EQ(Decimal::CompareExact(Decimal::Parse("0.5"), 0.5), 0);
  EXPECT_EQ(Decimal::CompareExact(Decimal::Parse("0.1"), 0.1), -1);  // 0.1 is slightly above 1/10
  EXPECT_EQ(Decimal::CompareExact(Decimal::Parse("-0.1"), -0.1), 1);
  EXPECT_EQ(Decimal::CompareExact(Decimal(0), -0.0), 0);
  // The literal reads as the double 2^96, one above MaxValue.
  EXPECT_EQ(Decimal::CompareExact(Decimal::MaxValue(), 7.922816251426434e28), -1);
}

TEST(DecimalTest, BitsRoundTripAndRefuseInvalidFlags) {
  Decimal d = Decimal::Parse("1.5");
  auto bits = d.GetBits();
  // 1.5 is stored as 15 with a scale of 1, and the scale sits in bits 16 to 23 of the fourth word.
  EXPECT_EQ(bits[0], 15);
  EXPECT_EQ(bits[3], 0x00010000);
  EXPECT_EQ(Decimal::FromBits(bits).ToString(), "1.5");
  EXPECT_EQ(Decimal::FromBits((-d).GetBits()).ToString(), "-1.5");
  try {
    Decimal::FromBits({1, 0, 0, 0x001D0000});  // scale 29
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(),
                 "Decimal constructor requires an array or span of four valid decimal bytes.");
  }
  // A bit in the fourth word outside the sign and the scale is refused as well.
  EXPECT_THROW(Decimal::FromBits({1, 0, 0, 1}), ArgumentException);
}

TEST(DecimalTest, IntegerConversions) {
  // Truncation goes toward zero, so -2.9 gives -2 and not -3. Rounding sends a tie to the even
  // neighbour: 2.5 to 2, 3.5 to 4.
  EXPECT_EQ(Decimal::Parse("-2.9").ToInt64Truncated(), -2);
  EXPECT_EQ(Decimal::Parse("2.5").ToInt64Rounded(), 2);
  EXPECT_EQ(Decimal::Parse("3.5").ToInt64Rounded(), 4);
  // The magnitude 2^63 fits only with a minus sign. A range check on the magnitude alone would
  // refuse this value or let the positive one below through.
  EXPECT_EQ(Decimal(int64_t{INT64_MIN}).ToInt64Truncated(), INT64_MIN);
  EXPECT_THROW(Decimal::Parse("9223372036854775808").ToInt64Truncated(), OverflowException);
  EXPECT_THROW(Decimal::Parse("2147483648").ToInt32Rounded(), OverflowException);
  EXPECT_DOUBLE_EQ(Decimal::Parse("0.1").ToDouble(), 0.1);
}

}  // namespace
}  // namespace docdb
