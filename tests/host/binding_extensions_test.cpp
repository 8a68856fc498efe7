// The value conversions of the settings binder: what an administrator may write in the file,
// and what fails the load with the conversion message.
#include "host/binding_extensions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace host {
namespace {

// Runs one parser under the fixed key "Setting:Port" and turns a ConfigurationException into an
// empty optional, so the tables below can state a refusal as std::nullopt. Each refusal also has
// its message checked, up to the quote that opens the type name; the name itself is not compared.
// T appears only in the return type, so callers must spell it out.
template <typename T, typename Parse>
std::optional<T> Converted(Parse parse, const std::string& text) {
  try {
    return parse(text, "Setting:Port");
  } catch (const ConfigurationException& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to convert configuration value '" + text +
                                                  "' at 'Setting:Port' to type '"))
        << e.what();
    return std::nullopt;
  }
}

TEST(BindingExtensionsTest, Integers) {
  // The same text goes through both parsers, so each width has its own expectation: 2147483648 is
  // one past the largest int32_t, so as_int is empty while as_long holds the number.
  struct Case {
    std::string text;
    std::optional<int64_t> as_int;
    std::optional<int64_t> as_long;
  };
  for (const Case& c : {
           Case{"2000", 2000, 2000},
           Case{" 42 ", 42, 42},
           Case{"+7", 7, 7},
           Case{"-0", 0, 0},
           Case{"-2147483648", -2147483648LL, -2147483648LL},
           Case{"2147483648", std::nullopt, 2147483648LL},
           Case{"9223372036854775808", std::nullopt, std::nullopt},
           Case{"+-5", std::nullopt, std::nullopt},
           Case{"-+5", std::nullopt, std::nullopt},
           Case{"--5", std::nullopt, std::nullopt},
           Case{"+", std::nullopt, std::nullopt},
           Case{"1 000", std::nullopt, std::nullopt},
           Case{"1,000", std::nullopt, std::nullopt},
           Case{"0x10", std::nullopt, std::nullopt},
           Case{"1.0", std::nullopt, std::nullopt},
           Case{"abc", std::nullopt, std::nullopt},
       }) {
    // Widened to int64_t to compare with the table; a refusal stays empty instead of becoming a
    // number.
    auto as_int = Converted<int32_t>(BindingExtensions::ParseInt, c.text);
    EXPECT_EQ(as_int ? std::optional<int64_t>(*as_int) : std::nullopt, c.as_int) << c.text;
    EXPECT_EQ(Converted<int64_t>(BindingExtensions::ParseLong, c.text), c.as_long) << c.text;
  }
}

TEST(BindingExtensionsTest, StorageMethods) {
  // Names match in either case and with outer blanks, but "Amazon S3" fails on its inner blank.
  // Numbers are accepted too, with a single sign at most.
  struct Case {
    std::string text;
    std::optional<int32_t> method;
  };
  for (const Case& c : {
           Case{"amazons3", 20},
           Case{"SharedFolder", 10},
           Case{" GOOGLECLOUD ", 40},
           Case{"20", 20},
           Case{"+30", 30},
           Case{" 25 ", 25},
           Case{"-1", -1},
           Case{"+-5", std::nullopt},
           Case{"Tape", std::nullopt},
           Case{"Amazon S3", std::nullopt},
       }) {
    auto method = Converted<StorageMethod>(BindingExtensions::ParseEnum, c.text);
    EXPECT_EQ(method ? std::optional<int32_t>(static_cast<int32_t>(*method)) : std::nullopt,
              c.method)
        << c.text;
  }
}

TEST(BindingExtensionsTest, FlagsAndDecimals) {
  // Comparing with true or false, not testing the optional, keeps a refusal apart from a parsed
  // false: an empty optional equals neither.
  for (const char* yes : {"true", "True", " TRUE "})
    EXPECT_EQ(Converted<bool>(BindingExtensions::ParseBool, yes), true) << yes;
  for (const char* no : {"false", "FALSE"})
    EXPECT_EQ(Converted<bool>(BindingExtensions::ParseBool, no), false) << no;
  for (const char* bad : {"1", "yes", "t"})
    EXPECT_FALSE(Converted<bool>(BindingExtensions::ParseBool, bad)) << bad;
  // Only acceptance is checked here, not the resulting value.
  for (const char* text : {"12.5", " -3 ", "1.25e2", "+0.01"})
    EXPECT_TRUE(Converted<ExactDecimal>(BindingExtensions::ParseDecimal, text)) << text;
  for (const char* bad : {"12,5", "1e", "--1", "five"})
    EXPECT_FALSE(Converted<ExactDecimal>(BindingExtensions::ParseDecimal, bad)) << bad;
}

}  // namespace
}  // namespace host
