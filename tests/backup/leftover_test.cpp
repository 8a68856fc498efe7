// Tasks SIGKILLed in the middle of an upload (a data object, a metadata object, a catalogue
// copy), on local storage and on the S3 look-alike: the next run of the task removes what the
// killed upload left, ends in success, and nothing stored or acknowledged is lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "backup/task4_gmail.h"
#include "storage/file_stream.h"
#include "storage/upload_temporary_name.h"
#include "tests/backup/drive_backup_fixture.h"

namespace backup_test {
namespace {

namespace fs = std::filesystem;
using Op = FaultyStorage::Operation;

// Yields the bytes of another stream; once half of `length` were read, the process dies in the
// next read.
class DyingSource : public storage::Stream {
 public:
  // The limit is at least 1, so a stream with content yields something before the kill even when
  // its length is 0, 1 or the -1 of an unknown length. A 13 MiB file dies after 6,815,744 bytes.
  DyingSource(storage::Stream& inner, int64_t length)
      : inner_(inner), die_at_(std::max<int64_t>(1, length / 2)) {}
  bool CanRead() const override { return true; }
  size_t Read(char* buffer, size_t size) override {
    // Checked on entry, so the storage has already received the first half and had the chance to
    // write it. SIGKILL cannot be caught: no destructor or handler gets to tidy up the
    // half-written upload.
    if (read_ >= die_at_)
      ::raise(SIGKILL);
    // Cuts the request so that no byte past the limit is handed out. The difference is above zero
    // here, because the check before has passed.
    size_t n = inner_.Read(buffer, static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size),
                                                                         die_at_ - read_)));
    read_ += static_cast<int64_t>(n);
    return n;
  }

 private:
  storage::Stream& inner_;
  int64_t die_at_;
  int64_t read_ = 0;
};

// Passes every call on; the first save (of a file or a stream) whose blob name and length `pick`
// accepts hands half its bytes to the storage and dies there.
class KillMidUpload : public storage::IStorageProvider {
 public:
  KillMidUpload(std::shared_ptr<storage::IStorageProvider> inner,
                std::function<bool(const std::string&, int64_t)> pick)
      : inner_(std::move(inner)), pick_(std::move(pick)) {}

  bool SaveBlobFileAsync(const std::string& container, const std::string& blob,
                         const std::string& path, std::stop_token stop = {}) override {
    // A save that is not picked goes on unchanged as a file save.
    if (!pick_(blob, static_cast<int64_t>(fs::file_size(path))))
      return inner_->SaveBlobFileAsync(container, blob, path, stop);
    // The picked file is saved as a stream instead, as only then do its bytes pass through the
    // dying source.
    storage::FileStream file(path, storage::FileStream::Mode::OpenRead);
    DyingSource source(file, file.Length());
    inner_->SaveBlobStreamAsync(container, blob, &source, nullptr, true, std::nullopt, stop);
    ::_exit(5);  // the upload ended: the parent sees no kill
  }
  bool GetBlobFileAsync(const std::string& container, const std::string& blob,
                        const std::string& path, std::stop_token stop = {}) override {
    return inner_->GetBlobFileAsync(container, blob, path, stop);
  }
  void SaveBlobStreamAsync(const std::string& container, const std::string& blob,
                           storage::Stream* source, const storage::BlobProperties* properties,
                           bool close_source, std::optional<int64_t> length = std::nullopt,
                           std::stop_token stop = {}) override {
    // A source that cannot seek reports -1. Picks that ask for a minimum size then refuse it,
    // while picks by name alone can still accept it.
    const int64_t size = source->CanSeek() ? source->Length() - source->Position() : -1;
    if (!pick_(blob, size)) {
      inner_->SaveBlobStreamAsync(container, blob, source, properties, close_source, length, stop);
      return;
    }
    DyingSource dying(*source, size);
    inner_->SaveBlobStreamAsync(container, blob, &dying, properties, false, std::nullopt, stop);
    ::_exit(5);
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
    inner_->DeleteBlobAsync(container, blob);
  }
  std::pair<int64_t, int64_t> GetFreeSpaceInformationAsync(const std::string& container) override {
    return inner_->GetFreeSpaceInformationAsync(container);
  }
  // Passed on as well, so the run that will be killed can do its own removal of leftovers before
  // it uploads.
  int64_t DeleteUploadLeftoversAsync(const std::string& container, const std::string& prefix,
                                     std::optional<std::chrono::seconds> older_than = std::nullopt,
                                     std::stop_token stop = {}) override {
    return inner_->DeleteUploadLeftoversAsync(container, prefix, older_than, stop);
  }
  void Dispose() override { inner_->Dispose(); }

 private:
  std::shared_ptr<storage::IStorageProvider> inner_;
  std::function<bool(const std::string&, int64_t)> pick_;
};

// Above one S3 part, so that a multipart upload is under way when the kill comes.
constexpr int64_t kBigFile = 13 << 20;

// The predicate gets the blob name and the length in bytes, or -1 where the length is unknown.
struct KillPoint {
  const char* name;
  std::function<bool(const std::string&, int64_t)> pick;
};

// The order matters: the shared drive test takes the first entry for its data object.
const KillPoint kKillPoints[] = {
    {"a data object",
     [](const std::string& blob, int64_t size) {
       // The size limit lets the 3,000-byte files through, so that the kill strikes the big one.
       return !blob.ends_with(".json") && !blob.ends_with(".db9") && size >= kBigFile;
     }},
    {"a metadata object", [](const std::string& blob, int64_t) { return blob.ends_with(".json"); }},
    {"a catalogue copy",
     [](const std::string& blob, int64_t) {
       // The leading slash makes these whole file names, not just endings of longer ones.
       return blob.ends_with("/drives.db9") || blob.ends_with("/drivefiles.db9");
     }},
};

// Each test runs once for each storage name. The fixture supplies the fake Google, the clock and
// the storage, which a killed child and the later run in the parent both use.
class LeftoverTest : public ::testing::TestWithParam<std::string>, public DriveBackupFixture {
 protected:
  void SetUp() override {
    // Uncompressed, so that the big file goes up as a multipart upload.
    ASSERT_TRUE(Prepare(GetParam(), false, {{"IsAutoRestoreDBFromStore", true}}))
        << GetParam() << ": its test server is not running";
  }
  void TearDown() override { Finish(); }

  // One file big enough for a multipart upload, one document without a given size, and three small
  // files of different lengths.
  static nlohmann::json Files() {
    nlohmann::json files = nlohmann::json::array(
        {{{"name", "big.bin"}, {"contentSize", kBigFile}},
         {{"name", "Doc"}, {"mimeType", "application/vnd.google-apps.document"}}});
    for (int i = 0; i < 3; ++i)
      files.push_back({{"name", "f" + std::to_string(i) + ".bin"}, {"contentSize", 3000 + i}});
    return files;
  }

  // Runs the task in a child that dies in the middle of the upload `pick` chooses.
  void KillDuringUpload(const std::function<void(std::shared_ptr<storage::IStorageProvider>)>& run,
                        const KillPoint& point) {
    // The child works on its own copy of the fixture's memory, so only what it wrote to the
    // storage and the catalogue folder outlives it. It must leave through _exit or the signal and
    // never return into the test runner, which would go on with the tests a second time.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      run(std::make_shared<KillMidUpload>(storage_, point.pick));
      ::_exit(6);  // the run ended without reaching the upload
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit means that the kill did not happen: status 5 if the picked upload ended, 6
    // if the run finished without reaching it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << WEXITSTATUS(status);
    // The next run starts at a later time than the killed one did.
    clock_->Advance(std::chrono::seconds(5));
  }

  // The local storage's temporaries of uploads; none to see behind S3.
  std::vector<std::string> LocalLeftovers() {
    std::vector<std::string> found;
    // For other storages the list is always empty, so checks that it is empty say something about
    // local storage only.
    if (GetParam() != "Local")
      return found;
    for (const auto& entry : fs::recursive_directory_iterator(Data())) {
      if (storage::UploadTemporaryName::Matches(entry.path().filename().string()))
        found.push_back(fs::relative(entry.path(), Data()).string());
    }
    return found;
  }
};

TEST_P(LeftoverTest, UserDriveKilledMidUploadThenRerun) {
  for (const KillPoint& point : kKillPoints) {
    SCOPED_TRACE(point.name);
    // A new user for each kill point, so that no earlier backup hides what the killed run lost or
    // left.
    const std::string email = NewDriveUser(Files());
    const std::string prefix = fake_.Domain() + "/" + UserId(email) + "/drives";
    KillDuringUpload(
        [&](std::shared_ptr<storage::IStorageProvider> dying) {
          auto task = DriveTask(email);
          task->SetStorage(dying);
          task->StartBackupAsync({});
        },
        point);
    if (GetParam() == "Local") {
      ASSERT_GE(LocalLeftovers().size(), 1u) << "the kill left no half-written upload";
    }
    // Counted after the kill, in the parent's memory, where the child's calls do not show. The
    // rerun must then ask exactly once for the removal under this user's drives folder.
    const int32_t calls = storage_->Calls(Op::Leftovers, prefix);
    auto task = RunDrive(email);
    EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
    EXPECT_EQ(storage_->Calls(Op::Leftovers, prefix), calls + 1);
    EXPECT_TRUE(LocalLeftovers().empty()) << Joined(LocalLeftovers());
    std::vector<std::string> faults = CheckDrive(email);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
  }
}

TEST_P(LeftoverTest, SharedDriveKilledMidUploadThenRerun) {
  const KillPoint& point = kKillPoints[0];
  const std::string drive = NewSharedDrive(Files());
  // A completed run first: the killed one replaces nothing it had acknowledged.
  ASSERT_EQ(RunShared(drive)->Status(), 10);
  // The first run has stored big.bin already, so the new big file gives the killed run an upload
  // that the pick accepts.
  fake_.AddDriveFile(drive, {{"name", "big2.bin"}, {"contentSize", kBigFile}});
  KillDuringUpload(
      [&](std::shared_ptr<storage::IStorageProvider> dying) {
        auto task = SharedTask(drive);
        task->SetStorage(dying);
        task->StartBackupAsync({});
      },
      point);
  if (GetParam() == "Local") {
    ASSERT_GE(LocalLeftovers().size(), 1u) << "the kill left no half-written upload";
  }
  auto task = RunShared(drive);
  EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
  EXPECT_TRUE(LocalLeftovers().empty()) << Joined(LocalLeftovers());
  // Covers the files of the first run as well as the one whose upload was cut off.
  std::vector<std::string> faults = CheckShared(drive);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// A run killed while it wrote drives.cfg, or between deleting a snapshot file and its engine log,
// leaves those in the catalogue folder; the next run removes them and nothing else.
TEST_P(LeftoverTest, CatalogueFolderLeftoversOfAKilledRunGo) {
  const std::string email = NewDriveUser(Files());
  ASSERT_EQ(RunDrive(email)->Status(), 10);
  const fs::path folder = Index() / fake_.Domain() / UserId(email) / "drives";
  // A temporary name: the target's name, 32 hexadecimal digits and ".tmp".
  const fs::path half_config = folder / "drives.cfg.0123456789abcdef0123456789abcdef.tmp";
  // A log without the snapshot file it belongs to.
  const fs::path lone_log = folder / "snapshot_12345-log.db9";
  // Ends in ".tmp" too but lacks the digits, so a removal by the ending alone would wrongly take
  // it.
  const fs::path unrelated = folder / "notes.tmp";
  for (const fs::path& path : {half_config, lone_log, unrelated})
    std::ofstream(path) << "left";

  auto task = RunDrive(email);
  EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
  EXPECT_FALSE(fs::exists(half_config));
  EXPECT_FALSE(fs::exists(lone_log));
  EXPECT_TRUE(fs::exists(unrelated));
  std::vector<std::string> faults = CheckDrive(email);
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// The other applications' tasks of the user may be uploading at this moment: a run removes
// leftovers only under its own application's folder.
TEST_P(LeftoverTest, RunLeavesOtherTasksUploadsAlone) {
  if (GetParam() != "Local")
    GTEST_SKIP() << "only local storage shows its temporaries";
  const std::string email = NewDriveUser(Files());
  const std::string user = fake_.Domain() + "/" + UserId(email);
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const fs::path storage = Data() / "rarozurid";
  // Lies in a subfolder of the drives folder, so the removal has to look below the top level.
  const fs::path own = storage / user / "drives/x" / ("f." + hex + ".tmp");
  // Another application of the same user, a folder whose name merely begins with "drives", another
  // user, and a file of the domain itself. The second would be lost if the prefix were compared as
  // plain text without its closing slash.
  const std::vector<fs::path> others = {
      storage / user / "gmail" / ("m." + hex + ".tmp"),
      storage / user / "drives2" / ("f." + hex + ".tmp"),
      storage / fake_.Domain() / "other-user/drives" / ("f." + hex + ".tmp"),
      storage / fake_.Domain() / ("users.db9." + hex + ".tmp"),
  };
  for (const fs::path& path : others) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "being written";
  }
  fs::create_directories(own.parent_path());
  std::ofstream(own) << "dead";

  auto task = RunDrive(email);
  EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
  // The dead upload under the task's own folder goes, though it has the same form of name as those
  // that must stay.
  EXPECT_FALSE(fs::exists(own));
  for (const fs::path& path : others)
    EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_P(LeftoverTest, GmailKilledMidMessageUploadThenRerun) {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < 6; ++i) {
    // Each body repeats a different letter, "a" to "f", so no two messages have the same content.
    messages.push_back({{"raw", "From: a@example.org\r\nSubject: m" + std::to_string(i) +
                                    "\r\n\r\n" + std::string(4000, 'a' + i) + "\r\n"}});
  }
  const std::string email = fake_.NewUser({{"gmail", {{"messages", messages}}}}, "leftover");
  // Builds and runs a whole task on the given storage. The killed child and the rerun share it, so
  // the two differ only in the storage they are given.
  auto gmail_task = [&](std::shared_ptr<storage::IStorageProvider> storage) {
    auto task = std::make_unique<backup::Task4Gmail>(
        domain_backup_, Task(email, UserId(email), google::GOOGLE_APP::GMAIL), email);
    task->SetStorage(std::move(storage));
    task->SetClock(clock_);
    task->StartBackupAsync({});
    return task;
  };
  KillDuringUpload([&](std::shared_ptr<storage::IStorageProvider> dying) { gmail_task(dying); },
                   {"a message", [](const std::string& blob, int64_t size) {
                      // Takes the first object with a known length above zero that is not a
                      // catalogue file.
                      return !blob.ends_with(".db9") && size > 0;
                    }});
  if (GetParam() == "Local") {
    ASSERT_GE(LocalLeftovers().size(), 1u) << "the kill left no half-written upload";
  }
  auto task = gmail_task(storage_);
  EXPECT_EQ(task->Status(), 10) << Joined(Messages(*task));
  EXPECT_TRUE(LocalLeftovers().empty()) << Joined(LocalLeftovers());
  // Reads through the fixture's storage, not the killing one, and looks only at the Gmail part of
  // the user's backup.
  RestorabilityChecker checker(Checked(email), *storage_, fake_,
                               OnlyApp(google::GOOGLE_APP::GMAIL));
  std::vector<std::string> faults = checker.Check();
  EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// The storage's name becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Storages, LeftoverTest, ::testing::ValuesIn(BackupStorageNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace backup_test
