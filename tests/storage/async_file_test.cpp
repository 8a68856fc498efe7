// Path checks and the copy, delete and text helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "storage/async_file.h"
#include "storage/platform_errors.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

using fixtures::ReadFile;

TEST(AsyncFile, RefusesUnusablePathsBeforeTouchingTheDisk) {
  test_support::TempFolder folder;
  std::string with_nul = (folder.Path() / "a").string() + std::string("\0b", 2);
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(""), std::optional<std::string>("   "),
        std::optional<std::string>(with_nul)}) {
    try {
      AsyncFile::DeleteAsync(path);
      FAIL() << "accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.ParamName(), "path");
      EXPECT_TRUE(std::string(e.what()).starts_with("path is a zero-length string"));
    }
    EXPECT_THROW(AsyncFile::WriteAllTextAsync(path, "x", TextEncoding::Utf8NoBom), ArgumentError);
    EXPECT_THROW(AsyncFile::CopyAsync(path, (folder.Path() / "c").string(), true), ArgumentError);
  }
  try {
    AsyncFile::DeleteAsync(std::nullopt);
    FAIL() << "accepted";
  } catch (const ArgumentNullError& e) {
    EXPECT_STREQ(e.what(), "path is null.");
  }
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST(AsyncFile, DeleteOfAMissingFileIsQuiet) {
  test_support::TempFolder folder;
  EXPECT_NO_THROW(AsyncFile::DeleteAsync((folder.Path() / "missing").string()));
}

TEST(AsyncFile, DeleteDoesNotTruncateTheTargetOfALink) {
  test_support::TempFolder folder;
  std::ofstream(folder.Path() / "target") << "keep me";
  fs::create_symlink(folder.Path() / "target", folder.Path() / "link");
  AsyncFile::DeleteAsync((folder.Path() / "link").string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Path() / "link")));
  EXPECT_EQ(ReadFile(folder.Path() / "target"), "keep me");
}

TEST(AsyncFile, CopyHonoursTheOverwriteFlag) {
  test_support::TempFolder folder;
  auto source = folder.Path() / "s", destination = folder.Path() / "d";
  std::ofstream(source) << "new";
  std::ofstream(destination) << "older and longer";
  EXPECT_ANY_THROW(AsyncFile::CopyAsync(source.string(), destination.string(), false));
  EXPECT_EQ(ReadFile(destination), "older and longer");
  AsyncFile::CopyAsync(source.string(), destination.string(), true);
  EXPECT_EQ(ReadFile(destination), "new");
}

TEST(AsyncFile, WriteAllTextChecksItsArgumentsFirstAndWritesTheMark) {
  test_support::TempFolder folder;
  auto path = (folder.Path() / "t.json").string();
  EXPECT_THROW(AsyncFile::WriteAllTextAsync(path, std::nullopt, TextEncoding::Utf8),
               ArgumentNullError);
  EXPECT_THROW(AsyncFile::WriteAllTextAsync(path, "x", std::nullopt), ArgumentNullError);
  EXPECT_FALSE(fs::exists(path));
  AsyncFile::WriteAllTextAsync(path, "{}", TextEncoding::Utf8);
  EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF{}");
  AsyncFile::WriteAllTextAsync(path, "[]", TextEncoding::Utf8NoBom);
  EXPECT_EQ(ReadFile(path), "[]");
}

}  // namespace
}  // namespace storage
