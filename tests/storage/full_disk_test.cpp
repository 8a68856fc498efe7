// The local provider on a real, full file system (a small tmpfs): every save that runs out of
// room says so and names the file, leaves no half-written file, and keeps what was stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "storage/Local/local_storage_provider.h"
#include "storage/file_stream.h"
#include "storage/memory_stream.h"
#include "storage/storage_error.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace full_disk_test {

namespace fs = std::filesystem;

constexpr size_t kDisk = 64 * 1024;
using fixtures::kContainer;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.Mounted())
      GTEST_SKIP() << disk_.Refusal();
    options_.BasePath = (disk_.Path() / "store").string();
    provider_ = std::make_unique<LocalStorageProvider>(&options_);
  }

  std::string BlobPath(const std::string& blob) const {
    return (disk_.Path() / "store" / kContainer / blob).string();
  }
  void SaveText(const std::string& blob, const std::string& content) {
    MemoryStream source(content);
    provider_->SaveBlobStreamAsync(kContainer, blob, &source, nullptr, true);
  }
  // Takes every byte that is left, outside the provider's container.
  void FillTheDisk() {
    std::ofstream filler(disk_.Path() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()))
      filler.flush();
  }
  // The files below the container whose names end in `suffix`.
  std::vector<std::string> FilesEndingIn(const std::string& suffix) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(disk_.Path() / "store"))
      if (entry.path().string().ends_with(suffix))
        found.push_back(entry.path().string());
    return found;
  }

  test_support::SmallTmpfs disk_{kDisk};
  test_support::TempFolder sandbox_;
  host::LocalProviderOptions options_;
  std::unique_ptr<LocalStorageProvider> provider_;
};

TEST_F(FullDiskTest, EverySaveThatRunsOutOfRoomNamesTheDiskAndTheFile) {
  const std::string big(4 * kDisk, 'x');
  const fs::path source = sandbox_.Path() / "big.bin";
  std::ofstream(source, std::ios::binary) << big;
  struct Case {
    const char* name;
    std::string blob;
    std::function<void(LocalStorageProvider&, const std::string&)> save;
  };
  const Case cases[] = {
      {"a stream", "d/u/stream.bin",
       [&](LocalStorageProvider& p, const std::string& blob) {
         MemoryStream data(big);
         p.SaveBlobStreamAsync(kContainer, blob, &data, nullptr, true);
       }},
      {"a file", "d/u/file.bin",
       [&](LocalStorageProvider& p, const std::string& blob) {
         p.SaveBlobFileAsync(kContainer, blob, source.string());
       }},
  };
  for (const Case& c : cases) {
    test_support::SysLogCapture log;
    try {
      c.save(*provider_, c.blob);
      ADD_FAILURE() << c.name << " was saved on a disk too small for it";
    } catch (const StorageException& e) {
      EXPECT_EQ(e.ErrorCode(), StorageErrorCode::ErrorOpeningBlob) << c.name;
      EXPECT_EQ(std::string(e.what()), "No space left on the storage device: " + BlobPath(c.blob))
          << c.name;
      EXPECT_NE(e.ProviderMessage().value_or("").find("No space left on device"), std::string::npos)
          << c.name;
    }
    EXPECT_FALSE(fs::exists(BlobPath(c.blob))) << c.name;
    EXPECT_EQ(log.Text().find("Error opening blob."), std::string::npos) << log.Text();
  }
  EXPECT_TRUE(FilesEndingIn(".tmp").empty());
}

TEST_F(FullDiskTest, TheFileSaveLogsTheCauseWithTheFile) {
  const fs::path source = sandbox_.Path() / "big.bin";
  std::ofstream(source, std::ios::binary) << std::string(2 * kDisk, 'x');
  test_support::SysLogCapture log;
  EXPECT_THROW(provider_->SaveBlobFileAsync(kContainer, "d/u/big.bin", source.string()),
               StorageException);
  EXPECT_NE(
      log.Text().find("error|Failed to save blob file: " + source.string() + " to " + kContainer +
                      "/d/u/big.bin\x1fstorage::StorageException: No space "
                      "left on the storage device: " +
                      BlobPath("d/u/big.bin") + "\n"),
      std::string::npos)
      << log.Text();
}

TEST_F(FullDiskTest, AStoredBlobOutlivesAnOverwriteThatDoesNotFit) {
  SaveText("d/u/kept.bin", "the stored bytes");
  EXPECT_THROW(SaveText("d/u/kept.bin", std::string(2 * kDisk, 'x')), StorageException);
  EXPECT_EQ(fixtures::ReadFile(BlobPath("d/u/kept.bin")), "the stored bytes");
  EXPECT_TRUE(FilesEndingIn(".tmp").empty());
}

TEST_F(FullDiskTest, PropertiesThatFindNoRoomNameTheirSideFile) {
  SaveText("d/u/with-meta.bin", "content");
  FillTheDisk();
  BlobProperties properties;
  properties.ContentType = "text/plain";
  try {
    provider_->UpdateBlobPropertiesAsync(kContainer, "d/u/with-meta.bin", properties);
    ADD_FAILURE() << "the side file was written on a full disk";
  } catch (const StorageException& e) {
    EXPECT_EQ(std::string(e.what()), "No space left on the storage device: " +
                                         BlobPath("d/u/with-meta.bin") + "-meta.json");
  }
  EXPECT_FALSE(fs::exists(BlobPath("d/u/with-meta.bin") + "-meta.json"));
  EXPECT_TRUE(FilesEndingIn(".tmp").empty());
}

}  // namespace full_disk_test
}  // namespace storage
