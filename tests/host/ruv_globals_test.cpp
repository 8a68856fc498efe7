// The backup bulkhead: sized once from the settings, then kept; it lets exactly its number of
// backup tasks run at once and frees a slot however a task ends.
#include "host/ruv_globals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace host {
namespace {

class RuvGlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_options_ = RuvGlobals::Options;
    saved_bulkhead_ = RuvGlobals::BackupBulkhead;
    RuvGlobals::Options.reset();
    RuvGlobals::BackupBulkhead.reset();
  }
  void TearDown() override {
    RuvGlobals::Options = saved_options_;
    RuvGlobals::BackupBulkhead = saved_bulkhead_;
  }
  std::shared_ptr<OptionHelper> LoadedOptions(const std::string& json) {
    auto path = folder_.Path() / "appsettings.json";
    std::ofstream(path) << json;
    auto options = std::make_shared<OptionHelper>(path.string());
    options->LoadSettings();
    return options;
  }
  test_support::TempFolder folder_;
  std::shared_ptr<OptionHelper> saved_options_;
  std::shared_ptr<Bulkhead> saved_bulkhead_;
};

TEST_F(RuvGlobalsTest, BulkheadIsMadeOnceFromTheLoadedSettings) {
  EXPECT_FALSE(RuvGlobals::UpdateMaxBackupThreads()) << "no settings";
  RuvGlobals::Options = std::make_shared<OptionHelper>((folder_.Path() / "none.json").string());
  EXPECT_FALSE(RuvGlobals::UpdateMaxBackupThreads()) << "settings not loaded";
  EXPECT_FALSE(RuvGlobals::BackupBulkhead);

  RuvGlobals::Options = LoadedOptions(R"({"Setting": {"BackupThreads": 5}})");
  EXPECT_TRUE(RuvGlobals::UpdateMaxBackupThreads());
  auto first = RuvGlobals::BackupBulkhead;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->MaxParallelization(), 5);

  RuvGlobals::Options->AppOption()->BackupThreads = 9;
  EXPECT_FALSE(RuvGlobals::UpdateMaxBackupThreads()) << "the bulkhead stays once made";
  EXPECT_EQ(RuvGlobals::BackupBulkhead, first);
}

TEST_F(RuvGlobalsTest, ThreadCountBelowOneMakesNoBulkhead) {
  RuvGlobals::Options = LoadedOptions(R"({"Setting": {}})");
  RuvGlobals::Options->AppOption()->BackupThreads = 0;
  EXPECT_FALSE(RuvGlobals::UpdateMaxBackupThreads());
  EXPECT_FALSE(RuvGlobals::BackupBulkhead);
}

TEST(BulkheadTest, RunsExactlyItsNumberAtOnce) {
  constexpr int kSlots = 3, kTasks = 12;
  Bulkhead bulkhead(kSlots);
  std::latch all_slots_busy(kSlots);  // the first three only go on together
  std::atomic<int> entered{0}, running{0}, most{0}, done{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&] {
      bulkhead.Execute([&] {
        int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        if (entered++ < kSlots)
          all_slots_busy.arrive_and_wait();
        --running;
        ++done;
      });
    });
  }
  for (auto& t : tasks)
    t.join();
  EXPECT_EQ(most, kSlots);
  EXPECT_EQ(done, kTasks);
}

TEST(BulkheadTest, SlotIsFreedWhenTheActionThrows) {
  Bulkhead bulkhead(1);
  EXPECT_THROW(bulkhead.Execute([]() -> int { throw std::runtime_error("task failed"); }),
               std::runtime_error);
  EXPECT_EQ(bulkhead.Execute([] { return 7; }), 7);
  EXPECT_THROW(Bulkhead(0), std::out_of_range);
}

// The two service addresses follow the configured origin; while none is configured they are
// empty rather than bare paths.
TEST_F(RuvGlobalsTest, ServiceUrlsFollowTheConfiguredOrigin) {
  struct Case {
    const char* settings;
    std::string base;
  };
  const std::vector<Case> cases = {
      {nullptr, ""},
      {R"({"Setting": {}})", ""},
      {R"({"Setting": {"ServiceBaseUrl": ""}})", ""},
      {R"({"Setting": {"ServiceBaseUrl": "https://svc.example:8443"}})",
       "https://svc.example:8443"},
  };
  for (const Case& c : cases) {
    RuvGlobals::Options = c.settings ? LoadedOptions(c.settings) : nullptr;
    EXPECT_EQ(RuvGlobals::ServiceBaseUrl(), c.base) << (c.settings ? c.settings : "no settings");
    if (c.base.empty()) {
      EXPECT_EQ(RuvGlobals::PasswordRecoveryUrl(), "");
      EXPECT_EQ(RuvGlobals::ReportSendUrl(), "");
    } else {
      EXPECT_EQ(RuvGlobals::PasswordRecoveryUrl(), c.base + "/d5ura/v1/Account/RetrivePassword");
      EXPECT_EQ(RuvGlobals::ReportSendUrl(), c.base + "/d5ura/v1/Report/Send");
    }
  }
}

}  // namespace
}  // namespace host
