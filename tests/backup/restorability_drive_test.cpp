// The Drive share of the restorability checker on a small My Drive catalogue built by hand from a
// fake user's files and uploaded to a local storage: the correct backup passes in both modes, and
// each kind of damage is reported.
#include "tests/backup/restorability_drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "host/ruv_globals.h"
#include "host/ruv_utilities.h"
#include "records/drive_file.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "storage/Store/config_util.h"
#include "tests/backup/backup_storage_kinds.h"
#include "tests/google/fake_google.h"
#include "tests/support/temp_folder.h"

namespace backup_test {
namespace restorability_drive_test {

using nlohmann::json;
namespace fs = std::filesystem;

// The catalogues are created with this password and the checker gets the same one through user_,
// so the two must agree for it to open them.
constexpr char kPassword[] = "drive-checker-password";
// Base for the snapshot numbers of the tests: kSnapshot + 50 is the 1700000150 expected in a fault
// text, so changing this value means changing that text too.
constexpr int32_t kSnapshot = 1700000100;
const std::string kContainer = host::RuvGlobals::StorageContainerName;

// Google's side of the catalogue. The versions 3 and 1 reappear in the object names and rows that
// Build writes. neverStored is in no snapshot, yet the undamaged case expects no fault, so a file
// Google has and the snapshot lacks is not reported by itself.
json Members() {
  return json::parse(R"({"drive": {"files": [
    {"id": "fileAAAA01", "name": "alpha.txt", "mimeType": "text/plain", "content": "alpha bytes",
     "version": 3},
    {"id": "b2", "name": "bee.bin", "content": "bee", "version": 1},
    {"id": "folder0001", "name": "Stuff", "mimeType": "application/vnd.google-apps.folder"},
    {"id": "short00001", "name": "to alpha", "mimeType": "application/vnd.google-apps.shortcut",
     "shortcutDetails": {"targetId": "fileAAAA01", "targetMimeType": "text/plain"}},
    {"id": "neverStored", "name": "late.txt", "content": "late", "version": 1}]}})");
}

// Puts each fault on its own line for failure messages; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults)
    text += "\n  " + fault;
  return text;
}

// One table row: apply spoils the backup that SetUp has built, and reported lists fragments that
// must all occur in a single fault. An empty list means that no fault at all may be reported. The
// fixture is declared inside the parameter type because it derives from TestWithParam<Damage> and
// so has to come after this struct.
struct Damage {
  const char* name;
  std::function<void(class RestorabilityCheckerDriveTest&)> apply;
  std::vector<std::string> reported;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

// Holds one fake user, a local storage and the catalogues uploaded to it. The members are public
// so that the lambdas of kDamages can reach them.
class RestorabilityCheckerDriveTest : public ::testing::TestWithParam<Damage> {
 public:
  void SetUp() override {
    fake_.UseFakeEndpoints();
    email_ = fake_.NewUser(Members(), "drivecheck");
    // The user id is read back from the fake because object paths and catalogues are built from
    // it. user_ must be filled before options_, which takes the index path from it.
    user_ = {index_.Path().string(), fake_.Domain(), fake_.User(email_)["id"].get<std::string>(),
             email_, kPassword};
    options_ = *BackupStorageOptions("Local", user_.IndexDBPath, blobs_.Path().string());
    storage_ = MakeBackupStorage(options_);
    ASSERT_TRUE(storage_);
    // An ASSERT that fails in a helper leaves just that helper, but GoogleTest skips the test body
    // once SetUp has recorded a fatal failure.
    Build();
  }

  std::string Folder() const { return fake_.Domain() + "/" + user_.UserId + "/drives"; }
  // The two folder levels are the last two characters of the id and the two before them, then
  // comes id_version: fileAAAA01 at version 3 gives 01/AA/fileAAAA01_3.
  std::string Alpha() const { return Folder() + "/01/AA/fileAAAA01_3"; }
  // An id shorter than four characters is padded in front with underscores: b2 becomes __b2, hence
  // b2/__/__b2_1.
  std::string Bee() const { return Folder() + "/b2/__/__b2_1"; }
  // No catalogue row names this path; the orphan case stores a data object here without its
  // metadata.
  std::string Late() const { return Folder() + "/ed/or/neverStored_1"; }

  // A data object as the backup stores it: the kind-40 header, then the body or its LZ4 frame.
  void StoreObject(const std::string& name, const std::string& body, int64_t google_size,
                   bool compress, uint8_t kind = storage::StoreFileKind::DriveObject) {
    // The size goes into the header as given and is not derived from body, which lets a case write
    // a wrong length, such as 0 for the 11 bytes of alpha.
    storage::Bytes header = storage::ConfigUtil::GetCustomFileHeader(kind, google_size, compress);
    std::string bytes(header.begin(), header.end());
    if (compress) {
      fs::path plain = blobs_.Path() / "plain.tmp";
      // The temporary stream is destroyed at the end of this statement, so the file is flushed and
      // closed before the compressor reads it.
      std::ofstream(plain, std::ios::binary) << body;
      std::ostringstream frame;
      ASSERT_TRUE(host::RuvUtilities::LZ4CompressFileAsync(plain.string(), frame));
      bytes += frame.str();
    } else {
      bytes += body;
    }
    Put(name, bytes);
  }
  // The metadata object's name is the data object's name plus .json. Passing another id or bom =
  // false produces the damaged variants.
  void StoreMetadata(const std::string& name, const std::string& id, const std::string& file_name,
                     bool bom = true) {
    records::DriveFile file;
    file.Id = id;
    file.Name = file_name;
    std::string text =
        records::JsonSerializer::Serialize(file, records::GoogleBackupJson::DriveFile());
    Put(name + ".json", (bom ? "\xEF\xBB\xBF" : "") + text);
  }
  // Saves raw bytes with no header added. The damage cases call it on names that Build has already
  // stored and rely on the new object taking the old one's place.
  void Put(const std::string& name, const std::string& bytes) {
    fs::path file = blobs_.Path() / "object.tmp";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_TRUE(storage_->SaveBlobFileAsync(kContainer, name, file.string()));
  }
  template <class Db>
  void Upload(Db& db) {
    // The database is closed first so that the file copied to the storage is complete; the names
    // are still asked of the closed object.
    ASSERT_TRUE(db.CloseDB()) << db.LastErrorMsg();
    ASSERT_TRUE(storage_->SaveBlobFileAsync(kContainer, db.DBFileNameBase(), db.DBFilePath()));
  }
  // A row of the drives catalogue: where the object of one file version lies and how long its
  // content is. Entry makes the snapshot row that refers to it by the same id and version.
  static catalogue::BackupFile Version(const std::string& id, int64_t version,
                                       const std::string& path, int64_t size) {
    catalogue::BackupFile file;
    file.FileId = id;
    file.Version = version;
    file.RemotePath = path;
    file.FileSize = size;
    return file;
  }
  static catalogue::BackupFileSnapshot Entry(const std::string& id, int64_t version,
                                             bool folder = false) {
    catalogue::BackupFileSnapshot row;
    row.FolderId = "root";
    row.FileId = id;
    row.Version = version;
    row.IsFolder = folder;
    return row;
  }

  // Writes the correct backup: objects, then the drives catalogue, the snapshot and the log. Alpha
  // is compressed and bee is plain, so both storage forms are covered.
  void Build() {
    StoreObject(Alpha(), "alpha bytes", 11, true);
    StoreMetadata(Alpha(), "fileAAAA01", "alpha.txt");
    StoreObject(Bee(), "bee", 3, false);
    StoreMetadata(Bee(), "b2", "bee.bin");
    {
      catalogue::DBUserDrives drives(user_.IndexDBPath, user_.Domain, user_.UserId, kPassword);
      ASSERT_TRUE(drives.OpenDB()) << drives.LastErrorMsg();
      // The folder has an empty path and size 0, as it has no object. The metadata beside the
      // shortcut's path describes fileAAAA01, not short00001, and the undamaged case requires that
      // to be accepted.
      std::vector<catalogue::BackupFile> files = {Version("fileAAAA01", 3, Alpha(), 11),
                                                  Version("b2", 1, Bee(), 3),
                                                  Version("folder0001", 1, "", 0),
                                                  // The shortcut shares its target's object.
                                                  Version("short00001", 1, Alpha(), 11)};
      ASSERT_EQ(drives.InsertBackupFiles(files), 4);
      Upload(drives);
    }
    {
      catalogue::DBUserDriveSnapshot snapshot(user_.IndexDBPath, user_.Domain, user_.UserId,
                                              kPassword, kSnapshot);
      ASSERT_TRUE(snapshot.OpenDB()) << snapshot.LastErrorMsg();
      std::vector<catalogue::BackupFileSnapshot> rows = {Entry("fileAAAA01", 3), Entry("b2", 1),
                                                         Entry("folder0001", 1, true),
                                                         Entry("short00001", 1)};
      ASSERT_EQ(snapshot.InsertSnapshots(rows), 4);
      Upload(snapshot);
    }
    // The second value names the snapshot, here the 1700000100 uploaded above.
    Log({kSnapshot + 5, kSnapshot});
  }
  // Adds a row to the user's Drive log and uploads the log again, so a later call adds a snapshot
  // to those already listed.
  void Log(catalogue::SnapshotLog row) {
    catalogue::DBUserSnapshotLogs logs(user_.IndexDBPath, user_.Domain, user_.UserId,
                                       google::GOOGLE_APP::DRIVES, kPassword);
    ASSERT_TRUE(logs.OpenDB()) << logs.LastErrorMsg();
    ASSERT_TRUE(logs.InsertSnapshotLog(row)) << logs.LastErrorMsg();
    Upload(logs);
  }
  // Removes a version row but leaves the snapshot's entry, which then refers to nothing.
  void DropVersion(const std::string& key) {
    catalogue::DBUserDrives drives(user_.IndexDBPath, user_.Domain, user_.UserId, kPassword);
    ASSERT_TRUE(drives.OpenDB());
    ASSERT_TRUE(drives.DeleteFileDataByUniqueId(key));
    Upload(drives);
  }

  // Builds a new checker on each call, so nothing Google held earlier is remembered between calls.
  // A test that needs that memory has to keep its own checker.
  std::vector<std::string> Check() {
    std::vector<std::unique_ptr<AppRestorability>> apps;
    apps.push_back(DriveRestorability());
    RestorabilityChecker checker(user_, *storage_, fake_, std::move(apps));
    return checker.Check();
  }

  // Members are destroyed in reverse order, so storage_ goes before the temporary folders it was
  // set up on.
  google_test::FakeGoogle fake_;
  test_support::TempFolder index_, blobs_;
  std::string email_;
  CheckedUser user_;
  host::StorageOptions options_;
  std::unique_ptr<storage::IStorageProvider> storage_;
};

// Each case damages one thing and leaves the rest correct. OtherBytes swaps bee for bex, which has
// the same length, so comparing sizes would not reveal it.
const Damage kDamages[] = {
    {"None", [](auto&) {}, {}},
    {"EntryWithoutVersion",
     [](auto& t) { t.DropVersion(catalogue::FileVersionKey(std::string("b2"), 1)); },
     {"[local] drive: the entry b2", "has no stored version"}},
    {"DataObjectMissing",
     [](auto& t) { t.storage_->DeleteBlobAsync(kContainer, t.Alpha()); },
     {"[storage] drive: the entry fileAAAA01", "its data object", "is not in the storage"}},
    {"MetadataObjectMissing",
     [](auto& t) { t.storage_->DeleteBlobAsync(kContainer, t.Bee() + ".json"); },
     {"the data object", "__b2_1 has no metadata object"}},
    {"OtherBytes",
     [](auto& t) { t.StoreObject(t.Bee(), "bex", 3, false); },
     {"the entry b2", "holds 3 bytes that differ from the 3 Google held"}},
    {"WrongKind",
     [](auto& t) { t.StoreObject(t.Bee(), "bee", 3, false, storage::StoreFileKind::DataObject); },
     {"__b2_1 is a store file of kind 30"}},
    {"HeaderLength",
     [](auto& t) { t.StoreObject(t.Alpha(), "alpha bytes", 0, true); },
     {"header gives the length 0, Google's size is 11"}},
    {"TooShort",
     [](auto& t) { t.Put(t.Alpha(), "broken"); },
     {"the entry fileAAAA01", "shorter than a store-file header"}},
    {"BrokenFrame",
     [](auto& t) {
       // The kind and the length 11 are right, so the header gives no reason for a fault and the
       // decoding of the body has to fail.
       storage::Bytes header =
           storage::ConfigUtil::GetCustomFileHeader(storage::StoreFileKind::DriveObject, 11, true);
       t.Put(t.Alpha(), std::string(header.begin(), header.end()) + "not an LZ4 frame");
     },
     {"the entry fileAAAA01", "does not decode"}},
    {"MetadataWithoutMark",
     [](auto& t) { t.StoreMetadata(t.Bee(), "b2", "bee.bin", false); },
     {"metadata object does not start with a byte-order mark"}},
    {"MetadataNotAFile",
     [](auto& t) { t.Put(t.Bee() + ".json", "\xEF\xBB\xBF[1, 2]"); },
     {"metadata object does not read as a Drive file"}},
    {"MetadataOfAnotherFile",
     [](auto& t) { t.StoreMetadata(t.Bee(), "zzzz", "other"); },
     {"metadata object describes the file zzzz"}},
    {"OrphanDataObject",
     [](auto& t) { t.StoreObject(t.Late(), "late", 4, false); },
     {"neverStored_1 has no metadata object"}},
    {"LoggedSnapshotMissing",
     [](auto& t) {
       // The log now names kSnapshot + 50 = 1700000150, for which no snapshot was uploaded.
       t.Log({kSnapshot + 60, kSnapshot + 50});
     },
     {"drive: snapshot_1700000150.db9 of the log is missing"}},
    {"NewestSnapshotBehindGoogle",
     [](auto& t) {
       json user = json::parse(R"({"drive": {"files": [
         {"id": "b2", "name": "bee.bin", "content": "bee2", "version": 2}]}})");
       // The address ties the seeded data to the fixture's existing user. Google then has b2 at
       // version 2 while the newest snapshot still has version 1.
       user["primaryEmail"] = t.email_;
       t.fake_.Seed({{"users", json::array({user})}});
     },
     {"the newest snapshot holds b2", "Google's version is b2"}},
};

TEST_P(RestorabilityCheckerDriveTest, ReportsTheDamage) {
  GetParam().apply(*this);
  std::vector<std::string> faults = Check();
  if (GetParam().reported.empty()) {
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    return;
  }
  bool found = false;
  // One fault has to contain all the fragments; pieces spread over several faults do not count.
  // Further faults are tolerated, since one damaged object can affect several entries, as alpha's
  // does for its shortcut.
  for (const std::string& fault : faults) {
    bool all = true;
    for (const std::string& part : GetParam().reported)
      all = all && fault.find(part) != std::string::npos;
    found = found || all;
  }
  EXPECT_TRUE(found) << "expected a fault with: " << Joined(GetParam().reported)
                     << "\nreported:" << Joined(faults);
}

// The case names become part of the test names, so they must be unique and hold just letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, RestorabilityCheckerDriveTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// An older snapshot is compared with what Google held when the checker last saw that version.
TEST_F(RestorabilityCheckerDriveTest, OlderSnapshotKeepsTheBytesSeenBefore) {
  std::vector<std::unique_ptr<AppRestorability>> apps;
  apps.push_back(DriveRestorability());
  // This checker is kept through the whole test instead of using the fixture's Check(), because
  // its memory of earlier versions is what is tested.
  RestorabilityChecker checker(user_, *storage_, fake_, std::move(apps));
  // Besides proving the start state, this call lets the checker see b2 at version 1 with the bytes
  // "bee" before the fake moves on to version 2.
  ASSERT_TRUE(checker.Check().empty());
  json user = json::parse(R"({"drive": {"files": [
    {"id": "b2", "name": "bee.bin", "content": "bee two", "version": 2}]}})");
  user["primaryEmail"] = email_;
  fake_.Seed({{"users", json::array({user})}});
  // A second run stored the new version in a newer snapshot; the old one still holds "bee".
  const std::string bee2 = Folder() + "/b2/__/__b2_2";
  StoreObject(bee2, "bee two", 7, true);
  StoreMetadata(bee2, "b2", "bee.bin");
  {
    catalogue::DBUserDrives drives(user_.IndexDBPath, user_.Domain, user_.UserId, kPassword);
    ASSERT_TRUE(drives.OpenDB());
    // Version 2 is added beside the row of version 1, which the older snapshot still needs.
    std::vector<catalogue::BackupFile> files = {Version("b2", 2, bee2, 7)};
    ASSERT_EQ(drives.InsertBackupFiles(files), 1);
    Upload(drives);
  }
  {
    catalogue::DBUserDriveSnapshot snapshot(user_.IndexDBPath, user_.Domain, user_.UserId,
                                            kPassword, kSnapshot + 100);
    ASSERT_TRUE(snapshot.OpenDB());
    std::vector<catalogue::BackupFileSnapshot> rows = {Entry("fileAAAA01", 3), Entry("b2", 2)};
    ASSERT_EQ(snapshot.InsertSnapshots(rows), 2);
    Upload(snapshot);
  }
  // The log now lists both 1700000100 and 1700000200, so the next check covers b2 at both
  // versions.
  Log({kSnapshot + 105, kSnapshot + 100});
  std::vector<std::string> faults = checker.Check();
  EXPECT_TRUE(faults.empty()) << Joined(faults);
  // Damage the old version: its remembered bytes are still compared.
  StoreObject(Bee(), "bez", 3, false);
  // "bez" is as long as "bee", so just the remembered content can show the difference; Google
  // itself now gives "bee two".
  faults = checker.Check();
  ASSERT_FALSE(faults.empty());
  // The brace ends the id in the fault text, so an id that merely begins with b2 would not match.
  EXPECT_NE(faults.front().find("the entry b2{"), std::string::npos) << Joined(faults);
}

}  // namespace restorability_drive_test
}  // namespace backup_test
