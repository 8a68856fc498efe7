// Restores killed with SIGKILL: a forked child restores a mailbox or a Drive tree and dies at
// its k-th restore log line, spread over the whole run (before, between and right after Google
// calls). The next start settles and repairs the task; then every row marked Suceeded names an
// item that is in the task's container once, every item there has such a row, no row is left
// pending and no temporary file of the task stays. A new restore afterwards brings everything
// back once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "catalogue/db_domain_restore.h"
#include "host/logging.h"
#include "restore/restore_journal.h"
#include "restore/restore_settlement.h"
#include "tests/backup/snapshot_app_test_support.h"
#include "tests/restore/restore_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace restore_test {
namespace {

namespace fs = std::filesystem;
using catalogue::RestoreLog;
using catalogue::RestoreStatus;
using google::GOOGLE_APP;
using nlohmann::json;

constexpr int kKillsPerApp = 6;

class RestoreKillTest : public ::testing::Test, public RestoreFixture {
 protected:
  void SetUp() override {
    PrepareRestore();
    users_ = BackUpNewDomain(UniqueSeed(), {{"users", 1},
                                            {"messagesPerUser", 18},
                                            {"eventsPerUser", 0},
                                            {"contactsPerUser", 0},
                                            {"tasksPerUser", 0},
                                            {"filesPerUser", 8},
                                            {"fileSizeMin", 1000},
                                            {"fileSizeMax", 3000}});
    ASSERT_EQ(users_.size(), 1u);
    // The kill points count trace lines too.
    level_ = host::GetLogger("SysLogger")->level();
    host::GetLogger("SysLogger")->set_level(spdlog::level::trace);
  }
  void TearDown() override {
    host::GetLogger("SysLogger")->set_level(level_);
    FinishRestore();
  }

  const std::string& User() const { return users_.front(); }

  catalogue::RestoreJobDomain Queue(GOOGLE_APP app, const std::string& name) {
    const int32_t snapshot = app == GOOGLE_APP::GMAIL ? 1 : LatestSnapshot(UserId(User()), app);
    return QueueUserTask(app, User(), User(), All(snapshot), name);
  }

  // The restore lines a whole run of the task writes; `landed`, when given, gets the number of
  // the first line that tells of an item Google took in a batch, written before its row is.
  size_t LinesOfAWholeRun(GOOGLE_APP app, size_t* landed = nullptr) {
    size_t lines = 0;
    catalogue::RestoreJobDomain task = Queue(app, "Whole run");
    const std::string mine = "#R";
    {
      snapapp_test::ScopedLineHook hook([&](const std::string& line) {
        if (line.find(mine) == std::string::npos)
          return;
        ++lines;
        if (landed && *landed == 0 && line.ends_with(" success"))
          *landed = lines;
      });
      RunRestore(task);
    }
    return lines;
  }

  // Runs the task in a child that dies at its k-th restore line; false when it ended first.
  bool KilledAt(const catalogue::RestoreJobDomain& task, size_t k) {
    pid_t child = ::fork();
    if (child == 0) {
      size_t seen = 0;
      snapapp_test::ScopedLineHook hook([&](const std::string& line) {
        if (line.find("#R") != std::string::npos && ++seen == k)
          ::raise(SIGKILL);
      });
      RunRestore(task);
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // What the next start does before the restore queues run; counts the rows it found on their
  // way to Google and those of them it found there.
  void StartAgain() {
    {
      test_support::SysLogCapture log;
      restore::SettleInterruptedRestores(Domain(), {});
      const std::string text = log.Text();
      const std::regex line(
          R"((\d+) restore item\(s\) were on their way to Google at the stop; (\d+) found)");
      for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        in_flight_ += std::stoul((*it)[1]);
        found_ += std::stoul((*it)[2]);
      }
      EXPECT_EQ(text.find("could not be settled"), std::string::npos) << text;
    }
    catalogue::DBDomainRestore db(Index().string(), Domain(), jobs_test::kJobPassword);
    ASSERT_TRUE(db.OpenDB());
    db.FixInterruptedRestoreJobs();
    db.CloseDB();
  }

  json UserData() { return Fake().Admin("GET", "users/" + User()); }

  // The raw texts of the messages under the label named `name`.
  std::vector<std::string> LabelledMessages(const std::string& name) {
    const json data = UserData();
    std::string label_id;
    for (const json& label : data["gmail"]["labels"]) {
      if (label.value("name", "") == name)
        label_id = label.value("id", "");
    }
    std::vector<std::string> raws;
    if (label_id.empty())
      return raws;
    for (const json& message : data["gmail"]["messages"]) {
      const json& labels = message["labelIds"];
      if (labels.is_array() && std::find(labels.begin(), labels.end(), label_id) != labels.end())
        raws.push_back(message.value("raw", ""));
    }
    return raws;
  }

  struct Tree {
    size_t folders = 0;              // the top folder included
    std::vector<std::string> files;  // "parent/name"
  };
  // The folder named `name` at the top of the user's My Drive and everything below it.
  Tree DriveTree(const std::string& name) {
    const json data = UserData();
    const std::string root = data["drive"].value("rootId", "");
    std::multimap<std::string, json> children;
    std::string top;
    for (const json& file : data["drive"]["files"]) {
      if (file.value("trashed", false))
        continue;
      for (const json& parent : file.value("parents", json::array()))
        children.emplace(parent.get<std::string>(), file);
      const json parents = file.value("parents", json::array());
      if (file.value("name", "") == name && parents.size() == 1 && parents[0] == root)
        top = file.value("id", "");
    }
    Tree tree;
    if (top.empty())
      return tree;
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      ++tree.folders;
      auto [begin, end] = children.equal_range(folder);
      for (auto it = begin; it != end; ++it) {
        if (it->second.value("mimeType", "") == "application/vnd.google-apps.folder")
          folders.push_back(it->second.value("id", ""));
        else
          tree.files.push_back(folder + "/" + it->second.value("name", ""));
      }
    }
    return tree;
  }

  static size_t Count(const std::vector<RestoreLog>& rows, RestoreStatus status) {
    return static_cast<size_t>(std::count_if(
        rows.begin(), rows.end(), [&](const RestoreLog& r) { return r.Status == status; }));
  }

  void ExpectNothingLeft(const catalogue::RestoreJobDomain& task) {
    EXPECT_FALSE(
        fs::exists(restore::RestoreJournal::PathFor(Index().string(), Domain(), task.TID)));
    const std::string prefix =
        "R" + std::string(4 - std::min<size_t>(4, std::to_string(task.TID).size()), '0') +
        std::to_string(task.TID) + "-";
    for (const auto& entry : fs::recursive_directory_iterator(Index())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(prefix)) << entry.path();
    }
  }

  std::vector<std::string> users_;
  size_t in_flight_ = 0;
  size_t found_ = 0;
  spdlog::level::level_enum level_ = spdlog::level::info;
};

TEST_F(RestoreKillTest, AMailboxRestoreKilledAnywhereSettlesToItsLabelExactly) {
  size_t landed = 0;
  const size_t whole = LinesOfAWholeRun(GOOGLE_APP::GMAIL, &landed);
  ASSERT_GT(whole, 10u);
  ASSERT_GT(landed, 0u) << "the whole run sent no batch";
  const size_t messages = LabelledMessages("Whole run").size();
  ASSERT_GT(messages, 10u);
  std::vector<size_t> kills;
  for (int i = 1; i <= kKillsPerApp; ++i)
    kills.push_back(whole * i / (kKillsPerApp + 1));
  // Where the evenly spread kills fall depends on the generated mailbox; this one always dies
  // with an item in Google whose row still says it is on its way.
  kills.push_back(landed);
  for (size_t i = 0; i < kills.size(); ++i) {
    const size_t k = kills[i];
    SCOPED_TRACE("killed at line " + std::to_string(k) + " of " + std::to_string(whole));
    const std::string name = "Killed " + std::to_string(i + 1);
    const catalogue::RestoreJobDomain task = Queue(GOOGLE_APP::GMAIL, name);
    EXPECT_TRUE(KilledAt(task, k));
    StartAgain();
    const std::vector<RestoreLog> rows = Rows(task.TID);
    EXPECT_EQ(Count(rows, RestoreStatus::Pending), 0u);
    const std::vector<std::string> there = LabelledMessages(name);
    EXPECT_EQ(there.size(), Count(rows, RestoreStatus::Suceeded));
    EXPECT_EQ(std::set<std::string>(there.begin(), there.end()).size(), there.size())
        << "a message landed twice";
    ExpectNothingLeft(task);
  }
  // Some kills must have caught items on their way, and some of those must have landed.
  EXPECT_GT(in_flight_, 0u);
  EXPECT_GT(found_, 0u);
  const catalogue::RestoreJobDomain again = Queue(GOOGLE_APP::GMAIL, "After the kills");
  EXPECT_EQ(RunRestore(again).Status, catalogue::BackupRestoreStatus::Success);
  EXPECT_EQ(LabelledMessages("After the kills").size(), messages);
}

TEST_F(RestoreKillTest, ADriveRestoreKilledAnywhereSettlesToItsFolderTreeExactly) {
  const size_t whole = LinesOfAWholeRun(GOOGLE_APP::DRIVES);
  ASSERT_GT(whole, 10u);
  const Tree reference = DriveTree("Whole run");
  ASSERT_GT(reference.files.size(), 4u);
  for (int i = 1; i <= kKillsPerApp; ++i) {
    const size_t k = whole * i / (kKillsPerApp + 1);
    SCOPED_TRACE("killed at line " + std::to_string(k) + " of " + std::to_string(whole));
    const std::string name = "Killed " + std::to_string(i);
    const catalogue::RestoreJobDomain task = Queue(GOOGLE_APP::DRIVES, name);
    EXPECT_TRUE(KilledAt(task, k));
    StartAgain();
    const std::vector<RestoreLog> rows = Rows(task.TID);
    EXPECT_EQ(Count(rows, RestoreStatus::Pending), 0u);
    const Tree tree = DriveTree(name);
    EXPECT_EQ(tree.folders + tree.files.size(), Count(rows, RestoreStatus::Suceeded));
    EXPECT_EQ(std::set<std::string>(tree.files.begin(), tree.files.end()).size(), tree.files.size())
        << "a file landed twice";
    ExpectNothingLeft(task);
  }
  EXPECT_GT(in_flight_, 0u);
  EXPECT_GT(found_, 0u);
  const catalogue::RestoreJobDomain again = Queue(GOOGLE_APP::DRIVES, "After the kills");
  EXPECT_EQ(RunRestore(again).Status, catalogue::BackupRestoreStatus::Success);
  const Tree after = DriveTree("After the kills");
  EXPECT_EQ(after.files.size(), reference.files.size());
  EXPECT_EQ(after.folders, reference.folders);
}

}  // namespace
}  // namespace restore_test
