// The local provider's deferred saves: readable and whole once saved, made durable by one barrier,
// never replacing a stored blob but durably, and a barrier that tells of writes the disk lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storage/Local/local_storage_provider.h"
#include "storage/memory_stream.h"
#include "storage/storage_error.h"
#include "tests/storage/failing_disk.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using fixtures::kContainer;
using fixtures::ReadFile;

// Walks the whole tree and matches on the end of the path. The iterator throws when the folder
// does not exist, so callers save something, or try to, before they ask.
std::vector<std::string> TemporariesBelow(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().string().ends_with(".tmp"))
      found.push_back(entry.path().string());
  return found;
}

// The source stream lives only as long as this call, so the provider has to be through with
// reading it when the save returns, deferred or not.
void SaveDeferred(LocalStorageProvider& provider, const std::string& blob,
                  const std::string& content) {
  MemoryStream source(content);
  provider.SaveBlobStreamDeferredAsync(kContainer, blob, &source, nullptr, true);
}

class LocalStorageDeferredSaveTest : public ::testing::Test {
 protected:
  // The provider gets a pointer to the options, so BasePath is filled in before it is built.
  LocalStorageDeferredSaveTest() {
    options_.BasePath = (sandbox_.Path() / "base").string();
    provider_ = std::make_unique<LocalStorageProvider>(&options_);
  }
  fs::path BlobPath(const std::string& blob) const {
    return sandbox_.Path() / "base" / kContainer / blob;
  }

  // Members are destroyed in reverse order: the provider goes first, then the options it was given
  // by pointer, then the folder it wrote to.
  test_support::TempFolder sandbox_;
  host::LocalProviderOptions options_;
  std::unique_ptr<LocalStorageProvider> provider_;
};

// Each blob is read straight from the disk, past the provider, once right after its save and again
// after the barrier. What the barrier adds is durability, so the content must match both times.
TEST_F(LocalStorageDeferredSaveTest, SavesAreWholeBeforeAndAfterTheBarrier) {
  const fs::path source = sandbox_.Path() / "source.bin";
  const std::string file_bytes(300 * 1024, 'f');
  // The unnamed ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before the provider reads it.
  std::ofstream(source, std::ios::binary) << file_bytes;
  struct Case {
    const char* name;
    std::string blob;
    std::string content;
    std::function<void()> save;
  };
  // 204807 bytes, an odd length, so a copy through a buffer of even size has to end with a partly
  // filled one.
  const std::string big(200 * 1024 + 7, 'b');
  const Case cases[] = {
      {"a stream into new folders", "d/u/gmail/ab/cd/m1", "message one",
       [&] { SaveDeferred(*provider_, "d/u/gmail/ab/cd/m1", "message one"); }},
      {"a stream beside it", "d/u/gmail/ab/cd/m2", big,
       [&] { SaveDeferred(*provider_, "d/u/gmail/ab/cd/m2", big); }},
      {"an empty stream", "d/u/gmail/ef/gh/m3", "",
       [&] { SaveDeferred(*provider_, "d/u/gmail/ef/gh/m3", ""); }},
      {"a file", "d/u/drive/x/y.lz4", file_bytes,
       [&] {
         EXPECT_TRUE(provider_->SaveBlobFileDeferredAsync(kContainer, "d/u/drive/x/y.lz4",
                                                          source.string()));
       }},
  };
  for (const Case& c : cases) {
    c.save();
    EXPECT_EQ(ReadFile(BlobPath(c.blob)), c.content) << c.name << ", before the barrier";
  }
  // One barrier stands for all four saves, those from streams and the one from a file.
  provider_->SyncDeferredSavesAsync();
  for (const Case& c : cases) {
    EXPECT_TRUE(provider_->DoesBlobExistAsync(kContainer, c.blob)) << c.name;
    EXPECT_EQ(provider_->GetBlobDescriptorAsync(kContainer, c.blob).Length,
              static_cast<int64_t>(c.content.size()))
        << c.name;
    EXPECT_EQ(ReadFile(BlobPath(c.blob)), c.content) << c.name;
  }
  EXPECT_TRUE(TemporariesBelow(sandbox_.Path() / "base").empty());
  // Nothing deferred since: the barrier has nothing to do and passes.
  EXPECT_NO_THROW(provider_->SyncDeferredSavesAsync());
}

// The first save is an ordinary one, so the first deferred save meets a stored blob, and the
// second meets what the first deferred one left. No barrier is called: the newest content must be
// readable without it.
TEST_F(LocalStorageDeferredSaveTest, ADeferredSaveReplacesAStoredBlob) {
  MemoryStream first("the stored bytes");
  provider_->SaveBlobStreamAsync(kContainer, "d/u/m", &first, nullptr, true);
  SaveDeferred(*provider_, "d/u/m", "the new bytes");
  SaveDeferred(*provider_, "d/u/m", "the newest bytes");
  EXPECT_EQ(ReadFile(BlobPath("d/u/m")), "the newest bytes");
  EXPECT_TRUE(TemporariesBelow(sandbox_.Path() / "base").empty());
}

// Four threads save 25 blobs each, 100 in all, into five shared folders. Thread and index are both
// in the name, so no two saves meet on one blob, and the letter and length of the content tell
// which save wrote it.
TEST_F(LocalStorageDeferredSaveTest, ABarrierCoversTheSavesOfEveryThread) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  {
    // The block ends the life of the jthreads, which joins them, so the last barrier runs after
    // every save has returned.
    std::vector<std::jthread> savers;
    for (int t = 0; t < kThreads; ++t)
      savers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // Threads share the folders they make.
          SaveDeferred(
              *provider_,
              "d/u/" + std::to_string(i % 5) + "/t" + std::to_string(t) + "-" + std::to_string(i),
              std::string(100 + i, static_cast<char>('a' + t)));
          // True at i = 9 and 19, so each thread calls the barrier twice while others may be in
          // the middle of a save. The saves from i = 20 to 24 are left to the barrier after the
          // join.
          if (i % 10 == 9)
            provider_->SyncDeferredSavesAsync();
        }
      });
  }
  provider_->SyncDeferredSavesAsync();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(ReadFile(BlobPath("d/u/" + std::to_string(i % 5) + "/t" + std::to_string(t) + "-" +
                                  std::to_string(i))),
                std::string(100 + i, static_cast<char>('a' + t)));
  EXPECT_TRUE(TemporariesBelow(sandbox_.Path() / "base").empty());
}

// The durable save has to go below folders that so far only a deferred save has made, and the last
// deferred save goes below the folder the durable one made. One barrier at the end must cope with
// this mix.
TEST_F(LocalStorageDeferredSaveTest, ADurableSaveBelowADeferredFolderAndADeferredOneAfterIt) {
  SaveDeferred(*provider_, "d/new/a/deferred", "deferred");
  MemoryStream durable("durable");
  provider_->SaveBlobStreamAsync(kContainer, "d/new/a/b/durable", &durable, nullptr, true);
  SaveDeferred(*provider_, "d/new/a/b/c/deferred", "deferred again");
  provider_->SyncDeferredSavesAsync();
  EXPECT_EQ(ReadFile(BlobPath("d/new/a/deferred")), "deferred");
  EXPECT_EQ(ReadFile(BlobPath("d/new/a/b/durable")), "durable");
  EXPECT_EQ(ReadFile(BlobPath("d/new/a/b/c/deferred")), "deferred again");
}

// The disk takes what fits its backing store; more is lost when the kernel writes it back.
class LocalStorageFailingDiskTest : public ::testing::Test {
 protected:
  // The tests write four times this, 1 MiB, to be sure that part of it is lost.
  static constexpr size_t kRoom = 256 * 1024;

  // The skip returns from here with no provider built. GoogleTest then leaves out the test body,
  // which would otherwise use a null pointer.
  void SetUp() override {
    if (!disk_.Mounted())
      GTEST_SKIP() << disk_.Refusal();
    options_.BasePath = (disk_.Path() / "store").string();
    provider_ = std::make_unique<LocalStorageProvider>(&options_);
  }
  fs::path BlobPath(const std::string& blob) const {
    return disk_.Path() / "store" / kContainer / blob;
  }

  // Declared first and so destroyed last: the disk stays until the provider that writes to it is
  // gone.
  fixtures::FailingDisk disk_{kRoom};
  host::LocalProviderOptions options_;
  std::unique_ptr<LocalStorageProvider> provider_;
};

TEST_F(LocalStorageFailingDiskTest, TheBarrierFailsForWritesTheDiskLostAndStaysFailed) {
  // Returns: nothing of it has met the disk yet.
  SaveDeferred(*provider_, "d/u/big", std::string(4 * kRoom, 'x'));
  EXPECT_THROW(provider_->SyncDeferredSavesAsync(), StorageException);
  // What the lost writes belonged to cannot be told: every later barrier fails as well.
  SaveDeferred(*provider_, "d/u/later", "later");
  EXPECT_THROW(provider_->SyncDeferredSavesAsync(), StorageException);
  // No save came between this barrier and the one before. With nothing deferred a barrier normally
  // passes, so this shows that the failure is remembered and not just met again.
  EXPECT_THROW(provider_->SyncDeferredSavesAsync(), StorageException);
}

// The first save is small enough for the disk's room and must succeed, or there would be no stored
// blob to protect.
TEST_F(LocalStorageFailingDiskTest, ADeferredSaveOverAStoredBlobIsDurableOnReturn) {
  MemoryStream stored("the stored bytes");
  provider_->SaveBlobStreamAsync(kContainer, "d/u/kept", &stored, nullptr, true);
  // A deferred save of a new name would return here; over a stored blob the save syncs, meets
  // the lost write and fails, and the stored blob stays.
  EXPECT_THROW(SaveDeferred(*provider_, "d/u/kept", std::string(4 * kRoom, 'x')), StorageException);
  EXPECT_EQ(ReadFile(BlobPath("d/u/kept")), "the stored bytes");
  // The failed save has to clear away its own temporary as well.
  EXPECT_TRUE(TemporariesBelow(disk_.Path() / "store").empty());
}

}  // namespace
}  // namespace storage
