// Several threads moving different blobs at once, through one shared provider or one provider
// each (as backup jobs side by side do), against every real server: every blob must come back
// whole and its own. All uploads end before the first download starts, so a transfer that lands
// in another thread's blob or connection shows as a wrong copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "storage/memory_stream.h"
#include "storage/storage_error.h"
#include "tests/storage/provider_fixtures.h"
#include "tests/support/temp_folder.h"

namespace storage {
namespace {

namespace fs = std::filesystem;
using fixtures::kContainer;
constexpr int kThreads = 4;

// Empty, tiny, a few small pieces and one past a ranged download's first 16 MiB range.
const size_t kSizes[] = {0, 1, 100 << 10, (1 << 20) + 3, (17 << 20) + 5};

using fixtures::RandomBytes;
using fixtures::ReadAll;
using fixtures::ReadFile;

struct Item {
  std::string blob;
  std::string content;
  // Else by file, both ways. Every other blob goes by stream: the tiny one and the 1 MiB one;
  // the empty one (which the S3 emulator cannot serve in ranges) and the large one by file.
  bool by_stream;
};

struct Sharing {
  std::string name;
  bool shared;  // one provider for every thread, else one each
};

class ParallelTransferTest : public ::testing::TestWithParam<std::tuple<std::string, Sharing>> {
 protected:
  void SetUp() override {
    kind_ = fixtures::Provider(std::get<0>(GetParam()));
    ASSERT_TRUE(kind_.make) << kind_.name << ": its test server is not running";
    std::string prefix = fixtures::UniquePrefix();
    unsigned seed = 1;
    for (int t = 0; t < kThreads; ++t) {
      for (size_t size : kSizes) {
        // The large one once; the other threads meanwhile move their small ones.
        if (size > (16 << 20) && t != 0)
          continue;
        items_[t].push_back({prefix + "/t" + std::to_string(t) + "/" + std::to_string(size),
                             RandomBytes(size, seed), items_[t].size() % 2 == 1});
        ++seed;
      }
    }
    for (int t = 0; t < kThreads; ++t)
      providers_.push_back(kind_.make());
  }

  IStorageProvider& ProviderOf(int thread) {
    return *providers_[std::get<1>(GetParam()).shared ? 0 : thread];
  }

  // Runs work(thread) on every thread at once; the failures come back in the test.
  void OnEveryThread(const std::function<void(int)>& work) {
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        try {
          work(t);
        } catch (const StorageException& e) {
          std::lock_guard guard(lock);
          failures.push_back(current_[t] + ": " + e.what() + " (" +
                             e.ProviderMessage().value_or("") + ")");
        } catch (const std::exception& e) {
          std::lock_guard guard(lock);
          failures.push_back(current_[t] + ": " + e.what());
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    for (const auto& failure : failures)
      ADD_FAILURE() << failure;
  }

  fixtures::ProviderKind kind_;
  std::vector<std::unique_ptr<IStorageProvider>> providers_;
  std::vector<Item> items_[kThreads];
  std::string current_[kThreads];  // the blob each thread is on, for its failure
  test_support::TempFolder local_;
};

TEST_P(ParallelTransferTest, EveryBlobComesBackWholeAndItsOwn) {
  OnEveryThread([&](int t) {
    for (size_t i = 0; i < items_[t].size(); ++i) {
      const Item& item = items_[t][i];
      current_[t] = "upload of " + item.blob;
      if (item.by_stream) {
        MemoryStream source(item.content);
        ProviderOf(t).SaveBlobStreamAsync(kContainer, item.blob, &source, nullptr, true);
      } else {
        fs::path file = local_.Path() / ("up" + std::to_string(t) + "_" + std::to_string(i));
        std::ofstream(file, std::ios::binary) << item.content;
        if (!ProviderOf(t).SaveBlobFileAsync(kContainer, item.blob, file.string()))
          throw std::runtime_error("upload of " + item.blob + " reported failure");
      }
    }
  });
  std::mutex lock;
  std::vector<std::string> wrong;
  OnEveryThread([&](int t) {
    for (size_t i = 0; i < items_[t].size(); ++i) {
      const Item& item = items_[t][i];
      current_[t] = "download of " + item.blob;
      std::string copy;
      if (item.by_stream) {
        copy = ReadAll(*ProviderOf(t).GetBlobStreamAsync(kContainer, item.blob));
      } else {
        fs::path file = local_.Path() / ("down" + std::to_string(t) + "_" + std::to_string(i));
        if (!ProviderOf(t).GetBlobFileAsync(kContainer, item.blob, file.string()))
          throw std::runtime_error("download of " + item.blob + " reported failure");
        copy = ReadFile(file);
      }
      if (copy != item.content) {
        std::lock_guard guard(lock);
        wrong.push_back(item.blob + ": " + std::to_string(copy.size()) + " bytes of " +
                        std::to_string(item.content.size()));
      }
    }
  });
  for (const auto& blob : wrong)
    ADD_FAILURE() << "differs from what was stored: " << blob;
}

const Sharing kSharings[] = {{"OneProvider", true}, {"ProviderEach", false}};

INSTANTIATE_TEST_SUITE_P(Providers, ParallelTransferTest,
                         ::testing::Combine(::testing::ValuesIn(fixtures::AllProviderNames()),
                                            ::testing::ValuesIn(kSharings)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace storage
