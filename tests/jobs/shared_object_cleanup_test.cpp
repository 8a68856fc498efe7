// The retention clean-up on a year of daily backups whose versions share stored objects
// (de-duplicated content, shortcuts): what it must leave, restorability of every kept snapshot,
// and a clean-up killed with SIGKILL at many moments, then run again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jobs/engine_clock.h"
#include "jobs/ruv_backup_data_cleaner.h"
#include "tests/backup/backup_settings.h"
#include "tests/backup/backup_storage_kinds.h"
#include "tests/jobs/cleanup_catalogue_fixture.h"
#include "tests/jobs/ruv_backup_data_cleaner_test_peer.h"
#include "tests/jobs/virtual_clock.h"
#include "tests/support/temp_folder.h"

namespace shared_object_cleanup_test {
namespace {

namespace fs = std::filesystem;
using jobs_test::CatalogueState;
using jobs_test::CleanupCatalogueFixture;
using jobs_test::CleanupCatalogueShape;
using jobs_test::ExpectedCleanup;

constexpr char kPassword[] = "cleanup-catalogue-password";
constexpr int32_t kTiered = 0;

// 2024-06-15 12:00:00 UTC: a year of runs before it spans a New Year's week and both DST changes.
const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::time_point(std::chrono::seconds(1718452800));

std::string Lines(const std::vector<std::string>& lines, size_t most = 25) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < most; ++i)
    text += "  " + lines[i] + "\n";
  if (lines.size() > most)
    text += "  ... " + std::to_string(lines.size() - most) + " more\n";
  return text;
}

std::string NewDomain() {
  static std::atomic<int32_t> counter{0};
  return "cleanup-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".example";
}

// Forwards every call; counts the deletes and catalogue uploads, which may overlap, and at the
// chosen call tells the parent over a pipe and waits there to be killed.
class KillPointStorage : public storage::IStorageProvider {
 public:
  enum class Op { Delete, SaveFile };
  struct Point {
    Op op = Op::Delete;
    int32_t call = 0;     // 1-based; 0: never stop
    bool before = false;  // stop as the call starts instead of after it returned
  };

  KillPointStorage(std::unique_ptr<storage::IStorageProvider> inner, Point point, int signal_fd)
      : inner_(std::move(inner)), point_(point), fd_(signal_fd) {}

  int32_t Deletes() const { return deletes_; }
  int32_t Saves() const { return saves_; }

  bool SaveBlobFileAsync(const std::string& container, const std::string& blob,
                         const std::string& path, std::stop_token stop = {}) override {
    Reached(Op::SaveFile, ++saves_started_, true);
    bool saved = inner_->SaveBlobFileAsync(container, blob, path, stop);
    Reached(Op::SaveFile, ++saves_, false);
    return saved;
  }
  bool GetBlobFileAsync(const std::string& container, const std::string& blob,
                        const std::string& path, std::stop_token stop = {}) override {
    return inner_->GetBlobFileAsync(container, blob, path, stop);
  }
  void SaveBlobStreamAsync(const std::string& container, const std::string& blob,
                           storage::Stream* source, const storage::BlobProperties* properties,
                           bool close_source, std::optional<int64_t> length = std::nullopt,
                           std::stop_token stop = {}) override {
    inner_->SaveBlobStreamAsync(container, blob, source, properties, close_source, length, stop);
  }
  storage::StreamPtr GetBlobStreamAsync(const std::string& container, const std::string& blob,
                                        std::stop_token stop = {}) override {
    return inner_->GetBlobStreamAsync(container, blob, stop);
  }
  storage::BlobDescriptor GetBlobDescriptorAsync(const std::string& container,
                                                 const std::string& blob) override {
    return inner_->GetBlobDescriptorAsync(container, blob);
  }
  bool DoesBlobExistAsync(const std::string& container, const std::string& blob) override {
    return inner_->DoesBlobExistAsync(container, blob);
  }
  void DeleteBlobAsync(const std::string& container, const std::string& blob) override {
    Reached(Op::Delete, ++deletes_started_, true);
    inner_->DeleteBlobAsync(container, blob);
    Reached(Op::Delete, ++deletes_, false);
  }
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(const std::string& container) override {
    return inner_->GetFreeSpaceInformationAsync(container);
  }
  int64_t DeleteUploadLeftoversAsync(const std::string& container, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override {
    return inner_->DeleteUploadLeftoversAsync(container, prefix, older_than, stop);
  }
  void Dispose() override { inner_->Dispose(); }

 private:
  void Reached(Op op, int32_t call, bool before) {
    if (fd_ < 0 || op != point_.op || call != point_.call || before != point_.before)
      return;
    const char byte = 'k';
    while (::write(fd_, &byte, 1) < 0 && errno == EINTR) {
    }
    for (;;)
      ::pause();  // the parent's SIGKILL ends the process here
  }

  std::unique_ptr<storage::IStorageProvider> inner_;
  Point point_;
  int fd_;
  std::atomic<int32_t> deletes_started_{0};
  std::atomic<int32_t> deletes_{0};
  std::atomic<int32_t> saves_started_{0};
  std::atomic<int32_t> saves_{0};
};

// Settings whose storage is of the given kind, a virtual clock at kNow, and catalogues built
// under them. A local site (catalogue root and storage folder) can be copied whole and used in
// its place.
class CleanupRig {
 public:
  // False when the kind's server is not running.
  bool Prepare(const std::string& kind) {
    kind_ = kind;
    clock_ = std::make_shared<jobs_test::VirtualClock>(kNow);
    jobs::EngineClock::Set(clock_);
    return Use(folder_.Path() / "site");
  }
  ~CleanupRig() {
    jobs::EngineClock::Set(nullptr);
    host::RuvGlobals::Options.reset();
  }

  // Makes `site` the catalogue root's and the local storage's place of the settings.
  bool Use(const fs::path& site) {
    site_ = site;
    fs::create_directories(site / "index");
    fs::create_directories(site / "data");
    std::optional<host::StorageOptions> options = backup_test::BackupStorageOptions(
        kind_, (site / "index").string(), (site / "data").string());
    if (!options)
      return false;
    backup_test::LoadBackupSettings(
        backup_test::WriteBackupSettings(site, site / "index", site / "data", kPassword));
    std::shared_ptr<host::StorageOptions> loaded = host::RuvGlobals::Options->StorageOption();
    *loaded = *options;
    loaded->IndexDBPath = (site / "index").string();
    loaded->EncryptPassword = kPassword;
    options_ = *loaded;
    return true;
  }
  const fs::path& Site() const { return site_; }
  // A copy of the local site `from` as a new site, in use from now on, and the fixture moved
  // there.
  CleanupCatalogueFixture Copy(const CleanupCatalogueFixture& fixture, const fs::path& from,
                               const std::string& name) {
    const fs::path copy = folder_.Path() / name;
    fs::copy(from, copy, fs::copy_options::recursive);
    Use(copy);
    CleanupCatalogueFixture moved = fixture;
    moved.Rebase((copy / "index").string(), [this] { return Storage(); });
    return moved;
  }

  std::unique_ptr<storage::IStorageProvider> Storage() {
    host::StorageOptions options = options_;
    return backup_test::MakeBackupStorage(options);
  }
  std::unique_ptr<CleanupCatalogueFixture> Build(const CleanupCatalogueShape& shape,
                                                 int32_t retention) {
    auto fixture = std::make_unique<CleanupCatalogueFixture>((site_ / "index").string(), kPassword,
                                                             [this] { return Storage(); });
    fixture->Build(NewDomain(), shape, kNow, retention);
    return fixture;
  }

 private:
  test_support::TempFolder folder_;
  std::string kind_;
  fs::path site_;
  host::StorageOptions options_;
  std::shared_ptr<jobs_test::VirtualClock> clock_;
};

struct Counters {
  bool ok = false;
  bool failed_scope = false;
  int32_t records = 0;
  int32_t snapshots = 0;
  int64_t storage_bytes = 0;
  int64_t file_usage = 0;
  int32_t deletes = 0;
  int32_t saves = 0;
};

Counters RunCleanup(CleanupRig& rig, const CleanupCatalogueFixture& fixture) {
  auto storage = std::make_shared<KillPointStorage>(rig.Storage(), KillPointStorage::Point{}, -1);
  jobs::RuvBackupDataCleaner cleaner(fixture.Domain(), fixture.Info());
  jobs::RuvBackupDataCleanerTestPeer::UseStorage(cleaner, storage);
  Counters counters;
  counters.ok = cleaner.ExecuteCleanupAsync();
  counters.failed_scope = cleaner.HasFailedScope();
  counters.records = cleaner.RecordsDeleted();
  counters.snapshots = cleaner.SnapshotFilesDeleted();
  counters.storage_bytes = cleaner.StorageBytesFreed();
  counters.file_usage = cleaner.DomainFileUsageReduction();
  counters.deletes = storage->Deletes();
  counters.saves = storage->Saves();
  cleaner.Dispose();
  return counters;
}

// The shared-object cases the plan holds under a rule: objects used by several dropped versions,
// objects of dropped versions that kept versions use too, and kept shortcuts naming an object of
// a dropped version.
struct SharedCases {
  int32_t dropped_together = 0;
  int32_t dropped_beside_kept = 0;
  int32_t kept_shortcut_to_dropped = 0;
};

SharedCases CountSharedCases(const CleanupCatalogueFixture& fixture,
                             const ExpectedCleanup& expected) {
  SharedCases cases;
  for (const jobs_test::PlannedScope& scope : fixture.Scopes()) {
    const std::set<std::string>& kept = expected.versions.at(scope.scope.Name());
    std::map<std::string, std::pair<int32_t, int32_t>> uses;  // path: dropped, kept
    std::set<std::string> shortcut_paths;
    for (const auto& [key, row] : scope.versions) {
      const std::string path = row.RemotePath.value_or("");
      if (path.empty())
        continue;
      auto& use = uses[path];
      if (kept.count(key)) {
        ++use.second;
        if (row.MimeType.value_or("") == "application/vnd.google-apps.shortcut")
          shortcut_paths.insert(path);
      } else {
        ++use.first;
      }
    }
    for (const auto& [path, use] : uses) {
      if (use.first >= 2 && use.second == 0)
        ++cases.dropped_together;
      if (use.first >= 1 && use.second >= 1)
        ++cases.dropped_beside_kept;
      if (use.first >= 1 && shortcut_paths.count(path))
        ++cases.kept_shortcut_to_dropped;
    }
  }
  return cases;
}

struct RuleCase {
  std::string kind;
  int32_t retention;
};

std::string RuleName(const testing::TestParamInfo<RuleCase>& info) {
  std::string rule = info.param.retention == kTiered ? "Tiered"
                     : info.param.retention == -1    ? "KeepAll"
                                                  : std::to_string(info.param.retention) + "Days";
  return info.param.kind + rule;
}

class SharedObjectCleanupTest : public testing::TestWithParam<RuleCase> {};

// Every kept snapshot resolves to versions whose objects and index rows are there; exactly the
// objects only dropped versions used are gone; the counters are what was deleted; a second run
// finds nothing more.
TEST_P(SharedObjectCleanupTest, LeavesEveryKeptSnapshotRestorable) {
  CleanupRig rig;
  if (!rig.Prepare(GetParam().kind))
    GTEST_SKIP() << GetParam().kind << " storage is not running";
  // Five months of one user and the shared drive: every tier the sharing cases need, at a size
  // the sanitised test build writes quickly.
  CleanupCatalogueShape shape;
  shape.Users = 1;
  shape.Days = 150;
  shape.Threads = 2;
  auto fixture = rig.Build(shape, GetParam().retention);
  const ExpectedCleanup expected = fixture->Expect(GetParam().retention);
  if (GetParam().retention != -1) {
    SharedCases cases = CountSharedCases(*fixture, expected);
    ASSERT_GT(cases.dropped_together, 0);
    ASSERT_GT(cases.dropped_beside_kept, 0);
    ASSERT_GT(cases.kept_shortcut_to_dropped, 0);
    ASSERT_GT(expected.SnapshotFilesDeleted, 0);
  }

  Counters run = RunCleanup(rig, *fixture);
  EXPECT_TRUE(run.ok);
  EXPECT_FALSE(run.failed_scope);
  std::unique_ptr<storage::IStorageProvider> storage = rig.Storage();
  const CatalogueState after = fixture->Capture(*storage);
  std::vector<std::string> diff = CleanupCatalogueFixture::Diff(expected, after);
  EXPECT_TRUE(diff.empty()) << Lines(diff);
  std::vector<std::string> faults = fixture->RestoreFaults(*storage, expected.logs);
  EXPECT_TRUE(faults.empty()) << Lines(faults);
  EXPECT_EQ(run.records, expected.RecordsDeleted);
  EXPECT_EQ(run.snapshots, expected.SnapshotFilesDeleted);
  EXPECT_EQ(run.storage_bytes, expected.StorageBytesFreed);
  EXPECT_EQ(run.file_usage, expected.StorageBytesFreed);
  // Each object is deleted once, and only existing ones.
  EXPECT_EQ(run.deletes, expected.DeletedObjects);

  Counters again = RunCleanup(rig, *fixture);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.records, 0);
  EXPECT_EQ(again.snapshots, 0);
  EXPECT_EQ(again.storage_bytes, 0);
  EXPECT_EQ(again.deletes, 0);
  diff = CleanupCatalogueFixture::Diff(after, fixture->Capture(*storage));
  EXPECT_TRUE(diff.empty()) << Lines(diff);
}

INSTANTIATE_TEST_SUITE_P(Rules, SharedObjectCleanupTest,
                         testing::Values(RuleCase{"Local", kTiered}, RuleCase{"Local", 30},
                                         RuleCase{"Local", -1}, RuleCase{"S3", kTiered},
                                         RuleCase{"S3", 30}),
                         RuleName);

// A clean-up in a child process, stopped with SIGKILL at one storage call. True when the call
// was reached and the child killed there; false when the child ended first.
bool CleanupKilledAt(CleanupRig& rig, const CleanupCatalogueFixture& fixture,
                     KillPointStorage::Point point) {
  int fds[2];
  if (::pipe(fds) != 0)
    throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0)
    throw std::runtime_error("fork");
  if (child == 0) {
    ::close(fds[0]);
    auto storage = std::make_shared<KillPointStorage>(rig.Storage(), point, fds[1]);
    jobs::RuvBackupDataCleaner cleaner(fixture.Domain(), fixture.Info());
    jobs::RuvBackupDataCleanerTestPeer::UseStorage(cleaner, storage);
    cleaner.ExecuteCleanupAsync();
    ::_exit(0);
  }
  ::close(fds[1]);
  char byte = 0;
  ssize_t got;
  while ((got = ::read(fds[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (got == 1)
    ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return got == 1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct KillCase {
  const char* name;
  KillPointStorage::Op op;
  int32_t call;  // 1-based; negative: counted back from the last call of the uninterrupted run
  bool before;
};

// A smaller year, so that the table stays quick; the same shapes of sharing.
CleanupCatalogueShape KillShape() {
  CleanupCatalogueShape shape;
  shape.Users = 1;
  shape.Days = 60;
  shape.ColdFiles = 4;
  shape.HotFiles = 3;
  shape.Threads = 2;
  return shape;
}

TEST(CleanupKillTest, KilledAnywhereThenRerunEqualsUninterrupted) {
  CleanupRig rig;
  ASSERT_TRUE(rig.Prepare("Local"));
  auto built = rig.Build(KillShape(), kTiered);
  const ExpectedCleanup expected = built->Expect(kTiered);
  const fs::path built_site = rig.Site();
  CleanupCatalogueFixture reference = rig.Copy(*built, built_site, "reference");
  Counters whole = RunCleanup(rig, reference);
  ASSERT_TRUE(whole.ok);
  const CatalogueState want = reference.Capture(*rig.Storage());
  ASSERT_TRUE(CleanupCatalogueFixture::Diff(expected, want).empty());
  ASSERT_GT(whole.deletes, 10);
  ASSERT_GT(whole.saves, 3);

  using Op = KillPointStorage::Op;
  const KillCase cases[] = {
      {"before the first delete", Op::Delete, 1, true},
      {"after the first delete", Op::Delete, 1, false},
      {"after the second delete (data and metadata of one object)", Op::Delete, 2, false},
      {"after the third delete", Op::Delete, 3, false},
      {"after the tenth delete", Op::Delete, 10, false},
      {"half-way through the deletes", Op::Delete, whole.deletes / 2, false},
      {"before the last delete", Op::Delete, -1, true},
      {"after the last delete", Op::Delete, -1, false},
      {"after the first catalogue upload", Op::SaveFile, 1, false},
      {"before the second catalogue upload", Op::SaveFile, 2, true},
      {"half-way through the uploads", Op::SaveFile, whole.saves / 2, false},
      {"after the last upload", Op::SaveFile, -1, false},
  };
  int32_t number = 0;
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t last = c.op == Op::Delete ? whole.deletes : whole.saves;
    const int32_t call = c.call < 0 ? last + 1 + c.call : c.call;
    CleanupCatalogueFixture fixture =
        rig.Copy(*built, built_site, "kill-" + std::to_string(++number));
    ASSERT_TRUE(CleanupKilledAt(rig, fixture, KillPointStorage::Point{c.op, call, c.before}))
        << "call " << call << " was not reached";
    std::unique_ptr<storage::IStorageProvider> storage = rig.Storage();
    std::vector<std::string> faults = fixture.RestoreFaults(*storage, expected.logs);
    EXPECT_TRUE(faults.empty()) << Lines(faults);
    Counters rerun = RunCleanup(rig, fixture);
    EXPECT_TRUE(rerun.ok);
    std::vector<std::string> diff = CleanupCatalogueFixture::Diff(want, fixture.Capture(*storage));
    EXPECT_TRUE(diff.empty()) << Lines(diff);
  }
}

}  // namespace
}  // namespace shared_object_cleanup_test
