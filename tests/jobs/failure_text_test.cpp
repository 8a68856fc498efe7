// Failures an operator can act on say what they are: a full storage disk in a task's save line,
// a damaged service-account key file in the run's row and error line, and a storage alert with
// nobody to send it to as a skip, not an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "backup/backuper_base.h"
#include "catalogue/backup_history_domain.h"
#include "jobs/email_notification_sender.h"
#include "storage/Azure/azure_shared_key_signer.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/memory_stream.h"
#include "tests/google/fake_google.h"
#include "tests/jobs/backup_job_fixture.h"
#include "tests/jobs/sys_log_lines.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/temp_folder.h"

namespace jobs_test {
namespace failure_text_test {

namespace fs = std::filesystem;

// Provokes failures in a save, in a whole backup run and in sending a report, then compares the
// text that reaches the log or the catalogue. The save case drives a bare backuper against a tiny
// disk, without a job. The key-file case damages the stored key of a new domain, runs the job and
// expects one and the same text in the run's row, its error row and the log. Log captures are
// opened just before the action they watch, so the lines compared belong to one case.
constexpr const char* kContainer = "rarozurid";
constexpr size_t kHeader = 40;  // the store-file header before the key's Base64 body

// Overrides the run with an empty body, so the case can call the inherited save methods by
// themselves.
class SavingTask : public backup::BackuperBase {
 public:
  void StartBackupAsync(std::stop_token) override {}
};

// Binary mode and the stream buffer iterator keep the bytes as they are, white space included. A
// file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole content. The stream is a temporary that closes at the end of the statement,
// so the bytes are written out before the next read.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Settings, catalogues and services of a backup run, which the key file's case runs.
class FailureTextTest : public ::testing::Test, public BackupJobFixture {
 protected:
  void SetUp() override { Prepare(); }
  void TearDown() override { Finish(); }
};

TEST_F(FailureTextTest, AFullStorageDiskIsNamedInTheTaskLine) {
  test_support::SmallTmpfs disk(64 * 1024);
  // Mounting may be refused on the machine running the tests; the case is then skipped with the
  // reason instead of failing.
  if (!disk.Mounted())
    GTEST_SKIP() << disk.Refusal();
  host::LocalProviderOptions options;
  options.BasePath = (disk.Path() / "store").string();
  SavingTask task;
  task.TaskInfo.DomainName = "example.com";
  task.TaskInfo.Email = "ann@example.com";
  task.TaskInfo.UserId = "1001";
  // The log line prints this number padded to four digits, as #B0012.
  task.TaskInfo.BackupId = 12;
  task.TaskInfo.App = google::GOOGLE_APP::GMAIL;
  task.SetStorage(std::make_shared<storage::LocalStorageProvider>(&options));
  task.SetClock(std::make_shared<google_test::FakeClock>());

  // 256 KiB cannot fit on the 64 KiB disk, however little of it is in use.
  const std::string big(256 * 1024, 'x');
  // The source file lies outside the small disk, so the write of the blob is what runs out of
  // space.
  test_support::TempFolder sandbox;
  const fs::path source = sandbox.Path() / "message.bin";
  WriteAll(source, big);
  struct Case {
    const char* name;
    std::string blob;
    std::function<bool(const std::string&)> save;
  };
  const Case cases[] = {
      {"a file", "example.com/1001/gmail/file.bin",
       [&](const std::string& blob) {
         return task.SaveBlobWithRetryAsync(kContainer, blob, source.string(), {}, 3);
       }},
      {"a stream", "example.com/1001/gmail/stream.bin",
       [&](const std::string& blob) {
         // The stream is built inside the call, so the save starts with unread data.
         storage::MemoryStream data(big);
         return task.SaveBlobStreamWithRetryAsync(kContainer, blob, data, {}, 3);
       }},
  };
  for (const Case& c : cases) {
    test_support::SysLogCapture log;
    EXPECT_FALSE(c.save(c.blob)) << c.name;
    const std::string path = (disk.Path() / "store" / kContainer / c.blob).string();
    const std::vector<std::string> errors = SysLogLines(log.Text(), "error");
    ASSERT_FALSE(errors.empty()) << c.name;
    // Only the last error line is compared, so earlier lines are allowed. It has to carry the
    // number of attempts, the cause and the full path of the blob.
    EXPECT_EQ(errors.back(),
              "#B0012 GMAIL/ann@example.com: Save blob failed after 3 attempts: No space left on "
              "the storage device: " +
                  path)
        << c.name;
    EXPECT_EQ(log.Text().find("Error opening blob."), std::string::npos) << log.Text();
  }
}

TEST_F(FailureTextTest, ADamagedKeyFileNamesItselfAndWhatToDo) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;  // the file's bytes to the damaged
    std::string cause;
  };
  // The cuts are chosen by length: 10 characters of the body are two Base64 groups of four and
  // half a group, and half the header is 20 of its 40 bytes. Each damage must lead to its own
  // cause in the message.
  const Case cases[] = {
      {"a flipped bit",
       [](const std::string& file) {
         // CFB: a bit flipped in the last cipher byte flips the padding byte and nothing else.
         std::string cipher = storage::Base64Decode(file.substr(kHeader));
         cipher.back() ^= 0x02;
         return file.substr(0, kHeader) + storage::Base64Encode(cipher);
       },
       "Padding is invalid and cannot be removed."},
      {"a body cut mid-group", [](const std::string& file) { return file.substr(0, kHeader + 10); },
       "The text is not valid Base64."},
      {"a body that is not Base64",
       [](const std::string& file) { return file.substr(0, kHeader) + "{not base64 at all!}"; },
       "The text is not valid Base64."},
      {"a file cut inside its header",
       [](const std::string& file) { return file.substr(0, kHeader / 2); },
       "Unable to read beyond the end of the stream."},
  };
  for (const Case& c : cases) {
    // The domain is set up anew for each damage, since the key file from the previous round is
    // already spoiled.
    NewLocalDomain();
    AddDomain();
    // The index folder is resolved to its canonical form because the expected message contains the
    // path as text.
    const fs::path key = fs::weakly_canonical(Index()) / Info().JwtJsonFile.value_or("");
    WriteAll(key, c.damage(ReadAll(key)));
    test_support::SysLogCapture log;
    RunJob();

    const std::string text =
        "The domain's service-account key file cannot be read: " + key.string() + " (" + c.cause +
        "). Replace the domain's service-account key in the console's "
        "domain settings.";
    const catalogue::BackupHistoryDomain run = LastRun();
    EXPECT_EQ(run.Status, catalogue::BackupRestoreStatus::Failed) << c.name;
    EXPECT_EQ(run.StatusMsg.value_or(""), text) << c.name;
    const std::vector<catalogue::BackupHistoryError> errors = Errors(run.BID);
    // Asserted, not just expected, because the next check reads the first element.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].Message.value_or(""), text) << c.name;
    // The list must hold exactly this one line. Its prefix names the run and the domain but no
    // application, unlike the line of a failed save.
    EXPECT_EQ(SysLogLines(log.Text(), "error"),
              std::vector<std::string>{fmt::format("#B{:04d} {}: {}", run.BID, Domain(), text)})
        << c.name;
    // Kept as it was, for the operator to look at.
    EXPECT_TRUE(fs::is_regular_file(key)) << c.name;
  }
}

TEST_F(FailureTextTest, AReportWithNoRecipientIsSkippedAtInfoLevel) {
  for (const char* type : {"storage_alert", "backup_summary"}) {
    // No address, an empty one and one made only of white space all have to count as no recipient.
    for (const std::optional<std::string>& to :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t ")}) {
      host::AppConfigs settings;
      settings.EmailLevel = 0;
      settings.EmailDeliveryMethod = "Api";
      settings.EmailTo = to;
      // Nothing but the type is filled in, so the skip cannot depend on the report's data.
      jobs::EmailNotificationRequest request;
      request.ReportType = type;
      test_support::SysLogCapture log;
      // Nothing listens there: a send that got as far as the network would fail loudly.
      EXPECT_FALSE(jobs::EmailNotificationSender("https://127.0.0.1:1/d5ura/v1/Report/Send")
                       .SendAsync(request, settings));
      // The whole list of info lines is compared, so a second notice would fail as well.
      EXPECT_EQ(SysLogLines(log.Text(), "info"),
                std::vector<std::string>{
                    std::string("Email notification skipped because no recipient is configured: ") +
                    type})
          << type;
      EXPECT_TRUE(SysLogLines(log.Text(), "error").empty()) << log.Text();
    }
  }
}

}  // namespace failure_text_test
}  // namespace jobs_test
