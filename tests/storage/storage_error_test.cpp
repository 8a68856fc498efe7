// The error table, the error type and the downloaded-file writer that every provider uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "storage/provider_commons.h"
#include "storage/storage_error.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace {

namespace fs = std::filesystem;

using fixtures::ReadFile;

TEST(StorageErrorTable, CodesTheTableLacksGiveTheGenericRow) {
  for (int code : {0, 1004, 42}) {
    auto error = Extentions::ToStorageError(static_cast<StorageErrorCode>(code));
    EXPECT_EQ(error.Code, StorageErrorCode::GenericException);
    EXPECT_EQ(error.Message, "Generic provider exception occurred");
  }
  EXPECT_EQ(Extentions::ToStorageError(StorageErrorCode::NotFound).Message,
            "Blob or container not found.");
  EXPECT_EQ(Extentions::ToStorageError(StorageErrorCode::InvalidCredentials).Message,
            "Invalid security credentials");
}

TEST(StorageErrorTable, ExceptionKeepsTheCodeItWasGivenAndTheInnerMessage) {
  StorageException unknown(static_cast<StorageErrorCode>(1004), std::exception_ptr());
  EXPECT_EQ(static_cast<int>(unknown.ErrorCode()), 1004);
  EXPECT_STREQ(unknown.what(), "Generic provider exception occurred");
  EXPECT_FALSE(unknown.ProviderMessage());

  StorageException wrapped(Extentions::ToStorageError(StorageErrorCode::InvalidAccess),
                           std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_EQ(wrapped.ErrorCode(), StorageErrorCode::InvalidAccess);
  EXPECT_EQ(wrapped.ProviderMessage().value_or(""), "x");
  EXPECT_STREQ(wrapped.what(), "Invalid access permissions.");
}

TEST(DownloadedFileWriter, FailingWriterLeavesTheOldFileAndNoTemporary) {
  test_support::TempFolder folder;
  fs::path destination = folder.Path() / "catalogue.db9";
  std::ofstream(destination) << "old content";
  EXPECT_THROW(Extentions::WriteDownloadedFileAsync(destination.string(),
                                                    [](Stream& out) {
                                                      out.Write("partial", 7);
                                                      throw std::runtime_error("network gone");
                                                    }),
               std::runtime_error);
  EXPECT_EQ(ReadFile(destination), "old content");
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().filename(), "catalogue.db9") << "left behind: " << entry.path();
  }
}

TEST(DownloadedFileWriter, CreatesTheMissingFolderAndReplacesTheFile) {
  test_support::TempFolder folder;
  fs::path destination = folder.Path() / "a" / "b" / "file.bin";
  for (std::string content : {"first, longer content", "second"}) {
    Extentions::WriteDownloadedFileAsync(
        destination.string(), [&](Stream& out) { out.Write(content.data(), content.size()); });
    EXPECT_EQ(ReadFile(destination), content);
  }
}

TEST(DownloadedFileWriter, CancelledBeforeStartWritesNothing) {
  test_support::TempFolder folder;
  std::stop_source stop;
  stop.request_stop();
  bool called = false;
  EXPECT_ANY_THROW(Extentions::WriteDownloadedFileAsync(
      (folder.Path() / "x").string(), [&](Stream&) { called = true; }, stop.get_token()));
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(folder.Path() / "x"));
}

}  // namespace
}  // namespace storage
