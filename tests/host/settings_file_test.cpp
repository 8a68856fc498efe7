// Loading, binding and saving appsettings.json: the defaults, clamps and conversion errors an
// administrator meets, and saves that never leave a broken file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/embedded_resources.h"
#include "host/logging_configuration.h"
#include "host/option_helper.h"
#include "tests/host/test_files.h"
#include "tests/support/temp_folder.h"

namespace host {
namespace {

using test_files::Read;
using test_support::TempFolder;

// The stream is a temporary that is destroyed at the end of the statement, so the text is flushed
// and closed on return. An existing file is replaced whole.
void Write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A save leaves no temporary file beside the settings file.
void ExpectOnlyTheSettingsFile(const TempFolder& folder) {
  // The listing covers the top level of the folder and does not descend. Tests that put an index
  // folder beside the settings file therefore cannot use this check.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().filename(), "appsettings.json") << "left behind: " << entry.path();
  }
}

// Holds the two records by shared pointer, so they outlive the OptionHelper that Load creates and
// destroys.
struct Loaded {
  std::shared_ptr<AppConfigs> app;
  std::shared_ptr<StorageOptions> storage;
};

// Overwrites the folder's appsettings.json and loads it with a new helper, so several calls on one
// folder do not see each other's settings. Load errors pass through to the caller.
Loaded Load(const TempFolder& folder, const std::string& json) {
  auto path = folder.Path() / "appsettings.json";
  Write(path, json);
  OptionHelper helper(path.string());
  helper.LoadSettings();
  return {helper.AppOption(), helper.StorageOption()};
}

// Returns the message of a failed load, or an empty string when the load succeeded. Comparing with
// "" is therefore the check for success.
std::string LoadError(const TempFolder& folder, const std::string& json) {
  try {
    Load(folder, json);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SettingsFileTest, MissingFileGivesClassDefaults) {
  TempFolder folder;
  OptionHelper helper((folder.Path() / "appsettings.json").string());
  helper.LoadSettings();
  EXPECT_FALSE(helper.AppOption()->IsInit);
  EXPECT_EQ(helper.AppOption()->Port, 0);
  // The record itself starts at 1 (see ClassDefaults in settings_records_test.cpp); the load
  // raises it to its lower bound of 2 even when there is no file.
  EXPECT_EQ(helper.AppOption()->BackupThreads, 2);
  EXPECT_EQ(helper.StorageOption()->TempFilePath, "temp");
  EXPECT_EQ(helper.StorageOption()->EncryptPassword, "Rq7#uW2&kPe");
  EXPECT_EQ(helper.StorageOption()->Method, StorageMethod::Local);
}

TEST(SettingsFileTest, EmbeddedDefaultFileBinds) {
  TempFolder folder;
  auto text = EmbeddedResources::Find("RarOzurid.Resources.ConfigFiles.appsettings.json");
  // An ASSERT, because the next line dereferences the result and must not run when the resource is
  // not found.
  ASSERT_TRUE(text);
  Loaded s = Load(folder, std::string(*text));
  // Several of these values differ from the class defaults: Port is 2000 rather than 0, the
  // timeout 200 rather than 120, BackupThreads 4 rather than 2. They show that the file was bound
  // and not skipped.
  EXPECT_EQ(s.app->Port, 2000);
  EXPECT_EQ(s.app->NetworkTimeout(), 200);
  EXPECT_EQ(s.app->BackupInterval(), 60);
  EXPECT_EQ(s.app->BackupThreads, 4);
  EXPECT_TRUE(s.app->SmtpSSLEnabled);
  EXPECT_EQ(s.app->SmtpPort, 465);
  EXPECT_EQ(s.app->Proxy, "");
  EXPECT_EQ(s.app->CertPwd, "xfqc/cohbayed");
  EXPECT_FALSE(s.app->IsInit);
  EXPECT_EQ(s.storage->MaxStorageSize(), 20);
  EXPECT_EQ(*s.app->Throttling->WorkDays, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(SettingsFileTest, BindingRulesAndClamps) {
  TempFolder folder;
  // The folder has to exist, since a load with a missing index folder turns IsInit off and the
  // first check below would fail.
  auto index = folder.Path() / "index";
  std::filesystem::create_directory(index);
  Loaded s = Load(folder, R"({
    // comments and trailing commas are accepted
    "setting": { "isinit": true, "Port": "", "NetworkTimeout": 5, "BackupInterval": -5,
                 "BackupThreads": 100, "Throttling": { "WorkDays": [0, 6], } },
    "Storage": { "IndexDBPath": ")" +
                              index.string() + R"(", "Method": "amazons3",
                 "Retries": 7, "WorkThreads": 12, "MaxStorageSize": 5, "TempFilePath": "x",
                 "AWSStorageOption": { "bucket": "b", "Timeout": 9 } },
  })");
  EXPECT_TRUE(s.app->IsInit);
  // An empty string given for a number is ignored, so the class default of 0 stays and no
  // conversion error is raised.
  EXPECT_EQ(s.app->Port, 0);
  // The timeout moves to the nearest bound, 5 to 30. The interval below treats -5 as not set and
  // takes its default, which is also 30.
  EXPECT_EQ(s.app->NetworkTimeout(), 30);
  EXPECT_EQ(s.app->BackupInterval(), 30);
  EXPECT_EQ(s.app->BackupThreads, 16);
  EXPECT_EQ(*s.app->Throttling->WorkDays, (std::vector<int32_t>{0, 6}));
  EXPECT_EQ(s.storage->Method, StorageMethod::AmazonS3);
  // Out of range does not mean the nearest bound for Retries and WorkThreads: 7 falls back to 0
  // and 12 falls back to 1. MaxStorageSize is raised instead, from 5 to its minimum of 20.
  EXPECT_EQ(s.storage->Retries(), 0);
  EXPECT_EQ(s.storage->WorkThreads(), 1);
  EXPECT_EQ(s.storage->MaxStorageSize(), 20);
  // The "x" in the file has no effect; the temporary folder is derived from the index folder.
  EXPECT_EQ(s.storage->TempFilePath, (index / "temp").string());
  ASSERT_TRUE(s.storage->AWSStorageOption);
  EXPECT_EQ(s.storage->AWSStorageOption->Bucket, "b");
  EXPECT_EQ(s.storage->AWSStorageOption->Timeout, 9);
  // ForcePathStyle is not in the JSON, so the nested record keeps its class default although its
  // other members were bound.
  EXPECT_TRUE(s.storage->AWSStorageOption->ForcePathStyle);

  // A missing catalogue folder turns the setup flag off.
  s = Load(folder, R"({"Setting": {"IsInit": true}, "Storage": {"IndexDBPath": "/nonexistent"}})");
  EXPECT_FALSE(s.app->IsInit);

  struct DaysCase {
    std::string json;
    std::vector<int32_t> expected;
  };
  // A list in the file replaces the default list instead of adding to it. An empty list gives no
  // days, an empty string inside a list is skipped, so [1,"",3] gives {1, 3}, and a missing list
  // leaves {1, 2, 3, 4, 5}.
  for (const DaysCase& c : {DaysCase{R"({"Setting":{"Throttling":{"WorkDays":[]}}})", {}},
                            DaysCase{R"({"Setting":{"Throttling":{"WorkDays":[1,"",3]}}})", {1, 3}},
                            DaysCase{R"({"Setting":{"Port":1}})", {1, 2, 3, 4, 5}}}) {
    EXPECT_EQ(*Load(folder, c.json).app->Throttling->WorkDays, c.expected) << c.json;
  }
  // Method may also be given as a number: 20 is AmazonS3. The next check shows that 25 is carried
  // into the enum unchanged and not refused, unlike the unknown name "Tape" in the test below.
  EXPECT_EQ(Load(folder, R"({"Storage":{"Method":20}})").storage->Method, StorageMethod::AmazonS3);
  EXPECT_EQ(static_cast<int>(Load(folder, R"({"Storage":{"Method":25}})").storage->Method), 25);
}

TEST(SettingsFileTest, BadFilesFailTheLoadWithTheirReason) {
  TempFolder folder;
  struct Case {
    std::string json;
    std::string expected_part;
  };
  for (const Case& c : {
           Case{R"({"Setting": {"Port": "abc"}})",
                "Failed to convert configuration value 'abc' at 'Setting:Port' to type"},
           Case{R"({"Storage": {"Method": "Tape"}})", "'Tape' at 'Storage:Method'"},
           Case{R"({"Setting": {"Throttling": {"WorkHoursMbps": 0}}})",
                "Bandwidth must be between 0.01 and 1,000,000 Mbps."},
           Case{"{\n  \"Setting\": {\n    \"Port\": 2000\n", "line 4"},
           Case{R"({"Setting": {"Port": 1, "port": 2}})", "more than once"},
           Case{"[1, 2]", "must be an object"},
           Case{"", "must be an object"},
       }) {
    std::string error = LoadError(folder, c.json);
    EXPECT_NE(error.find(c.expected_part), std::string::npos) << c.json << " gave: " << error;
  }
  // A syntax error has to name the full path of the file, so that the message alone tells an
  // administrator which file to open.
  EXPECT_NE(LoadError(folder, "{oops").find((folder.Path() / "appsettings.json").string()),
            std::string::npos);
}

// Numbers must be JSON numbers: a text that only starts like one makes the file no JSON file.
TEST(SettingsFileTest, MalformedNumbersFailTheLoadNamingTheFile) {
  TempFolder folder;
  const std::string file = (folder.Path() / "appsettings.json").string();
  // CertFile is a text member, so no conversion to a number can fail here; the error has to come
  // from reading the JSON. PageSize follows so that the bad number is followed by more valid text,
  // as in a real file.
  for (const char* number : {"1-2", "007", "-", "1.", "1e", "1e+", "2.5.1", "--1", "1.5e3e2"}) {
    std::string error = LoadError(
        folder, std::string(R"({"Setting": {"CertFile": )") + number + R"(, "PageSize": 15}})");
    EXPECT_NE(error.find(file), std::string::npos) << number << " gave: " << error;
  }
  // Valid numbers bound to a text member keep their spelling: "1e3" stays "1e3" and does not
  // become "1000", and "-0" keeps its sign.
  for (const char* number : {"0", "-0", "12", "-3.25", "1e3", "1E-2", "0.5e+1"}) {
    // This load comes first so that a refusal is reported with its number; the second load then
    // fetches the bound value.
    EXPECT_EQ(LoadError(folder, std::string(R"({"Setting": {"CertFile": )") + number + "}}"), "")
        << number;
    EXPECT_EQ(
        Load(folder, std::string(R"({"Setting": {"CertFile": )") + number + "}}").app->CertFile,
        number);
  }
}

TEST(SettingsFileTest, SaveWritesTheJsonFormOwnerOnly) {
  TempFolder folder;
  auto path = folder.Path() / "appsettings.json";
  auto text = EmbeddedResources::Find("RarOzurid.Resources.ConfigFiles.appsettings.json");
  Write(path, std::string(*text));
  OptionHelper helper(path.string());
  helper.LoadSettings();
  // The option is unset after loading the default file, so it must be created before it can hold a
  // proxy. The proxy is set to show below that it is not written.
  helper.StorageOption()->AWSStorageOption.emplace();
  helper.StorageOption()->AWSStorageOption->Proxy = "http://proxy:1";
  helper.AppOption()->SmtpHost = "mail <&> host";
  helper.SaveConfigAsync();

  std::string saved = Read(path);
  // The file starts with the three-byte UTF-8 mark. Tests that parse a saved file cut these bytes
  // off with substr(3).
  ASSERT_TRUE(saved.starts_with("\xEF\xBB\xBF"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps just the permission bits of st_mode, which also holds the file type. 0600 is
  // read and write for the owner and nothing for others, as the file holds passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(saved.find("IsBackupSharedToMe"), std::string::npos);
  // TempFilePath is worked out again from the index folder on each load, so it has no place in the
  // file. The proxy below is likewise left out of the storage section.
  EXPECT_EQ(saved.find("TempFilePath"), std::string::npos);
  EXPECT_EQ(saved.find("http://proxy:1"), std::string::npos);
  EXPECT_NE(saved.find("\"SmtpHost\": \"mail \\u003C\\u0026\\u003E host\""), std::string::npos);
  // Checks the layout as well as the value: two spaces of indentation for each level, so a member
  // of Setting stands four spaces in.
  EXPECT_NE(saved.find("\n    \"Port\": 2000,\n"), std::string::npos);
  auto json = nlohmann::json::parse(saved.substr(3));
  EXPECT_EQ(json["Setting"]["Throttling"]["WorkHoursMbps"], 50);

  // A second helper reads from disk, so the checks cannot be met by values still held in memory by
  // the first.
  OptionHelper again(path.string());
  again.LoadSettings();
  EXPECT_EQ(again.AppOption()->SmtpHost, "mail <&> host");
  EXPECT_EQ(again.AppOption()->Port, 2000);
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().extension(), ".json") << "left behind: " << entry.path();
  }
}

TEST(SettingsFileTest, InvalidThrottlingSaveChangesNothing) {
  TempFolder folder;
  auto path = folder.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"Port": 7}})");
  OptionHelper helper(path.string());
  helper.LoadSettings();
  auto bad = std::make_shared<ThrottlingSettings>();
  // Three decimal places, one more than Validate allows. The value is built with Parse because
  // ExactDecimal keeps the digits as written.
  bad->NonWorkHoursMbps = *ExactDecimal::Parse("12.345");
  try {
    // The record is checked before anything is changed; neither the file nor the settings in
    // memory may take it over.
    helper.SaveConfigAsync(bad);
    FAIL() << "an invalid throttling record was saved";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Bandwidth supports up to two decimal places.");
  }
  // Compared with the original text byte for byte. A save of unchanged settings would also fail
  // this, since it would add the mark, the indentation and the default members.
  EXPECT_EQ(Read(path), R"({"Setting": {"Port": 7}})");
  // Shared pointers compare by identity, so this asks whether the refused record itself was put in
  // force, not whether its values are equal.
  EXPECT_NE(helper.AppOption()->Throttling, bad);

  auto good = std::make_shared<ThrottlingSettings>();
  good->WorkHoursMbps = *ExactDecimal::Parse("12.50");
  helper.SaveConfigAsync(good);
  EXPECT_EQ(helper.AppOption()->Throttling, good);
  // The trailing zero is kept: 12.50 is written as 12.50, not as 12.5, which passing through a
  // double would give.
  EXPECT_NE(Read(path).find("\"WorkHoursMbps\": 12.50"), std::string::npos);
}

// A process killed at any moment of a save leaves either the old or the new file, whole.
TEST(SettingsFileTest, KilledSavesNeverLeaveABrokenFile) {
  TempFolder folder;
  auto path = folder.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"Port": 1}})");
  // Repeated because the moment of the kill within a save is left to chance. Each round goes on
  // from the file that the round before left behind.
  for (int round = 0; round < 20; ++round) {
    // The child sends one byte through the pipe after each finished save, which lets the parent
    // wait for a known number of saves before it kills.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      OptionHelper helper(path.string());
      helper.LoadSettings();
      // The loop has no end of its own. The child must not fall out of this block, or it would
      // carry on running the parent's tests in a second process.
      for (int i = 0;; ++i) {
        helper.AppOption()->Port = 1000 + i;
        helper.SaveConfigAsync();
        char b = 'x';
        if (write(ready[1], &b, 1) != 1)
          _exit(0);
      }
    }
    // The parent gives up its copy of the write end. If the child dies early, read then returns 0
    // and the assertion fails, where otherwise it would wait forever.
    close(ready[1]);
    // Gives 1 to 7 saves over the rounds: round 0 waits for one, round 6 for seven, round 7 for
    // one again.
    int saves_before_kill = 1 + round % 7;
    char b;
    for (int i = 0; i < saves_before_kill; ++i)
      ASSERT_EQ(read(ready[0], &b, 1), 1);
    // The child went straight on after its last byte, so the signal can land at any point of a
    // later save. SIGKILL cannot be caught, so no clean-up code runs.
    kill(child, SIGKILL);
    // Waits until the child is gone, so that nothing can still be writing when the file is read,
    // and no zombie process is left.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    std::string text = Read(path);
    ASSERT_FALSE(text.empty()) << "round " << round;
    // The false argument makes the parser return a discarded value instead of throwing, so that
    // the failure message can show the round and the text.
    auto json = nlohmann::json::parse(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text,
                                      nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << "round " << round << ": " << text;
    // The port is 1 in the first file and 1000 or more in a saved one; a smaller number would mean
    // that the setting was lost.
    EXPECT_GE(json["Setting"]["Port"].get<int>(), 1);
  }
}

// What the loader says in the system log, captured in a file of the test's own.
class SettingsLogTest : public ::testing::Test {
 protected:
  // Sends SysLogger to a file in the test's folder. The layout pads the level to five characters,
  // which is why the expected texts have "WARN |" and "INFO |" with a space but "DEBUG|" without
  // one. The stream is closed at the end of its statement, before Configure reads the file.
  void SetUp() override {
    auto config = folder_.Path() / "logging.json";
    std::ofstream(config) << R"({ "spdlog": { "targets": { "file": { "type": "File",
      "fileName": ")" << (folder_.Path() / "system.log").string()
                          << R"(", "layout": "${level:uppercase=true:padding=-5}|${message}" } },
      "rules": [ { "logger": "SysLogger", "minLevel": "Debug", "writeTo": "file" } ] } })";
    LoggingConfiguration::Configure(config);
  }
  // Logging is set up for the whole process, so it is shut down while folder_, which holds the log
  // file, still exists.
  void TearDown() override { LoggingConfiguration::Shutdown(); }
  std::string Log() const { return Read(folder_.Path() / "system.log"); }
  TempFolder folder_;
};

TEST_F(SettingsLogTest, DefaultFileAloneRunsUninitialisedWithStorageDefaults) {
  auto text = EmbeddedResources::Find("RarOzurid.Resources.ConfigFiles.appsettings.json");
  auto path = folder_.Path() / "appsettings.json";
  Write(path, std::string(*text));
  OptionHelper helper(path.string());
  helper.LoadSettings();
  // The reference stays valid because the helper goes on holding the record and is not loaded
  // again in this test.
  const StorageOptions& storage = *helper.StorageOption();
  EXPECT_EQ(storage.IndexDBPath, "");
  EXPECT_EQ(storage.TempFilePath, "temp");
  EXPECT_EQ(storage.Method, StorageMethod::Local);
  EXPECT_EQ(storage.MaxStorageSize(), 20);
  EXPECT_EQ(storage.WorkThreads(), 1);
  EXPECT_EQ(storage.Retries(), 0);
  EXPECT_TRUE(storage.IsCompress);
  EXPECT_FALSE(storage.IsAutoRestoreDBFromStore);
  EXPECT_FALSE(storage.AWSStorageOption || storage.LocalStorageOption);
  EXPECT_FALSE(helper.AppOption()->IsInit);
  // The whole log is compared, so an extra, missing or reordered line fails the test. The warning
  // stands before the closing line because the setup flag is decided before the load is reported
  // as done.
  EXPECT_EQ(Log(),
            "DEBUG|Loading system settings\n"
            "WARN |Qim Backup is NOT yet initialized\n"
            "INFO |System settings loaded from " +
                path.string() + "; AllowRemote=False\n");
}

TEST_F(SettingsLogTest, InitialisedLoadNamesTheWorkingFolders) {
  // Without this folder the load would turn IsInit off and log the warning in place of the working
  // folders.
  auto index = folder_.Path() / "index";
  std::filesystem::create_directory(index);
  auto path = folder_.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"IsInit": true, "AllowRemote": true},
    "Storage": {"IndexDBPath": ")" +
                  index.string() + R"(", "Method": 0,
                "LocalStorageOption": {"BasePath": "/backups"}}})");
  OptionHelper helper(path.string());
  helper.LoadSettings();
  EXPECT_TRUE(helper.AppOption()->IsInit);
  // The file folder is the BasePath of the local storage, and the temporary folder is the index
  // folder with "temp" added. "/backups" is just reported here, and the load succeeds without the
  // test creating it.
  EXPECT_EQ(Log(),
            "DEBUG|Loading system settings\n"
            "INFO |Working folders: \n"
            "INFO |\t Index folder: " +
                index.string() +
                "\n"
                "INFO |\t File folder: /backups\n"
                "INFO |\t Temporary folder: " +
                (index / "temp").string() +
                "\n"
                "INFO |System settings loaded from " +
                path.string() + "; AllowRemote=True\n");
}

TEST_F(SettingsLogTest, FailedLoadIsLoggedAndPassedOn) {
  auto path = folder_.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"Port": "abc"}})");
  OptionHelper helper(path.string());
  // The original exception type has to reach the caller; the log line checked next is written in
  // addition and does not replace it.
  EXPECT_THROW(helper.LoadSettings(), ConfigurationException);
  // The expected text stops at the opening quote of the type name, so the test does not depend on
  // how that type is spelled.
  EXPECT_NE(Log().find("ERROR|Load system settings failed: Failed to convert configuration "
                       "value 'abc' at 'Setting:Port' to type '"),
            std::string::npos)
      << Log();
}

// The live flag goes off, so that nothing runs over a missing catalogue; the file keeps the
// recorded set-up, so that first set-up never opens again.
TEST_F(SettingsLogTest, MissingCatalogueFolderTurnsTheLiveSetupFlagOffButNoSaveClearsTheRecord) {
  auto path = folder_.Path() / "appsettings.json";
  // The folder "gone" is named but never created, which is what makes the load switch the live
  // flag off.
  Write(path, R"({"Setting": {"IsInit": true}, "Storage": {"IndexDBPath": ")" +
                  (folder_.Path() / "gone").string() + R"("}})");
  OptionHelper helper(path.string());
  helper.LoadSettings();
  EXPECT_FALSE(helper.AppOption()->IsInit);
  EXPECT_NE(Log().find("WARN |Qim Backup is NOT yet initialized\n"), std::string::npos);
  EXPECT_NE(Read(path).find("\"IsInit\": true"), std::string::npos) << "the load writes nothing";
  // RecordedIsInit keeps what the file said, apart from AppOption()->IsInit. The save writes the
  // recorded value, and the last check shows that it does not switch the live flag back on.
  EXPECT_TRUE(helper.RecordedIsInit());
  helper.SaveConfigAsync();
  auto saved = nlohmann::json::parse(Read(path).substr(3));
  EXPECT_EQ(saved["Setting"]["IsInit"], true);
  EXPECT_FALSE(helper.AppOption()->IsInit);
}

TEST_F(SettingsLogTest, ASaveKeepsTheSectionsTheRecordsDoNotHold) {
  auto path = folder_.Path() / "appsettings.json";
  // GoogleEndpoints is a top-level section without a member in the settings records. It holds a
  // list, a boolean, a fraction and a null to show that a save keeps the JSON types and does not
  // turn them all into text.
  Write(path, R"({"Setting": {"Port": 8080}, "GoogleEndpoints": {"DriveRoot": "http://x/",
                  "TokenUris": ["http://x/token"], "Flag": true, "Count": 1.5, "None": null}})");
  OptionHelper helper(path.string());
  helper.LoadSettings();
  helper.SaveConfigAsync();
  auto saved = nlohmann::json::parse(Read(path).substr(3));
  EXPECT_EQ(saved["Setting"]["Port"], 8080);
  EXPECT_EQ(saved["GoogleEndpoints"],
            nlohmann::json::parse(R"({"DriveRoot": "http://x/", "TokenUris": ["http://x/token"],
                                     "Flag": true, "Count": 1.5, "None": null})"));
}

TEST(SettingsFileTest, ClampsAndIgnoredValuesTable) {
  TempFolder folder;
  struct Case {
    std::string json;
    // Picks the value to compare, so one table can cover members of both records, whether they are
    // fields or getters.
    std::function<int32_t(const Loaded&)> member;
    int32_t expected;
  };
  auto threads = [](const Loaded& s) { return s.app->BackupThreads; };
  auto timeout = [](const Loaded& s) { return s.app->NetworkTimeout(); };
  auto work_threads = [](const Loaded& s) { return s.storage->WorkThreads(); };
  auto retries = [](const Loaded& s) { return s.storage->Retries(); };
  auto size = [](const Loaded& s) { return s.storage->MaxStorageSize(); };
  // BackupThreads and NetworkTimeout go to the nearest bound, 2 to 16 and 30 to 1800, and an empty
  // timeout keeps its default of 120. WorkThreads outside 1 to 11 becomes 1, so 11 stays but 12
  // drops to 1. Retries falls from 7 to 0, and MaxStorageSize has a minimum of 20.
  for (const Case& c : {
           Case{R"({"Setting": {}})", threads, 2},
           Case{R"({"Setting": {"BackupThreads": 1}})", threads, 2},
           Case{R"({"Setting": {"BackupThreads": 3}})", threads, 3},
           Case{R"({"Setting": {"BackupThreads": 8}})", threads, 8},
           Case{R"({"Setting": {"BackupThreads": 15}})", threads, 15},
           Case{R"({"Setting": {"BackupThreads": 100}})", threads, 16},
           Case{R"({"Setting": {"BackupThreads": -4}})", threads, 2},
           Case{R"({"Setting": {"NetworkTimeout": 5}})", timeout, 30},
           Case{R"({"Setting": {"NetworkTimeout": 5000}})", timeout, 1800},
           Case{R"({"Setting": {"NetworkTimeout": ""}})", timeout, 120},
           Case{R"({"Storage": {"WorkThreads": 0}})", work_threads, 1},
           Case{R"({"Storage": {"WorkThreads": 12}})", work_threads, 1},
           Case{R"({"Storage": {"WorkThreads": 11}})", work_threads, 11},
           Case{R"({"Storage": {"Retries": 7}})", retries, 0},
           Case{R"({"Storage": {"Retries": 3}})", retries, 3},
           Case{R"({"Storage": {"MaxStorageSize": 5}})", size, 20},
           Case{R"({"Storage": {"MaxStorageSize": 25}})", size, 25},
       }) {
    EXPECT_EQ(c.member(Load(folder, c.json)), c.expected) << c.json;
  }
}

TEST(SettingsFileTest, KeysBindInAnyLetterCase) {
  TempFolder folder;
  auto index = folder.Path() / "index";
  // IsInit is checked below, and it stays true just when the index folder exists.
  std::filesystem::create_directory(index);
  Loaded s = Load(folder, R"({"SETTING": {"isinit": true, "PORT": 2100, "smtphost": "m",
      "throttling": {"workdays": [2], "WORKHOURSMBPS": 7.5}},
    "storage": {"indexdbpath": ")" +
                              index.string() + R"(", "method": "GOOGLECLOUD",
      "googlestorageoption": {"bucket": "b"}}})");
  EXPECT_TRUE(s.app->IsInit);
  EXPECT_EQ(s.app->Port, 2100);
  EXPECT_EQ(s.app->SmtpHost, "m");
  EXPECT_EQ(*s.app->Throttling->WorkDays, std::vector<int32_t>{2});
  EXPECT_EQ(s.app->Throttling->WorkHoursMbps, *ExactDecimal::Parse("7.5"));
  // Letter case is ignored in the enum's names too, not just in the keys.
  EXPECT_EQ(s.storage->Method, StorageMethod::GoogleCloud);
  ASSERT_TRUE(s.storage->GoogleStorageOption);
  EXPECT_EQ(s.storage->GoogleStorageOption->Bucket, "b");
}

// Saves started together run one after another; the file and the limits in force are those of
// the save that took the lock last, and no temporary file is left.
TEST(SettingsFileTest, SavesStartedTogetherAllComplete) {
  TempFolder folder;
  auto path = folder.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"Port": 3}})");
  OptionHelper helper(path.string());
  helper.LoadSettings();
  std::vector<std::thread> savers;
  std::atomic<int> completed{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the thread runs. The other
    // captures are references, which hold because the threads are joined before the function ends.
    savers.emplace_back([&, i] {
      auto limits = std::make_shared<ThrottlingSettings>();
      // Gives each save its own value, 100 to 107, so that the file shows whose limits it holds.
      limits->WorkStartMinutes = 100 + i;
      helper.SaveConfigAsync(limits);
      ++completed;
    });
  }
  for (auto& t : savers)
    t.join();
  EXPECT_EQ(completed, 8);
  auto saved = nlohmann::json::parse(Read(path).substr(3));
  EXPECT_EQ(saved["Setting"]["Port"], 3);
  // Which save comes last is not fixed, so the file is compared with the limits in memory and not
  // with a number. A mismatch would mean that file and memory were taken from different saves.
  EXPECT_EQ(saved["Setting"]["Throttling"]["WorkStartMinutes"],
            helper.AppOption()->Throttling->WorkStartMinutes);
  ExpectOnlyTheSettingsFile(folder);
}

// A save that cannot replace the file reports the cause, leaves what stands there alone and no
// temporary file behind.
TEST(SettingsFileTest, FailedSaveReportsTheCauseAndLeavesNoTemporaryFile) {
  TempFolder folder;
  auto path = folder.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"Port": 3}})");
  OptionHelper helper(path.string());
  helper.LoadSettings();
  std::filesystem::remove(path);
  // A folder now stands where the file was, and a plain file cannot replace it. Unlike a removed
  // write permission, this also stops a save that runs as root.
  std::filesystem::create_directory(path);
  // Gives the folder some content, so that the check after the failed save can tell whether it was
  // left untouched.
  Write(path / "keep", "x");
  try {
    helper.SaveConfigAsync();
    ADD_FAILURE() << "a save that could not replace the file reported success";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Save system settings failed: ")) << e.what();
  }
  EXPECT_EQ(Read(path / "keep"), "x");
  ExpectOnlyTheSettingsFile(folder);
}

// Settings of the layers above the host travel through a save like every other member, and an
// unset one is not written at all.
TEST(SettingsFileTest, ServiceUrlAndKeyFileSecretSurviveASave) {
  TempFolder folder;
  auto path = folder.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"ServiceBaseUrl": "https://svc.example",
                              "ConsoleUrl": "https://backup.example:2000/"},
                  "Storage": {"KeyFileSecret": "A1234567890123456789012345678901"}})");
  OptionHelper helper(path.string());
  helper.LoadSettings();
  EXPECT_EQ(helper.AppOption()->ServiceBaseUrl, "https://svc.example");
  EXPECT_EQ(helper.AppOption()->ConsoleUrl, "https://backup.example:2000/");
  EXPECT_EQ(helper.StorageOption()->KeyFileSecret, "A1234567890123456789012345678901");
  helper.SaveConfigAsync();
  // A new helper proves that the values came back from the file.
  OptionHelper again(path.string());
  again.LoadSettings();
  EXPECT_EQ(again.AppOption()->ServiceBaseUrl, "https://svc.example");
  EXPECT_EQ(again.AppOption()->ConsoleUrl, "https://backup.example:2000/");
  EXPECT_EQ(again.StorageOption()->KeyFileSecret, "A1234567890123456789012345678901");

  // The two addresses are optional values and are unset with reset. KeyFileSecret is a plain
  // string here, for which empty counts as unset, so it is cleared and its key must be missing
  // from the file as well.
  again.AppOption()->ServiceBaseUrl.reset();
  again.AppOption()->ConsoleUrl.reset();
  again.StorageOption()->KeyFileSecret.clear();
  again.SaveConfigAsync();
  std::string saved = Read(path);
  EXPECT_EQ(saved.find("ServiceBaseUrl"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("ConsoleUrl"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("KeyFileSecret"), std::string::npos) << saved;
}

// The listener sees the bound records of every load, and what it refuses fails the load.
TEST(SettingsFileTest, LoadedListenerRunsOnEveryLoadAndCanFailIt) {
  TempFolder folder;
  auto path = folder.Path() / "appsettings.json";
  Write(path, R"({"Setting": {"Port": 7}, "Storage": {"KeyFileSecret": "bad"}})");
  std::vector<int32_t> ports;
  // The listener belongs to the class, so it also applies to the helper created after it. It holds
  // a reference to ports and has to be removed before that vector goes out of scope.
  OptionHelper::SetLoadedListener([&](const OptionHelper& loaded, const ConfigurationView&) {
    // Recorded before the check, so a load that is then refused still appears in the list.
    ports.push_back(loaded.AppOption()->Port);
    if (loaded.StorageOption()->KeyFileSecret == "bad")
      throw std::invalid_argument("refused by the listener");
  });
  OptionHelper helper(path.string());
  try {
    helper.LoadSettings();
    ADD_FAILURE() << "a refused setting was loaded";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "refused by the listener");
  }
  // This file has no KeyFileSecret. The load succeeds because the records are bound afresh and the
  // refused value from the first attempt does not linger.
  Write(path, R"({"Setting": {"Port": 8}})");
  EXPECT_NO_THROW(helper.LoadSettings());
  // A null listener turns the calls off. The load after it adds nothing, so ports holds 7 and 8
  // and no second 8.
  OptionHelper::SetLoadedListener(nullptr);
  helper.LoadSettings();
  EXPECT_EQ(ports, (std::vector<int32_t>{7, 8}));
}

}  // namespace
}  // namespace host
