#include <gtest/gtest.h>

#include <string>

#include "jobs/ruv_data_gate.h"
#include "tests/support/sys_log_capture.h"

namespace {

using jobs::RuvDataGate;

class DataGateTest : public ::testing::Test {
 protected:
  // The gate is process-wide: every test starts from the free, empty state.
  void SetUp() override { Drain(); }
  void TearDown() override { Drain(); }
  static void Drain() {
    RuvDataGate::ReleaseCleanupLease();
    while (RuvDataGate::ActiveDataJobs() > 0)
      RuvDataGate::UnregisterDataJob("drain");
  }
};

TEST_F(DataGateTest, TheLeaseIsExclusiveInBothDirections) {
  struct Step {
    const char* what;
    bool (*act)();
    bool expected;
    int32_t active_after;
  };
  const Step steps[] = {
      {"lease when free", [] { return RuvDataGate::TryAcquireCleanupLease(); }, true, 0},
      {"second lease", [] { return RuvDataGate::TryAcquireCleanupLease(); }, false, 0},
      {"register under lease", [] { return RuvDataGate::TryRegisterDataJob("backup:example.com"); },
       false, 0},
      {"release",
       [] {
         RuvDataGate::ReleaseCleanupLease();
         return true;
       },
       true, 0},
      {"register after release",
       [] { return RuvDataGate::TryRegisterDataJob("backup:example.com"); }, true, 1},
      {"lease while a job runs", [] { return RuvDataGate::TryAcquireCleanupLease(); }, false, 1},
      {"same name again", [] { return RuvDataGate::TryRegisterDataJob("backup:example.com"); },
       true, 2},
      {"one unregister",
       [] {
         RuvDataGate::UnregisterDataJob("backup:example.com");
         return true;
       },
       true, 1},
      {"lease needs both out", [] { return RuvDataGate::TryAcquireCleanupLease(); }, false, 1},
      {"second unregister",
       [] {
         RuvDataGate::UnregisterDataJob("backup:example.com");
         return true;
       },
       true, 0},
      {"lease at zero", [] { return RuvDataGate::TryAcquireCleanupLease(); }, true, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.act(), step.expected) << step.what;
    EXPECT_EQ(RuvDataGate::ActiveDataJobs(), step.active_after) << step.what;
  }
}

TEST_F(DataGateTest, LogLinesNameTheJobAndTheCountAndARefusalLogsNothing) {
  test_support::SysLogCapture log;
  ASSERT_TRUE(RuvDataGate::TryRegisterDataJob("restore:a.com"));
  RuvDataGate::UnregisterDataJob("restore:a.com");
  RuvDataGate::UnregisterDataJob("restore:a.com");  // unbalanced: stays at 0, still logs
  ASSERT_TRUE(RuvDataGate::TryAcquireCleanupLease());
  EXPECT_FALSE(RuvDataGate::TryRegisterDataJob("backup:b.com"));
  RuvDataGate::ReleaseCleanupLease();
  RuvDataGate::ReleaseCleanupLease();  // without a lease: still free
  EXPECT_EQ(log.Text(),
            "debug|[DataGate] Registered data job (restore:a.com), active = 1\n"
            "debug|[DataGate] Unregistered data job (restore:a.com), active = 0\n"
            "debug|[DataGate] Unregistered data job (restore:a.com), active = 0\n"
            "debug|[DataGate] Cleanup lease acquired\n"
            "debug|[DataGate] Cleanup lease released\n"
            "debug|[DataGate] Cleanup lease released\n");
  EXPECT_EQ(RuvDataGate::ActiveDataJobs(), 0);
  EXPECT_TRUE(RuvDataGate::TryRegisterDataJob("backup:b.com"));
}

}  // namespace
