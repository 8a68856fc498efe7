/*
 * Registers two embedded resources at namespace scope and checks StockResource against them: path
 * conversion, existence, raw bytes, text and the error for an absent name. Registration happens
 * during static initialization, before a test in this file runs, so the tests share the entries
 * and set nothing up themselves.
 */
#include "web/pages/stock_resource.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/embedded_resources.h"

namespace web {
namespace {

using namespace std::literals;

// The registry keeps views: the contents must be literals.
constexpr std::string_view kStockResourceTestBytes =
    "\xEF\xBB\xBF"
    "a\0b"sv;
// The sv suffix gives the view its full six bytes, three of mark and three of content; built from
// a plain char pointer it would end at the NUL after 'a'.
const host::EmbeddedResourceRegistration stock_resource_test_binary(
    "RarOzurid.Resources.StockResourceTest.data.bin", kStockResourceTestBytes);
const host::EmbeddedResourceRegistration stock_resource_test_empty(
    "RarOzurid.Resources.StockResourceTest.empty.txt", "");

TEST(StockResourceTest, ConvertPathPrefixesTheNameAndTurnsSlashesIntoDots) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/Static/images/noheader_16dp.png", "RarOzurid.Resources.Static.images.noheader_16dp.png"},
      {"comm_header.html", "RarOzurid.Resources.comm_header.html"},
      {"/ConfigFiles/appsettings.json", "RarOzurid.Resources.ConfigFiles.appsettings.json"},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StockResource::ConvertPath(c.path), c.name) << c.path;
}

TEST(StockResourceTest, ExistsMatchesTheStoredNameExactly) {
  EXPECT_TRUE(StockResource::Exists("/StockResourceTest/data.bin"));
  EXPECT_TRUE(StockResource::Exists("StockResourceTest/empty.txt"));
  // Case and extension both count: the lower-cased path and the one without .bin below are absent.
  EXPECT_FALSE(StockResource::Exists("/stockresourcetest/data.bin"));
  EXPECT_FALSE(StockResource::Exists("/StockResourceTest/data"));
  EXPECT_FALSE(StockResource::Exists(""));
}

TEST(StockResourceTest, BytesAreReturnedWholeAndTextLosesOnlyTheByteOrderMark) {
  EXPECT_EQ(StockResource::GetBytes("/StockResourceTest/data.bin"),
            "\xEF\xBB\xBF"
            "a\0b"s);
  EXPECT_EQ(StockResource::GetText("/StockResourceTest/data.bin"), "a\0b"s);
  EXPECT_EQ(StockResource::GetBytes("/StockResourceTest/empty.txt"), "");
  EXPECT_EQ(StockResource::GetText("/StockResourceTest/empty.txt"), "");
}

TEST(StockResourceTest, AMissingResourceFailsNamingIt) {
  for (auto read : {&StockResource::GetBytes, &StockResource::GetText}) {
    try {
      read("/StockResourceTest/absent.html");
      // ADD_FAILURE records the failure without throwing, so the catch does not swallow it and the
      // loop still goes on to the second reader.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("RarOzurid.Resources.StockResourceTest.absent.html"),
                std::string::npos)
          << error.what();
    }
  }
  EXPECT_THROW(StockResource::GetBytes(""), std::runtime_error);
}

}  // namespace
}  // namespace web
