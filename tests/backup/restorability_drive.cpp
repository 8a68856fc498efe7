#include "tests/backup/restorability_drive.h"

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "google/base64_url.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"
#include "records/google_backup_json.h"
#include "records/json_serializer.h"
#include "storage/Store/config_util.h"
#include "storage/Store/mirt_file_helper.h"
#include "storage/memory_stream.h"
#include "tests/backup/restorability_json.h"
#include "tests/backup/restorability_run.h"
#include "tests/google/fake_google.h"

namespace backup_test {
namespace drive_check {

using nlohmann::json;

constexpr std::string_view kNativePrefix = "application/vnd.google-apps";
constexpr std::string_view kFolderType = "application/vnd.google-apps.folder";
constexpr std::string_view kShortcutType = "application/vnd.google-apps.shortcut";
constexpr std::string_view kFormType = "application/vnd.google-apps.form";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Entry {
  std::string Key, FileId;
  bool IsFolder = false;
};
struct Version {
  std::string FileId, RemotePath;
  int64_t FileSize = 0;
};
// What one stored object holds, read once per check.
struct StoredObject {
  bool Exists = false;
  std::string Fault;  // why it does not decode; empty when it does
  storage::StoreFileHeader Header;
  std::string Body;
};

std::string Text(const catalogue::OptionalText& text) {
  return text.value_or(std::string());
}

int64_t Number(const json& resource, std::string_view name, int64_t absent) {
  const json* value = FindMember(resource, name);
  if (value == nullptr)
    return absent;
  if (value->is_number_integer())
    return value->get<int64_t>();
  if (value->is_string()) {
    try {
      return std::stoll(value->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return absent;
}

std::optional<std::string> Base64(const json* value) {
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return google::Base64Url::Decode(value->get<std::string>());
}

std::string ReadAll(storage::Stream& stream) {
  std::string bytes;
  char buffer[65536];
  while (size_t got = stream.Read(buffer, sizeof buffer))
    bytes.append(buffer, got);
  return bytes;
}

// The key part of a data object name: the id with \ / " ' + as "_", padded on the left to 4.
std::string ObjectKey(const std::string& id) {
  std::string key = id;
  for (char& c : key) {
    if (c == '\\' || c == '/' || c == '"' || c == '\'' || c == '+')
      c = '_';
  }
  if (key.size() < 4)
    key.insert(0, 4 - key.size(), '_');
  return key;
}

// What Google held for one version of an item, as the checker remembers it: the item and, for
// a shortcut, its target.
json Remembered(const json& file, const std::map<std::string, json>& by_id) {
  json held = {{"file", file}};
  if (MemberText(file, "mimeType") == kShortcutType) {
    if (const json* details = FindMember(file, "shortcutDetails")) {
      auto target = by_id.find(MemberText(*details, "targetId"));
      if (target != by_id.end())
        held["target"] = target->second;
    }
  }
  return held;
}

bool ShortcutToFolder(const json& held) {
  const json* file = FindMember(held, "file");
  if (file == nullptr || MemberText(*file, "mimeType") != kShortcutType)
    return false;
  const json* details = FindMember(*file, "shortcutDetails");
  return details != nullptr && MemberText(*details, "targetMimeType") == kFolderType;
}

// The bytes a restore must give for a version, and its Google size; none when the fake's view
// does not tell (a document without exports in the view, a shortcut to an unseen target).
struct Expected {
  std::vector<std::string> Bytes;  // any one of them
  int64_t GoogleSize = 0;
  std::string SourceId;  // the item whose content it is (the target of a shortcut)
};

std::optional<Expected> ExpectedOf(const json& held) {
  const json* file = FindMember(held, "file");
  if (file == nullptr)
    return std::nullopt;
  const json* source = file;
  if (MemberText(*file, "mimeType") == kShortcutType) {
    source = FindMember(held, "target");
    if (source == nullptr)
      return std::nullopt;
  }
  Expected expected;
  expected.SourceId = MemberText(*source, "id");
  const std::string type = MemberText(*source, "mimeType");
  if (type == kFolderType)
    return std::nullopt;
  if (!type.starts_with(kNativePrefix)) {
    expected.GoogleSize = Number(*source, "size", 0);
    const json* content = FindMember(*source, "content");
    std::optional<std::string> bytes = Base64(content);
    if (!bytes)
      return std::nullopt;
    expected.Bytes.push_back(std::move(*bytes));
    return expected;
  }
  const json* exports = FindMember(*source, "exports");
  if (exports == nullptr || !exports->is_object())
    return std::nullopt;
  for (auto it = exports->begin(); it != exports->end(); ++it) {
    if (type == kFormType && it.key() != "application/zip")
      continue;
    if (std::optional<std::string> bytes = Base64(&it.value()))
      expected.Bytes.push_back(std::move(*bytes));
  }
  if (expected.Bytes.empty())
    return std::nullopt;
  return expected;
}

// The checks both kinds of drive share; the kinds differ in their folder, their catalogue
// classes and where Google's view comes from.
class DriveCheck : public AppRestorability {
 public:
  void Fetch(CheckRun& run) override {
    Download(run, data_file_);
    if (!Download(run, "snapshots.db9"))
      return;
    for (int32_t number : LogNumbers(run).value_or(std::vector<int32_t>()))
      Download(run, SnapshotFile(number));
  }
  void Check(CheckRun& run) override;

 protected:
  DriveCheck(std::string name, std::string data_file)
      : name_(std::move(name)), data_file_(std::move(data_file)) {}

  // "domain/..." without a trailing "/": the blob folder of the drive's files and objects.
  virtual std::string Folder(const CheckRun& run) const = 0;
  // The snapshot numbers of the log, newest run first; none when it does not open.
  virtual std::optional<std::vector<int32_t>> LogNumbers(const CheckRun& run) const = 0;
  virtual std::optional<std::vector<Entry>> ReadSnapshot(const CheckRun& run,
                                                         int32_t number) const = 0;
  virtual std::map<std::string, Version> ReadVersions(
      const CheckRun& run, const std::vector<std::string>& keys) const = 0;
  // Google's items of the drive in the fake's dump form.
  virtual json GoogleFiles(const CheckRun& run) const = 0;
  // The version a Google item without one has in the catalogue.
  virtual int64_t AbsentVersion() const = 0;

  void Fail(const CheckRun& run, const std::string& text) const { run.Fail(name_ + ": " + text); }
  template <class Db>
  bool Open(const CheckRun& run, Db& db, const std::string& file) const {
    if (db.OpenDB())
      return true;
    Fail(run, file + " does not open: " + db.LastErrorMsg());
    return false;
  }
  static std::string SnapshotFile(int32_t number) {
    return "snapshot_" + std::to_string(number) + ".db9";
  }

 private:
  std::string LocalPath(const CheckRun& run, const std::string& file) const {
    return run.Root + "/" + Folder(run) + "/" + file;
  }
  bool Download(const CheckRun& run, const std::string& file) const {
    const std::string container = host::RuvGlobals::StorageContainerName;
    const std::string blob = Folder(run) + "/" + file;
    if (!run.Storage.DoesBlobExistAsync(container, blob))
      return false;
    std::filesystem::path target = LocalPath(run, file);
    std::filesystem::create_directories(target.parent_path());
    if (!run.Storage.GetBlobFileAsync(container, blob, target.string())) {
      Fail(run, "the storage holds " + blob + " but did not give it");
      return false;
    }
    return true;
  }
  std::string DataObjectName(const CheckRun& run, const std::string& id, int64_t version) const {
    const std::string key = ObjectKey(id);
    return Folder(run) + "/" + key.substr(key.size() - 2) + "/" + key.substr(key.size() - 4, 2) +
           "/" + key + "_" + std::to_string(version);
  }
  const StoredObject& Read(const CheckRun& run, const std::string& name);
  void CheckVersion(const CheckRun& run, const std::string& what, const Entry& entry,
                    const Version& version, const std::optional<json>& held);
  void CheckMetadata(const CheckRun& run, const std::string& what, const Version& version,
                     const std::optional<Expected>& expected);
  void CheckOrphans(const CheckRun& run, const std::set<std::string>& names);

  std::string name_;
  std::string data_file_;
  std::map<std::string, StoredObject> objects_;  // of the current pass, by blob name
};

const StoredObject& DriveCheck::Read(const CheckRun& run, const std::string& name) {
  auto [at, fresh] = objects_.try_emplace(name);
  StoredObject& object = at->second;
  if (!fresh)
    return object;
  const std::string container = host::RuvGlobals::StorageContainerName;
  object.Exists = run.Storage.DoesBlobExistAsync(container, name);
  if (!object.Exists)
    return object;
  std::string bytes;
  {
    storage::StreamPtr stream = run.Storage.GetBlobStreamAsync(container, name);
    bytes = ReadAll(*stream);
  }
  if (bytes.size() < storage::ConfigUtil::kHeaderSize) {
    object.Fault = "is shorter than a store-file header";
    return object;
  }
  object.Header = storage::ConfigUtil::DeserializeStoreFileHeader(
      storage::Bytes(bytes.begin(), bytes.begin() + storage::ConfigUtil::kHeaderSize));
  if (object.Header.FileKind != storage::StoreFileKind::DriveObject) {
    object.Fault = "is a store file of kind " + std::to_string(object.Header.FileKind);
    return object;
  }
  try {
    storage::MemoryStream source(bytes);
    std::optional<std::string> body = storage::MirtFileHelper().MirtReadFileAsync(&source);
    if (body)
      object.Body = std::move(*body);
    else
      object.Fault = "does not decode";
  } catch (const std::exception& e) {
    object.Fault = std::string("does not decode: ").append(e.what());
  }
  return object;
}

void DriveCheck::Check(CheckRun& run) {
  objects_.clear();
  // Google's view now: the items by id, and what each current version holds.
  std::map<std::string, json> by_id;
  for (const json& file : GoogleFiles(run))
    by_id[MemberText(file, "id")] = file;
  std::map<std::string, json> current;             // version key to what Google holds
  std::map<std::string, std::string> current_key;  // id to its current version key
  for (const auto& [id, file] : by_id) {
    if (MemberText(file, "mimeType") == kFolderType)
      continue;
    const std::string key = catalogue::FileVersionKey(id, Number(file, "version", AbsentVersion()));
    current[key] = Remembered(file, by_id);
    current_key[id] = key;
  }
  std::set<std::string> names;  // data objects that must have their metadata object
  for (const auto& [key, held] : current) {
    std::string id;
    int64_t version = 0;
    if (catalogue::DBUserDrives::TryParseUniqueKey(key, id, version))
      names.insert(DataObjectName(run, id, version));
  }
  const std::string prefix = name_ + ":";
  for (const auto& [key, held] : run.Seen) {
    std::string id;
    int64_t version = 0;
    if (key.starts_with(prefix) &&
        catalogue::DBUserDrives::TryParseUniqueKey(key.substr(prefix.size()), id, version))
      names.insert(DataObjectName(run, id, version));
  }
  // The Seen memory is updated however the check ends.
  struct Remember {
    CheckRun& run;
    const std::map<std::string, json>& current;
    const std::string& prefix;
    // The first sighting stays: a shortcut's version does not change with its target's
    // content, so its stored bytes are those its target held when the version was first seen.
    ~Remember() {
      for (const auto& [key, held] : current)
        run.Seen.emplace(prefix + key, held);
    }
  } remember{run, current, prefix};

  if (!std::filesystem::exists(LocalPath(run, "snapshots.db9"))) {
    if (!current.empty())
      Fail(run, "the snapshot log snapshots.db9 is missing");
    return CheckOrphans(run, names);
  }
  std::optional<std::vector<int32_t>> numbers = LogNumbers(run);
  if (!numbers)
    return CheckOrphans(run, names);
  if (numbers->empty())
    Fail(run, "the snapshot log holds no run");
  std::map<int32_t, std::vector<Entry>> snapshots;
  for (int32_t number : *numbers) {
    if (snapshots.count(number))
      continue;
    if (!std::filesystem::exists(LocalPath(run, SnapshotFile(number)))) {
      Fail(run, SnapshotFile(number) + " of the log is missing");
      continue;
    }
    if (std::optional<std::vector<Entry>> entries = ReadSnapshot(run, number))
      snapshots[number] = std::move(*entries);
  }
  std::set<std::string> keys;
  for (const auto& [number, entries] : snapshots) {
    for (const Entry& entry : entries) {
      if (!entry.IsFolder)
        keys.insert(entry.Key);
    }
  }
  std::map<std::string, Version> versions;
  if (!keys.empty()) {
    if (!std::filesystem::exists(LocalPath(run, data_file_)))
      Fail(run, "the data file " + data_file_ + " is missing");
    else
      versions = ReadVersions(run, std::vector<std::string>(keys.begin(), keys.end()));
  }
  const int32_t newest = numbers->empty() ? 0 : numbers->front();
  if (auto it = snapshots.find(newest); it != snapshots.end()) {
    for (const Entry& entry : it->second) {
      auto key = current_key.find(entry.FileId);
      if (!entry.IsFolder && key != current_key.end() && key->second != entry.Key)
        Fail(run,
             "the newest snapshot holds " + entry.Key + ", Google's version is " + key->second);
    }
  }
  std::set<std::string> checked;
  for (const auto& [number, entries] : snapshots) {
    for (const Entry& entry : entries) {
      if (entry.IsFolder || !checked.insert(entry.Key).second)
        continue;
      const std::string what = "the entry " + entry.Key + " (" + SnapshotFile(number) + ")";
      auto version = versions.find(entry.Key);
      if (version == versions.end()) {
        Fail(run, what + " has no stored version");
        continue;
      }
      std::optional<json> held;
      if (auto seen = run.Seen.find(prefix + entry.Key); seen != run.Seen.end())
        held = seen->second;
      else if (auto now = current.find(entry.Key); now != current.end())
        held = now->second;
      CheckVersion(run, what, entry, version->second, held);
      names.insert(version->second.RemotePath);
    }
  }
  CheckOrphans(run, names);
}

void DriveCheck::CheckVersion(const CheckRun& run, const std::string& what, const Entry& entry,
                              const Version& version, const std::optional<json>& held) {
  if (version.FileId != entry.FileId)
    return Fail(run, what + " finds the version of " + version.FileId);
  const std::string& name = version.RemotePath;
  // A shortcut to a folder has no content to store.
  if (name.empty() && held && ShortcutToFolder(*held))
    return;
  if (!name.starts_with(Folder(run) + "/"))
    return Fail(run, what + " names the object \"" + name + "\", outside " + Folder(run));
  const StoredObject& object = Read(run, name);
  if (!object.Exists)
    return Fail(run, what + ": its data object " + name + " is not in the storage");
  if (!object.Fault.empty())
    return Fail(run, what + ": its data object " + name + " " + object.Fault);
  if (version.FileSize != static_cast<int64_t>(object.Body.size()))
    Fail(run, what + " has the FileSize " + std::to_string(version.FileSize) +
                  ", its object holds " + std::to_string(object.Body.size()) + " bytes");
  std::optional<Expected> expected;
  if (held)
    expected = ExpectedOf(*held);
  CheckMetadata(run, what, version, expected);
  if (!expected)
    return;
  bool same = false;
  for (const std::string& bytes : expected->Bytes)
    same = same || bytes == object.Body;
  if (!same)
    Fail(run, what + ": its object " + name + " holds " + std::to_string(object.Body.size()) +
                  " bytes that differ from the " + std::to_string(expected->Bytes.front().size()) +
                  " Google held");
  if (object.Header.ContentLength != expected->GoogleSize)
    Fail(run, what + ": its object's header gives the length " +
                  std::to_string(object.Header.ContentLength) + ", Google's size is " +
                  std::to_string(expected->GoogleSize));
}

void DriveCheck::CheckMetadata(const CheckRun& run, const std::string& what, const Version& version,
                               const std::optional<Expected>& expected) {
  const std::string name = version.RemotePath + ".json";
  const std::string container = host::RuvGlobals::StorageContainerName;
  if (!run.Storage.DoesBlobExistAsync(container, name))
    return Fail(run, what + ": its metadata object " + name + " is not in the storage");
  std::string bytes;
  {
    storage::StreamPtr stream = run.Storage.GetBlobStreamAsync(container, name);
    bytes = ReadAll(*stream);
  }
  if (!bytes.starts_with(kBom))
    return Fail(run, what + ": its metadata object does not start with a byte-order mark");
  std::optional<records::DriveFile> file;
  try {
    file = records::JsonSerializer::Deserialize<records::DriveFile>(
        std::string_view(bytes).substr(kBom.size()), records::GoogleBackupJson::DriveFile());
  } catch (const std::exception& e) {
    return Fail(run, what + ": its metadata object does not read as a Drive file: " + e.what());
  }
  if (!file || !file->Id)
    return Fail(run, what + ": its metadata object names no file");
  // The object is the item's own, the target's of a shortcut, or one shared by content; its
  // name then holds that file's key.
  const std::string tail = version.RemotePath.substr(version.RemotePath.rfind('/') + 1);
  const bool named_by_it = tail.starts_with(ObjectKey(*file->Id) + "_");
  const bool own_or_target =
      *file->Id == version.FileId || (expected && *file->Id == expected->SourceId);
  if (!named_by_it && !own_or_target)
    Fail(run, what + ": its metadata object describes the file " + *file->Id);
}

void DriveCheck::CheckOrphans(const CheckRun& run, const std::set<std::string>& names) {
  const std::string container = host::RuvGlobals::StorageContainerName;
  for (const std::string& name : names) {
    if (name.empty())
      continue;
    if (run.Storage.DoesBlobExistAsync(container, name) &&
        !run.Storage.DoesBlobExistAsync(container, name + ".json"))
      Fail(run, "the data object " + name + " has no metadata object");
  }
}

std::vector<Entry> Entries(const std::vector<catalogue::BackupFileSnapshot>& rows) {
  std::vector<Entry> entries;
  for (const catalogue::BackupFileSnapshot& row : rows)
    entries.push_back({row.UniqueIndexed(), Text(row.FileId), row.IsFolder});
  return entries;
}

template <class Row>
std::map<std::string, Version> Versions(const std::vector<Row>& rows) {
  std::map<std::string, Version> versions;
  for (const Row& row : rows)
    versions[row.UniqueIndexed()] = {Text(row.FileId), Text(row.RemotePath), row.FileSize};
  return versions;
}

class MyDriveCheck : public DriveCheck {
 public:
  MyDriveCheck() : DriveCheck("drive", "drives.db9") {}

 protected:
  std::string Folder(const CheckRun& run) const override { return run.BlobName("drives"); }
  std::optional<std::vector<int32_t>> LogNumbers(const CheckRun& run) const override {
    catalogue::DBUserSnapshotLogs logs(run.Root, run.User.Domain, run.User.UserId,
                                       google::GOOGLE_APP::DRIVES, run.User.Password);
    if (!Open(run, logs, "snapshots.db9"))
      return std::nullopt;
    std::vector<int32_t> numbers;
    for (const catalogue::SnapshotLog& row : logs.GetAllSnapshotLogs(docdb::DateTime::MinValue()))
      numbers.push_back(row.SnapshotId);
    logs.CloseDB();
    return numbers;
  }
  std::optional<std::vector<Entry>> ReadSnapshot(const CheckRun& run,
                                                 int32_t number) const override {
    catalogue::DBUserDriveSnapshot db(run.Root, run.User.Domain, run.User.UserId, run.User.Password,
                                      number);
    if (!Open(run, db, SnapshotFile(number)))
      return std::nullopt;
    std::vector<Entry> entries = Entries(db.GetAllFiles());
    db.CloseDB();
    return entries;
  }
  std::map<std::string, Version> ReadVersions(const CheckRun& run,
                                              const std::vector<std::string>& keys) const override {
    catalogue::DBUserDrives db(run.Root, run.User.Domain, run.User.UserId, run.User.Password);
    if (!Open(run, db, "drives.db9"))
      return {};
    std::map<std::string, Version> versions =
        Versions(db.GetFileDatas(std::vector<catalogue::OptionalText>(keys.begin(), keys.end())));
    db.CloseDB();
    return versions;
  }
  json GoogleFiles(const CheckRun& run) const override {
    return DriveFilesFromApi(run.Fake, run.User.Email, "");
  }
  int64_t AbsentVersion() const override { return 0; }
};

class SharedDriveCheck : public DriveCheck {
 public:
  SharedDriveCheck(std::string drive_id, std::string member)
      : DriveCheck("shared drive " + drive_id, "drivefiles.db9"),
        drive_id_(std::move(drive_id)),
        member_(std::move(member)) {}

 protected:
  std::string Folder(const CheckRun& run) const override {
    return run.User.Domain + "/teamdrives/" + drive_id_;
  }
  std::optional<std::vector<int32_t>> LogNumbers(const CheckRun& run) const override {
    catalogue::DBTeamSnapshotLogs logs(run.Root, run.User.Domain, drive_id_, run.User.Password);
    if (!Open(run, logs, "snapshots.db9"))
      return std::nullopt;
    std::vector<int32_t> numbers;
    for (const catalogue::TeamSnapshotLog& row :
         logs.GetAllSnapshotLogs(docdb::DateTime::MinValue()))
      numbers.push_back(row.SnapshotId);
    logs.CloseDB();
    return numbers;
  }
  std::optional<std::vector<Entry>> ReadSnapshot(const CheckRun& run,
                                                 int32_t number) const override {
    catalogue::DBTeamSnapshot db(run.Root, run.User.Domain, drive_id_, run.User.Password, number);
    if (!Open(run, db, SnapshotFile(number)))
      return std::nullopt;
    std::vector<Entry> entries = Entries(db.GetAllFiles());
    db.CloseDB();
    return entries;
  }
  std::map<std::string, Version> ReadVersions(const CheckRun& run,
                                              const std::vector<std::string>& keys) const override {
    catalogue::DBTeamDrive db(run.Root, run.User.Domain, drive_id_, run.User.Password);
    if (!Open(run, db, "drivefiles.db9"))
      return {};
    std::map<std::string, Version> versions =
        Versions(db.GetFileDatas(std::vector<catalogue::OptionalText>(keys.begin(), keys.end())));
    db.CloseDB();
    return versions;
  }
  json GoogleFiles(const CheckRun& run) const override {
    return DriveFilesFromApi(run.Fake, member_, drive_id_);
  }
  int64_t AbsentVersion() const override { return 1; }

 private:
  std::string drive_id_;
  std::string member_;
};

template <class Logs, class Snapshot>
std::set<std::string> NewestIds(Logs& logs,
                                const std::function<std::unique_ptr<Snapshot>(int32_t)>& open) {
  std::set<std::string> ids;
  if (!logs.OpenDB())
    return ids;
  auto rows = logs.GetAllSnapshotLogs(docdb::DateTime::MinValue());
  logs.CloseDB();
  if (rows.empty())
    return ids;
  std::unique_ptr<Snapshot> snapshot = open(rows.front().SnapshotId);
  if (!snapshot->OpenDB())
    return ids;
  for (const catalogue::BackupFileSnapshot& row : snapshot->GetAllFiles())
    ids.insert(Text(row.FileId));
  snapshot->CloseDB();
  return ids;
}

}  // namespace drive_check

std::set<std::string> NewestDriveSnapshotIds(const CheckedUser& user) {
  catalogue::DBUserSnapshotLogs logs(user.IndexDBPath, user.Domain, user.UserId,
                                     google::GOOGLE_APP::DRIVES, user.Password);
  return drive_check::NewestIds<catalogue::DBUserSnapshotLogs, catalogue::DBUserDriveSnapshot>(
      logs, [&](int32_t number) {
        return std::make_unique<catalogue::DBUserDriveSnapshot>(user.IndexDBPath, user.Domain,
                                                                user.UserId, user.Password, number);
      });
}

std::set<std::string> NewestSharedDriveSnapshotIds(const CheckedUser& user,
                                                   const std::string& drive_id) {
  catalogue::DBTeamSnapshotLogs logs(user.IndexDBPath, user.Domain, drive_id, user.Password);
  return drive_check::NewestIds<catalogue::DBTeamSnapshotLogs, catalogue::DBTeamSnapshot>(
      logs, [&](int32_t number) {
        return std::make_unique<catalogue::DBTeamSnapshot>(user.IndexDBPath, user.Domain, drive_id,
                                                           user.Password, number);
      });
}

std::unique_ptr<AppRestorability> DriveRestorability() {
  return std::make_unique<drive_check::MyDriveCheck>();
}

std::unique_ptr<AppRestorability> SharedDriveRestorability(std::string drive_id,
                                                           std::string member) {
  return std::make_unique<drive_check::SharedDriveCheck>(std::move(drive_id), std::move(member));
}

}  // namespace backup_test
