// The built server stopped by SIGTERM (systemd's stop) or SIGINT (Ctrl+C) while a backup hangs
// on a Drive download that stalls: the shut-down cancels the run, writes its row as "User
// cancelled" and ends the process with status 0 well before systemd's TimeoutStopSec of 60 s,
// without any "unexpectedly" error.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/e2e/domain_catalogue.h"
#include "tests/e2e/server_site.h"

namespace e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// systemd's TimeoutStopSec of the shipped unit.
constexpr std::chrono::seconds kStopBudget(60);
// Real-time bound of waits on the server's own progress.
constexpr std::chrono::seconds kProgressBound(60);

// Calls `done` every 20 ms until it holds or the bound passes.
template <class Done>
bool PollUntil(Done done, std::chrono::seconds bound) {
  const auto end = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ServerShutdownTest : public ::testing::TestWithParam<int> {};

TEST_P(ServerShutdownTest, CancelsTheRunningBackupAndExitsWithinTheBudget) {
  google_test::FakeGoogle fake;
  google_test::FakeDomain domain = fake.NewDomain("shutdown");
  const std::string user = fake.NewUser(
      {{"gmail",
        {{"messages", json::array({{{"raw", "From: ann@example.org\r\nSubject: one\r\n\r\nOne\r\n"},
                                    {"labelIds", json::array({"INBOX"})}}})}}}},
      "stall", domain.Name);
  fake.AddDriveFile(user, {{"name", "large.bin"}, {"contentSize", 8 << 20}});
  const int stall = fake.AddFault({{"match", {{"media", true}, {"user", user}}},
                                   {"times", -1},
                                   {"fault", {{"kind", "stall"}, {"after", 65536}}}});

  ServerSite site(fake);
  site.AddDomain(domain);
  std::unique_ptr<ServerProcess> server =
      site.StartBeforeBackup(domain.Name, std::chrono::seconds(2));
  ASSERT_TRUE(server);
  ASSERT_TRUE(
      PollUntil([&] { return fake.FaultCounters(stall).value("hits", 0) > 0; }, kProgressBound))
      << "the Drive download never started:\n"
      << server->Output();

  const auto signalled = Clock::now();
  server->Signal(GetParam());
  std::optional<int> status = server->WaitExit(kStopBudget);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  ASSERT_TRUE(status) << "still running " << kStopBudget.count() << " s after the signal:\n"
                      << server->Output();
  EXPECT_EQ(*status, 0) << "after " << took.count() << " ms:\n" << server->Output();
  fake.RemoveFault(stall);

  DomainCatalogue catalogue = DomainCatalogue::Read(site.Index(), domain.Name, kCataloguePassword);
  EXPECT_TRUE(catalogue.Faults.empty()) << Describe(catalogue.Faults);
  ASSERT_EQ(catalogue.Runs.size(), 1u) << server->Output();
  const catalogue::BackupHistoryDomain& run = catalogue.Runs.front().Row;
  EXPECT_EQ(run.Status, catalogue::BackupRestoreStatus::Cancelled) << server->Output();
  EXPECT_EQ(run.StatusMsg, "User cancelled");

  const std::string log = server->Output() + site.SystemLog();
  EXPECT_EQ(log.find("unexpectedly"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerShutdownTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

}  // namespace
}  // namespace e2e
