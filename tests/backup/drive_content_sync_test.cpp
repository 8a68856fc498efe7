// The content transfer of one Drive version against the fake Google server and a real local
// storage folder: stored objects decode to the fake's bytes or exports in both compression
// modes, the content size never counts the header, refused and mismatched downloads are error
// rows that store nothing, storage failures take back what was stored, and every temporary file
// goes, also for two transfers of one id at once.
#include "backup/drive_content_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backuper_base.h"
#include "catalogue/db_local_index.h"
#include "google/google_drive_api.h"
#include "host/ruv_utilities.h"
#include "records/drive_file.h"
#include "storage/Local/local_storage_provider.h"
#include "storage/Store/config_util.h"
#include "tests/backup/faulty_storage.h"
#include "tests/google/api_test_support.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using backup_test::FaultyStorage;
using nlohmann::json;
using Op = FaultyStorage::Operation;

// Exercises SyncFileAsync, which fetches or exports one file's content and stores it as a data
// object with a ".json" metadata object beside it, and compares the outcome with the storage
// folder, the local index, the error rows and the FileUsed count. Seed has to run before Sync and
// Fault, since it creates the user and the API client that they use. Transfers save through
// FaultyStorage, which counts calls and can fail them, while Stored and Exists read the local
// provider beneath it, so that looking neither counts nor fails.
constexpr const char* kContentContainer = "rarozurid";
constexpr const char* kDocType = "application/vnd.google-apps.document";
constexpr const char* kDocxType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Text that LZ4 cannot make smaller: letters and digits drawn at random.
std::string Incompressible(size_t size, uint32_t seed) {
  // Exactly 64 symbols, 26 + 26 + 10 + 2, so each remainder below picks one of them, all with
  // equal chance. LZ4 replaces repeated sequences and has no entropy stage, so random text does
  // not shrink although it uses only 64 byte values.
  static const char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The standard fixes the sequence of mt19937 for a given seed, so the same call gives the same
  // text on every run and platform.
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text)
    c = kSymbols[random() % 64];
  return text;
}

// The least concrete BackuperBase. A transfer uses the task's TaskInfo, storage, clock,
// ErrorHistory and FileUsed, but no whole run is started here, so StartBackupAsync has nothing to
// do.
class ContentTestTask : public BackuperBase {
 public:
  void StartBackupAsync(std::stop_token) override {}
};

// What a data object holds once its header is read and its body unpacked.
struct StoredDriveObject {
  storage::StoreFileHeader header;
  std::string content;
};

// The order of the members matters. index_ is built from the path of folder_, which must therefore
// stand before it, and options_ stands before local_, which is given its address, so that it is
// also destroyed after it.
class DriveContentSyncTest : public ::testing::Test {
 protected:
  // index_ is constructed before the body runs but opened at its end, once its folder exists.
  // BasePath is likewise set before the storage provider is constructed from the options.
  DriveContentSyncTest()
      : index_((folder_.Path() / "index").string(), "pw",
               catalogue::RarOzurid_DB_TYPE::USER_DRIVE_LOCALFILE_LIST, "example.com", "1001") {
    fake_.UseFakeEndpoints();
    options_.BasePath = (folder_.Path() / "storage").string();
    local_ = std::make_shared<storage::LocalStorageProvider>(&options_);
    faulty_ = std::make_shared<FaultyStorage>(local_);
    // The task and the index agree on the domain and the user id. They label the backup only: the
    // downloads are made as user_, which Seed sets.
    task_.TaskInfo.DomainName = "example.com";
    task_.TaskInfo.Email = "ann@example.com";
    task_.TaskInfo.UserId = "1001";
    task_.TaskInfo.BackupId = 3;
    task_.TaskInfo.App = google::GOOGLE_APP::DRIVES;
    task_.SetStorage(faulty_);
    task_.SetClock(clock_);
    fs::create_directories(folder_.Path() / "index");
    EXPECT_TRUE(index_.OpenDB());
  }
  ~DriveContentSyncTest() override { index_.CloseDB(); }

  // A user holding the files; the listed records of all of them, by id.
  std::map<std::string, records::DriveFile> Seed(const json& files) {
    // Lists the files through the API client after creating them, so that tests hand SyncFileAsync
    // records as a listing gives them, with Google's size and MD5 where there are any.
    user_ = fake_.NewUser({{"drive", {{"files", files}}}});
    api_ = std::make_unique<google::GoogleDriveApi>();
    google_test::Prepare(*api_, fake_, user_, google::GOOGLE_APP::DRIVES, clock_, log_);
    api_->Service = api_->GetDriveService(api_->GetCredential());
    std::map<std::string, records::DriveFile> listed;
    for (auto& f : api_->GetDriveFilesAsync({})) {
      // The id is copied out before the record is moved into the map.
      std::string id = f.Id.value_or("");
      listed.emplace(id, std::move(f));
    }
    return listed;
  }
  // Bound to user_, so it has effect only when called after Seed.
  void Fault(const std::string& path, json fault, int times = -1) {
    fake_.AddFault(
        {{"match", {{"path", path}, {"user", user_}}}, {"times", times}, {"fault", fault}});
  }
  // The texts decide more than the wording of the error rows: a shortcut leaves a row with
  // kDriveContentTexts and none with kSharedDriveContentTexts.
  DriveContentSync Sync(const DriveContentTexts& texts, bool compress) {
    return DriveContentSync(texts, task_, *api_, index_, TempFolder(), compress);
  }
  std::string TempFolder() const { return (folder_.Path() / "temp").string(); }

  // Copies the object to the file "fetched", splits off the header and unpacks the rest if the
  // header says that it is compressed. The copy stays until the next call, and
  // StoresContentAndExportsInBothModes takes its size from there.
  StoredDriveObject Stored(const std::string& name) {
    std::string path = (folder_.Path() / "fetched").string();
    EXPECT_TRUE(local_->GetBlobFileAsync(kContentContainer, name, path)) << name;
    std::ifstream in(path, std::ios::binary);
    storage::Bytes head(storage::ConfigUtil::kHeaderSize);
    // Reading exactly the header's length leaves the stream at the first byte of the body, where
    // both branches below go on.
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    StoredDriveObject out;
    out.header = storage::ConfigUtil::BytesToHeader(&head);
    std::ostringstream body;
    if (out.header.IsCompressed)
      host::RuvUtilities::LZ4DecompressStream(in, body);
    else
      body << in.rdbuf();
    // With an empty plain body, inserting no characters sets failbit on the stream, but str()
    // still returns the empty text.
    out.content = body.str();
    return out;
  }
  bool Exists(const std::string& name) {
    return local_->DoesBlobExistAsync(kContentContainer, name);
  }
  // A row without a message becomes an empty string and is not dropped, so the number of rows
  // stays true.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const auto& row : task_.ErrorHistory.ToVector())
      rows.push_back(row.Message.value_or(""));
    return rows;
  }
  // Existence is asked first because the folder may not have been made at all, and is_empty throws
  // on a path that does not exist.
  bool TempFolderEmpty() const { return !fs::exists(TempFolder()) || fs::is_empty(TempFolder()); }

  test_support::TempFolder folder_;
  google_test::FakeGoogle fake_;
  google_test::CapturedLog log_;
  std::shared_ptr<google_test::FakeClock> clock_ = std::make_shared<google_test::FakeClock>();
  host::LocalProviderOptions options_;
  std::shared_ptr<storage::LocalStorageProvider> local_;
  std::shared_ptr<FaultyStorage> faulty_;
  ContentTestTask task_;
  catalogue::DBLocalIndex index_;
  std::string user_;
  std::unique_ptr<google::GoogleDriveApi> api_;
};

TEST_F(DriveContentSyncTest, StoresContentAndExportsInBothModes) {
  const std::string text(70000, 'x');
  auto files =
      Seed(json::array({{{"id", "bin1"}, {"name", "a.txt"}, {"content", text}},
                        {{"id", "doc1"},
                         {"name", "Doc"},
                         {"mimeType", kDocType},
                         {"exports", {{kDocxType, "docx bytes"}, {"application/pdf", "pdf"}}}},
                        {{"id", "form1"},
                         {"name", "Form"},
                         {"mimeType", "application/vnd.google-apps.form"},
                         {"exports", {{"application/zip", "zip bytes"}}}},
                        {{"id", "empty1"}, {"name", "empty.bin"}, {"content", ""}}}));
  // An export has no size from Google, so its header holds 0, while ContentSize still counts the
  // exported bytes: 10 for "docx bytes".
  struct Case {
    std::string id;
    std::string content;
    int64_t header_length;  // Google's size
  } cases[] = {
      {"bin1", text, 70000},
      {"doc1", "docx bytes", 0},
      {"form1", "zip bytes", 0},
      {"empty1", "", 0},
  };
  for (bool compress : {true, false}) {
    auto sync = Sync(kDriveContentTexts, compress);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id + (compress ? " compressed" : " plain"));
      // The suffix keeps the modes apart: bin1 is stored as u/drives/bin1_1 compressed and as
      // u/drives/bin1_2 plain, so the second pass cannot be satisfied by objects of the first.
      const std::string name = "u/drives/" + c.id + (compress ? "_1" : "_2");
      // FileUsed adds up over all transfers of the task, so one transfer is measured by the
      // difference.
      int64_t used = task_.FileUsed;
      DriveContentResult result = sync.SyncFileAsync(files.at(c.id), name, "#01 | ", {});
      // The bytes of the content before packing and without the header, hence the same in both
      // modes.
      EXPECT_EQ(result.ContentSize, static_cast<int64_t>(c.content.size()));
      StoredDriveObject stored = Stored(name);
      EXPECT_EQ(stored.content, c.content);
      EXPECT_EQ(stored.header.FileKind, storage::StoreFileKind::DriveObject);
      EXPECT_EQ(stored.header.IsCompressed, compress ? 1 : 0);
      EXPECT_EQ(stored.header.ContentLength, c.header_length);
      // The size of the data object as stored, header included and packed where compressed. It
      // relies on the call of Stored above having just written this copy.
      int64_t data = static_cast<int64_t>(fs::file_size(folder_.Path() / "fetched"));
      auto indexed = index_.GetLocalFile(name + ".json");
      ASSERT_TRUE(indexed);
      EXPECT_GT(indexed->Size, 0);
      // StoredSize covers both objects, the data object and the metadata object, whose size is
      // read from its entry in the index.
      EXPECT_EQ(result.StoredSize, data + indexed->Size);
      EXPECT_EQ(task_.FileUsed - used, result.StoredSize);
      ASSERT_TRUE(Exists(name + ".json"));
      EXPECT_TRUE(TempFolderEmpty());
    }
  }
  EXPECT_TRUE(Rows().empty());
}

TEST_F(DriveContentSyncTest, RefusedOrUnfetchableContentIsARowAndStoresNothing) {
  auto files = Seed(json::array(
      {{{"id", "bin1"}, {"name", "a.bin"}, {"contentSize", 5000}},
       {{"id", "big1"},
        {"name", "Big"},
        {"mimeType", kDocType},
        {"exports", {{kDocxType, "docx"}}}},
       {{"id", "bad1"}, {"name", "bad.exe"}, {"content", "virus"}, {"abusive", true}},
       {{"id", "map1"}, {"name", "Map"}, {"mimeType", "application/vnd.google-apps.map"}},
       {{"id", "cut1"}, {"name", "cut.bin"}, {"contentSize", 5000}},
       {{"id", "sc1"},
        {"name", "Link"},
        {"mimeType", "application/vnd.google-apps.shortcut"},
        {"shortcutDetails", {{"targetId", "bin1"}, {"targetMimeType", "text/plain"}}}}}));
  Fault("^/drive/v3/files/bin1$",
        {{"kind", "error"},
         {"status", 403},
         {"reason", "fileNotDownloadable"},
         {"message", "Only files with binary content can be downloaded."}});
  // A document's export is fetched from this path and not from /drive/v3/files/, so this fault
  // reaches big1.
  Fault("^/feeds/download/export$", {{"kind", "error"},
                                     {"status", 403},
                                     {"reason", "exportSizeLimitExceeded"},
                                     {"message", "This file is too large to be exported."}});
  // The body breaks off after 100 of 5000 bytes, which has to count as a failed download and not
  // as a short file.
  Fault("^/drive/v3/files/cut1$", {{"kind", "cut"}, {"after", 100}});
  struct Case {
    std::string id;
    bool shared;
    std::string row;  // empty: none
  } cases[] = {
      {"bin1", false,
       "Sync. #bin1 a.bin failed: Only files with binary content can be downloaded. "
       "(fileNotDownloadable)"},
      {"big1", false,
       "Sync. #big1 Big failed: This file is too large to be exported. (exportSizeLimitExceeded)"},
      {"big1", true, "#big1: This file is too large to be exported. (exportSizeLimitExceeded)"},
      {"bad1", false, "#bad1 bad.exe was marked as abusive, cann't be downloaded"},
      {"map1", false, "#map1"},
      {"cut1", false, "Sync. #cut1 cut.bin failed: "},
      {"sc1", false, "#sc1"},
      {"sc1", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (c.shared ? " shared" : ""));
    task_.ErrorHistory.Clear();
    // The same record is reported differently by kind of drive: big1 gives "Sync. #big1 Big
    // failed: " for a user's drive and "#big1: " for a shared one.
    auto sync = Sync(c.shared ? kSharedDriveContentTexts : kDriveContentTexts, true);
    DriveContentResult result = sync.SyncFileAsync(files.at(c.id), "u/" + c.id, "#01 | ", {});
    // -1 says that nothing was stored, also for the shortcut that leaves no row. An empty file is
    // different: its header and metadata give a size above 0.
    EXPECT_EQ(result.StoredSize, -1);
    std::vector<std::string> rows = Rows();
    if (c.row.empty()) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      // Only the beginning is compared, because some rows, such as that of the cut download, go on
      // with details that the case does not spell out.
      EXPECT_EQ(rows[0].substr(0, c.row.size()), c.row);
    }
    EXPECT_FALSE(Exists("u/" + c.id));
    EXPECT_FALSE(Exists("u/" + c.id + ".json"));
    EXPECT_TRUE(TempFolderEmpty());
  }
  // Not one save was tried in the eight cases, not even of metadata: the content has to be fetched
  // before anything is stored.
  EXPECT_EQ(faulty_->Calls(Op::Save), 0);
  EXPECT_EQ(task_.FileUsed, 0);
}

TEST_F(DriveContentSyncTest, ContentThatDiffersFromGoogleSizeOrMd5StoresNothing) {
  auto files = Seed(json::array({{{"id", "bin1"}, {"name", "a.bin"}, {"content", "hello"}}}));
  // The download is the same 5 bytes in all cases. Only the copied record is altered, so each
  // mismatch comes from what the listing claimed.
  records::DriveFile wrong_size = files.at("bin1");
  wrong_size.Size = 6;
  records::DriveFile wrong_md5 = files.at("bin1");
  wrong_md5.Md5Checksum = "00000000000000000000000000000000";
  // The same digest in capitals. Letter case must not count as a difference, so this content is
  // stored.
  records::DriveFile upper_md5 = files.at("bin1");
  for (char& ch : *upper_md5.Md5Checksum)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const records::DriveFile* file;
    std::string row;
  } cases[] = {
      {&wrong_size, "Sync. #bin1 a.bin failed: Downloaded 5 bytes where Google's size is 6."},
      {&wrong_md5,
       "Sync. #bin1 a.bin failed: The downloaded content's MD5 "
       "5d41402abc4b2a76b9719d911017c592 differs from Google's md5Checksum "
       "00000000000000000000000000000000."},
      {&upper_md5, ""},
  };
  auto sync = Sync(kDriveContentTexts, false);
  for (const auto& c : cases) {
    task_.ErrorHistory.Clear();
    // All cases share the name u/x, so the one that stores has to stay last; after it, Exists
    // would be true for the others too.
    DriveContentResult result = sync.SyncFileAsync(*c.file, "u/x", "#01 | ", {});
    EXPECT_EQ(Exists("u/x"), c.row.empty()) << c.row;
    EXPECT_EQ(result.StoredSize > 0, c.row.empty()) << c.row;
    EXPECT_EQ(Rows(), c.row.empty() ? std::vector<std::string>{} : std::vector{c.row});
  }
}

TEST_F(DriveContentSyncTest, StorageFailuresTakeBackTheMetadataObject) {
  auto files = Seed(json::array({{{"id", "bin1"}, {"name", "a.bin"}, {"content", "hello"}}}));
  struct Case {
    bool metadata;  // the failing object: the metadata or the data object
    FaultyStorage::Fault fault;
    std::string row;
    // How often the data object is tried. A save that throws or returns false is tried three
    // times, a cancelled one once. When the metadata object fails, the count is 0, because it is
    // stored first and the data object is then not begun.
    int data_saves;
  } cases[] = {
      {true, FaultyStorage::Fault::Throw, "Sync. meta data file to storage failed: #bin1 a.bin", 0},
      {false, FaultyStorage::Fault::Throw, "Sync. to storage failed: #bin1 a.bin", 3},
      {false, FaultyStorage::Fault::ReturnFalse, "Sync. to storage failed: #bin1 a.bin", 3},
      {false, FaultyStorage::Fault::Cancel, "Sync file failed: #bin1 a.bin - ", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Calls are counted by name, so a new name for each case, u/bin1_1 to u/bin1_4, starts the
    // count at zero.
    const std::string name = "u/bin1_" + std::to_string(++n);
    SCOPED_TRACE(name);
    task_.ErrorHistory.Clear();
    faulty_->ClearFaults();
    const bool metadata = c.metadata;
    // The comparison picks one of the two objects: with metadata true only names ending in ".json"
    // fail, with false only the others.
    faulty_->AddFault(
        Op::Save,
        [metadata](const std::string& blob) { return blob.ends_with(".json") == metadata; },
        c.fault);
    auto sync = Sync(kDriveContentTexts, true);
    DriveContentResult result = sync.SyncFileAsync(files.at("bin1"), name, "#01 | ", {});
    EXPECT_EQ(result.StoredSize, -1);
    // One row for the transfer, however many times the save was tried.
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].substr(0, c.row.size()), c.row);
    EXPECT_EQ(faulty_->Calls(Op::Save, name), c.data_saves);
    EXPECT_FALSE(Exists(name));
    // In the last three cases the metadata object was already stored when the data object failed.
    // The object, its index entry and its share of FileUsed must all be taken back, or the index
    // would name content that does not exist.
    EXPECT_FALSE(Exists(name + ".json"));
    EXPECT_FALSE(index_.GetLocalFile(name + ".json"));
    EXPECT_EQ(task_.FileUsed, 0);
    EXPECT_TRUE(TempFolderEmpty());
  }
}

TEST_F(DriveContentSyncTest, CancellationDuringTheDownloadIsASyncFileFailedRow) {
  auto files = Seed(json::array({{{"id", "bin1"}, {"name", "a.bin"}, {"contentSize", 100000}}}));
  // The body stops after 1000 of 100000 bytes, so the download is under way but cannot finish
  // before the stop arrives.
  Fault("^/drive/v3/files/bin1$", {{"kind", "stall"}, {"after", 1000}});
  std::stop_source stop;
  int64_t since = fake_.Seq();
  std::thread canceller([&] {
    // Once the fake has the request (it logs on arrival), the body is stalled.
    while (fake_.Log(since, user_, "^/drive/v3/files/bin1$").empty())
      std::this_thread::yield();
    stop.request_stop();
  });
  auto sync = Sync(kDriveContentTexts, false);
  DriveContentResult result =
      sync.SyncFileAsync(files.at("bin1"), "u/bin1", "#01 | ", stop.get_token());
  // Joined before the assertions: an ASSERT that returned with the thread still joinable would end
  // the whole program through std::terminate.
  canceller.join();
  EXPECT_EQ(result.StoredSize, -1);
  ASSERT_EQ(Rows().size(), 1u);
  // A cancelled download is worded "Sync file failed", unlike the "Sync. #bin1 a.bin failed" of a
  // refused one.
  EXPECT_EQ(Rows()[0].rfind("Sync file failed: #bin1 a.bin - ", 0), 0u) << Rows()[0];
  EXPECT_EQ(faulty_->Calls(Op::Save), 0);
  EXPECT_TRUE(TempFolderEmpty());
}

// An id so long that a temporary name made of it would pass 255 bytes: the metadata object and
// a small store file are stored from memory and need no such name.
TEST_F(DriveContentSyncTest, AnIdTooLongForATemporaryNameIsStored) {
  // This leaves only 35 of the 255 bytes for whatever a temporary name adds. The object name
  // passed below is short, so the id alone is what is too long.
  const std::string id(220, 'L');
  auto files = Seed(json::array({{{"id", id}, {"name", "a.bin"}, {"content", "hello"}}}));
  auto sync = Sync(kDriveContentTexts, true);
  DriveContentResult result = sync.SyncFileAsync(files.at(id), "u/long", "#01 | ", {});
  EXPECT_GT(result.StoredSize, 0);
  EXPECT_EQ(result.ContentSize, 5);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Stored("u/long").content, "hello");
  EXPECT_TRUE(Exists("u/long.json"));
  EXPECT_TRUE(TempFolderEmpty());
}

// Store files up to the memory limit are stored from memory, larger ones from a temporary file;
// either way the object is the header, then the file packer's frame or the plain content.
TEST_F(DriveContentSyncTest, StoreFilesEitherSideOfTheMemoryLimitHoldTheSameBytes) {
  const size_t limit = DriveContentSync::kInMemoryLimit;
  const size_t header = storage::ConfigUtil::kHeaderSize;
  // The limit is for the whole store file, header included: "fits" comes to exactly kInMemoryLimit
  // bytes and "over" to one more. For the packed cases the packed size decides, so "packedfits"
  // stays well below the limit and "packedover" well above it, since random text does not shrink.
  struct Case {
    std::string id;
    size_t size;
    bool compress;
    bool in_memory;
  } cases[] = {
      {"fits", limit - header, false, true},
      {"over", limit - header + 1, false, false},
      {"small", 1024, true, true},
      {"packedfits", limit / 2, true, true},
      {"packedover", limit + 4096, true, false},
  };
  json seeded = json::array();
  std::map<std::string, std::string> contents;
  for (const Case& c : cases) {
    contents[c.id] = Incompressible(c.size, static_cast<uint32_t>(c.size));
    seeded.push_back({{"id", c.id}, {"name", c.id + ".bin"}, {"content", contents[c.id]}});
  }
  auto files = Seed(seeded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string name = "u/" + c.id;
    auto sync = Sync(kDriveContentTexts, c.compress);
    DriveContentResult result = sync.SyncFileAsync(files.at(c.id), name, "#01 | ", {});
    ASSERT_GT(result.StoredSize, 0);
    const std::string& content = contents[c.id];
    // The expected object is put together apart from the transfer. Its header holds the size of
    // the unpacked content, also when the body is compressed.
    const storage::Bytes head = storage::ConfigUtil::GetCustomFileHeader(
        storage::StoreFileKind::DriveObject, static_cast<int64_t>(content.size()), c.compress);
    std::string expected(head.begin(), head.end());
    if (c.compress) {
      const std::string input = (folder_.Path() / "input").string();
      // The packer reads from a file. This temporary stream closes at the end of the statement, so
      // all bytes are on disk before packing starts.
      std::ofstream(input, std::ios::binary) << content;
      std::ostringstream frame;
      ASSERT_TRUE(host::RuvUtilities::LZ4CompressFileAsync(input, frame));
      expected += frame.str();
    } else {
      expected += content;
    }
    ASSERT_TRUE(
        local_->GetBlobFileAsync(kContentContainer, name, (folder_.Path() / "fetched").string()));
    std::ifstream in(folder_.Path() / "fetched", std::ios::binary);
    std::ostringstream stored;
    stored << in.rdbuf();
    // EXPECT_TRUE instead of EXPECT_EQ, so that a mismatch prints the two sizes and not the large
    // contents.
    EXPECT_TRUE(stored.str() == expected)
        << stored.str().size() << " bytes, not " << expected.size();
    // A stream save means that the object came from memory, a file save that it came from a
    // temporary file. For each name there must be exactly one of the two.
    EXPECT_EQ(faulty_->Calls(Op::SaveStream, name), c.in_memory ? 1 : 0);
    EXPECT_EQ(faulty_->Calls(Op::SaveFile, name), c.in_memory ? 0 : 1);
    EXPECT_TRUE(TempFolderEmpty());
  }
  EXPECT_TRUE(Rows().empty());
}

// A shortcut redirected to a file of the same run transfers that id twice at once; the content
// packs to more than the memory limit, so that each transfer has a temporary file.
TEST_F(DriveContentSyncTest, TwoTransfersOfOneIdKeepTheirOwnFiles) {
  const std::string content = Incompressible(DriveContentSync::kInMemoryLimit + 300000, 7);
  auto files = Seed(json::array({{{"id", "bin1"}, {"name", "a.bin"}, {"content", content}}}));
  // Both threads use this one object, and through it the same task, API client and index, so
  // SyncFileAsync has to bear calls at the same time.
  auto sync = Sync(kDriveContentTexts, true);
  // Each thread writes its own element and both are read after the join, so no lock is needed.
  DriveContentResult results[2];
  std::thread other(
      [&] { results[1] = sync.SyncFileAsync(files.at("bin1"), "u/sc_1", "#02 | ", {}); });
  // The object names differ while the record is the same, so what the two transfers could fight
  // over is a temporary name made from the id.
  results[0] = sync.SyncFileAsync(files.at("bin1"), "u/bin1_1", "#01 | ", {});
  other.join();
  for (const std::string name : {"u/bin1_1", "u/sc_1"})
    EXPECT_TRUE(Stored(name).content == content) << name;
  EXPECT_GT(results[0].StoredSize, 0);
  EXPECT_GT(results[1].StoredSize, 0);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(TempFolderEmpty());
}

}  // namespace
}  // namespace backup
