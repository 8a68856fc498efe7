/*
 * Builds a domain's backup catalogue with a run for each day, then works out what a retention
 * clean-up should leave of it and compares that with what is found. Build first plans a scope in
 * memory (a user's Drive, a user's tasks or the shared drive), then writes that plan through the
 * catalogue classes and a storage provider. The plans, the names of the stored objects and the
 * runs stay in the fixture as the reference for all later checks. Build must therefore run first;
 * the expectation comes from the plans alone, while the capture and the restore check read the
 * files and the storage. Paths are compared with the domain folder replaced, and differences come
 * back as lines of text.
 */
#include "tests/jobs/cleanup_catalogue_fixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "backup/drive_object_name.h"
#include "backup/task_snapshot_entries.h"
#include "catalogue/backup_history_detail.h"
#include "catalogue/db_domain_backup.h"
#include "catalogue/db_domain_teamdrive.h"
#include "catalogue/db_domain_users.h"
#include "catalogue/db_domains.h"
#include "catalogue/db_local_index.h"
#include "catalogue/db_team_drive.h"
#include "catalogue/db_team_drives_local_index.h"
#include "catalogue/db_team_snapshot.h"
#include "catalogue/db_team_snapshot_logs.h"
#include "catalogue/db_user_drive_snapshot.h"
#include "catalogue/db_user_drives.h"
#include "catalogue/db_user_drives_local_index.h"
#include "catalogue/db_user_snapshot_logs.h"
#include "catalogue/db_user_task_snapshot.h"
#include "catalogue/db_user_tasks.h"
#include "catalogue/retention_policy.h"
#include "google/google_drive_api.h"
#include "google/task_list.h"
#include "host/ruv_globals.h"
#include "records/drive_file.h"
#include "records/google_task.h"
#include "storage/Store/config_util.h"
#include "storage/memory_stream.h"

namespace jobs_test {
namespace {

namespace fs = std::filesystem;
using catalogue::BackupFile;
using catalogue::DateTime;
using Kind = CleanupScope::Kind;

constexpr const char* kFolderMime = "application/vnd.google-apps.folder";
constexpr const char* kShortcutMime = "application/vnd.google-apps.shortcut";
constexpr int32_t kSecondsPerDay = 86400;

// A stored run time (Unix seconds) as the local date-time retention reads it.
DateTime LocalFromUnix(int64_t seconds) {
  // The offset is the one in force at that instant, so runs on both sides of a clock change each
  // get their own. With a local time of UTC+1, second 0 becomes 01:00 on 1 January 1970.
  const int64_t utc = DateTime::kUnixEpochTicks + seconds * DateTime::kTicksPerSecond;
  return DateTime(utc + DateTime::LocalOffsetTicksAtUtc(utc), docdb::DateTimeKind::Local);
}

// The cast drops fractions of a second, so times derived from it compare exactly with the whole
// seconds used as run times.
int64_t UnixOf(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// Writes each digest byte as two lower-case digits, high half first: 0x3a becomes "3a". The digest
// call sets the length, so the loop covers just the bytes it filled.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 15]);
  }
  return text;
}

// Draws one number from 0 to 63 for each character; the alphabet has 64 characters, so its closing
// zero byte is never picked. Every call advances the caller's generator, so adding or moving a
// call changes all ids and contents drawn after it.
std::string RandomId(std::mt19937& rng, size_t length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::uniform_int_distribution<int> pick(0, 63);
  std::string id;
  for (size_t i = 0; i < length; ++i)
    id.push_back(alphabet[pick(rng)]);
  return id;
}

// A file that cannot be opened gives an empty string and no error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The two objects of a new Drive version, as the file transfer stores them uncompressed.
struct VersionObjects {
  // The file header followed by the content.
  std::string data;
  // The metadata file's text, stored under the data object's name with ".json" added.
  std::string meta;
};

// One snapshot entry of a Drive-like scope: the version it names and where it is filed.
struct Entry {
  // Key into the plan's versions; the writers look it up there for the id, version and name.
  std::string key;
  // Id of the folder the file lies in, or the drive's root id.
  std::string parent;
  bool folder = false;
};

// What a Drive-like scope's plan needs written beyond the rows: the new objects and the entries.
struct DrivePlan {
  // The part kept after writing; the objects and entries beside it are dropped with this plan once
  // the scope is written.
  PlannedScope planned;
  std::map<std::string, VersionObjects> objects;  // RemotePath to its two objects
  std::map<int32_t, std::vector<Entry>> entries;  // snapshot number to its entries
};

// The stored metadata keeps a file's identity (id, name, type) and none of a version's own
// fields, so the versions of one file share it: it is written through the product once a file.
using MetadataByFile = std::map<std::string, std::string>;

// Makes the bytes of a version without storing them. The metadata text comes from the cache when a
// file of the same identity was met before; otherwise it is written to the temp file, read back
// and cached.
VersionObjects MakeObjects(const BackupFile& row, std::mt19937& rng, const std::string& temp,
                           MetadataByFile& metadata) {
  std::uniform_int_distribution<int> length(16, 160);
  // The random tail of 16 to 160 characters gives versions different contents and sizes, so a byte
  // count taken from the wrong version is likely to show.
  std::string body = "content of " + row.FileId.value_or("") + " version " +
                     std::to_string(row.Version) + " " + RandomId(rng, length(rng));
  // The header is given the length of the body alone, and goes in front of it. That is why the
  // checksum in PlanDrive skips the header bytes.
  storage::Bytes header = storage::ConfigUtil::GetCustomFileHeader(
      storage::StoreFileKind::DriveObject, static_cast<int64_t>(body.size()), false);
  VersionObjects objects;
  objects.data.assign(header.begin(), header.end());
  objects.data += body;
  // Line breaks keep the three parts apart, so that an id ending in some text and a name starting
  // with it cannot give the same key.
  const std::string identity =
      row.FileId.value_or("") + '\n' + row.Name.value_or("") + '\n' + row.MimeType.value_or("");
  auto known = metadata.find(identity);
  if (known == metadata.end()) {
    records::DriveFile meta;
    meta.Id = row.FileId;
    meta.Name = row.Name;
    meta.MimeType = row.MimeType;
    meta.Version = row.Version;
    meta.Size = static_cast<int64_t>(body.size());
    meta.Md5Checksum = Md5Hex(body);
    // Each file overwrites the same temp path, so the text must be read back before the next one
    // is written. Build gives each thread a path of its own for this reason.
    if (google::GoogleDriveApi::SaveFileInfoToJsonAsync(meta, temp) < 0)
      throw std::runtime_error("Cannot write the metadata file " + temp);
    known = metadata.emplace(identity, ReadAll(temp)).first;
  }
  objects.meta = known->second;
  return objects;
}

// A year of a Drive: a folder, cold files, hot files with a new version in every run that
// changes the Drive, now and then one that reuses an earlier version's object, and shortcuts
// naming a hot file's version of their day.
DrivePlan PlanDrive(CleanupScope scope, const std::string& folder, const std::string& root_id,
                    const std::vector<int32_t>& run_times, const CleanupCatalogueShape& shape,
                    std::mt19937& rng, const std::string& temp) {
  // Walks the runs oldest first and keeps the Drive's present state in the maps below. A run that
  // changes something adds versions to that state and then copies all of it into a new snapshot;
  // any other run only adds a log row.
  DrivePlan plan;
  plan.planned.scope = std::move(scope);
  // A step is at least 1, so a file's version numbers strictly grow and no two of its versions
  // share a number.
  std::uniform_int_distribution<int64_t> first_version(1, 50), step(1, 4);
  std::uniform_int_distribution<int> back(1, 8);
  // This is what a snapshot lists: one key for each file, the one added last.
  std::map<std::string, std::string> current;            // file id to its current key
  // Lets a later version reach back to an earlier one's object.
  std::map<std::string, std::vector<std::string>> past;  // file id to its keys, oldest first
  std::map<std::string, std::string> parents;
  std::vector<std::string> hot;
  MetadataByFile metadata;
  // Counts across all hot files and days, not per file, so the versions that reuse an object move
  // from file to file.
  int32_t new_versions = 0;
  // Number of the latest snapshot. Day 0 always counts as a change, so a real number is set before
  // any run can log it.
  int32_t snapshot = 0;

  // Files a version under its key and makes it the file's current one. With objects, the name,
  // sizes and checksum are filled in here; without, the row keeps what the caller set, which is an
  // earlier object's path for a reused version or a shortcut, and no path for the folder.
  auto add_version = [&](BackupFile row, const std::string& parent, int32_t run_time,
                         bool with_objects) {
    row.BackupAt = LocalFromUnix(run_time);
    if (with_objects) {
      auto name = backup::DriveObjectName(folder, row.FileId.value_or(""), row.Version);
      if (!name)
        throw std::runtime_error("No object name for " + row.FileId.value_or(""));
      row.RemotePath = *name;
      VersionObjects objects = MakeObjects(row, rng, temp, metadata);
      // Size covers both objects, FileSize the data object with its header, and the checksum only
      // the content behind the header. With a data object of 200 bytes and metadata of 300, Size
      // is 500 and FileSize 200.
      row.Size = static_cast<int64_t>(objects.data.size() + objects.meta.size());
      row.FileSize = static_cast<int64_t>(objects.data.size());
      row.md5Checksum = Md5Hex(objects.data.substr(storage::ConfigUtil::kHeaderSize));
      // The metadata's size must be taken before the objects are moved into the plan on the next
      // line.
      plan.planned.index_sizes[*name + ".json"] = static_cast<int64_t>(objects.meta.size());
      plan.objects[*name] = std::move(objects);
    }
    // The key is formed once id and version are set. The row itself is moved into the plan last,
    // because the lines in between still read its id.
    const std::string key = row.UniqueIndexed();
    current[row.FileId.value_or("")] = key;
    past[row.FileId.value_or("")].push_back(key);
    parents[row.FileId.value_or("")] = parent;
    plan.planned.versions[key] = std::move(row);
  };
  // Gives a first version, numbered from 1 to 50, with neither path nor sizes. Nothing is recorded
  // until the row goes through add_version.
  auto new_file = [&](const std::string& id, const std::string& name, const char* mime) {
    BackupFile row;
    row.FileId = id;
    row.Version = first_version(rng);
    row.Name = name;
    row.MimeType = mime;
    row.Owners = "owner";
    return row;
  };

  const std::string folder_id = "1" + RandomId(rng, 32);
  std::vector<int32_t> shortcut_days;
  // Spreads the shortcuts evenly between the first and the last run, rounding down: 365 runs and 3
  // shortcuts give days 91, 182 and 273.
  for (int32_t i = 1; i <= shape.Shortcuts; ++i)
    shortcut_days.push_back(static_cast<int32_t>(run_times.size()) * i / (shape.Shortcuts + 1));

  for (size_t day = 0; day < run_times.size(); ++day) {
    const int32_t run_time = run_times[day];
    // With ChangeEvery 3 the days 0, 3, 6 and so on change the Drive. The lower bound of 1
    // prevents a division by zero.
    const bool changes = day % static_cast<size_t>(std::max(shape.ChangeEvery, 1)) == 0;
    if (!changes) {
      // An unchanged run points to the snapshot before it, so several log rows can name one
      // snapshot. It may go only when none of those rows is kept.
      plan.planned.log[run_time] = snapshot;
      continue;
    }
    if (day == 0) {
      // The folder is a version with no object, so its path stays empty and removing it frees no
      // storage.
      add_version(new_file(folder_id, "Projects", kFolderMime), root_id, run_time, false);
      // Cold files get their only version here, with even numbers in the folder and odd ones in
      // the root. Every later snapshot lists them, so they stay as long as any snapshot does.
      for (int32_t i = 0; i < shape.ColdFiles; ++i)
        add_version(
            new_file("1" + RandomId(rng, 32), "cold-" + std::to_string(i) + ".txt", "text/plain"),
            i % 2 == 0 ? folder_id : root_id, run_time, true);
      for (int32_t i = 0; i < shape.HotFiles; ++i) {
        std::string id = "1" + RandomId(rng, 32);
        hot.push_back(id);
        add_version(new_file(id, "hot-" + std::to_string(i) + ".txt", "text/plain"), folder_id,
                    run_time, true);
      }
    } else {
      for (const std::string& id : hot) {
        // Starts from a copy of the current version, so the name, type and owner carry over. The
        // path, sizes and checksum are replaced below.
        BackupFile row = plan.planned.versions.at(current.at(id));
        row.UID = 0;
        row.Version += step(rng);
        ++new_versions;
        const std::vector<std::string>& keys = past.at(id);
        // With ShareEvery 5 and 3 hot files, the first changing run after day 0 makes new versions
        // 1 to 3 and the next one 4 to 6, so the second file of that run reuses an object. A value
        // of 0 turns reuse off.
        if (shape.ShareEvery > 0 && new_versions % shape.ShareEvery == 0) {
          // The content went back to an earlier version's: its object is reused.
          const size_t steps = std::min<size_t>(static_cast<size_t>(back(rng)), keys.size());
          // One step back is the file's latest version, and the bound keeps the index inside the
          // list: with 3 keys, a draw of 8 is cut to 3 and picks the oldest. That version may
          // itself reuse an object; the path is then still that of the object really stored.
          const BackupFile& earlier = plan.planned.versions.at(keys[keys.size() - steps]);
          row.RemotePath = earlier.RemotePath;
          row.FileSize = earlier.FileSize;
          row.md5Checksum = earlier.md5Checksum;
          // No new bytes are stored for this version. The expectation sums Size over the versions
          // of a path, so any other value would count the shared object twice.
          row.Size = 0;
          add_version(row, parents.at(id), run_time, false);
        } else {
          add_version(row, parents.at(id), run_time, true);
        }
      }
      // Runs after the hot files got their new versions, so a shortcut takes the object of this
      // day's version and not of the one before.
      for (size_t i = 0; i < shortcut_days.size(); ++i) {
        // The window is ChangeEvery days long and so contains one changing day: with ChangeEvery
        // 3, a shortcut due on day 91 has days 91 to 93 and appears on day 93. A window whose
        // changing day is the first run or lies beyond the last one gives no shortcut.
        if (day < static_cast<size_t>(shortcut_days[i]) ||
            day >= static_cast<size_t>(shortcut_days[i] + std::max(shape.ChangeEvery, 1)) ||
            hot.empty())
          continue;
        // A shortcut whose target is stored takes the target's latest object, Size 0.
        const BackupFile& target = plan.planned.versions.at(current.at(hot[i % hot.size()]));
        BackupFile row =
            new_file("1" + RandomId(rng, 32), "shortcut-" + std::to_string(i), kShortcutMime);
        // From here on two files name one object. The target's version can be removed while the
        // shortcut's is kept, and the object must then survive.
        row.RemotePath = target.RemotePath;
        row.FileSize = target.FileSize;
        row.Size = 0;
        add_version(row, root_id, run_time, false);
      }
    }
    // The run's time serves as the snapshot's number, so numbers are unique and grow with the
    // runs.
    snapshot = run_time;
    plan.planned.log[run_time] = snapshot;
    std::set<std::string>& keys = plan.planned.snapshots[snapshot];
    std::vector<Entry>& entries = plan.entries[snapshot];
    // A snapshot lists the whole Drive and not only what changed, so a single one is enough to
    // restore from. The keys serve the later checks and the entries serve the writers.
    for (const auto& [id, key] : current) {
      keys.insert(key);
      entries.push_back(Entry{key, parents.at(id), id == folder_id});
    }
  }
  return plan;
}

// Tasks: one list of three tasks, one of which changes every TaskEvery days.
struct TaskPlan {
  PlannedScope planned;
  std::map<int32_t, std::vector<records::GoogleTask>> tasks;  // snapshot number to its tasks
  std::string list_id;
};

// Gives UTC in the form Google's time fields use, with the milliseconds always zero: 86400 becomes
// 1970-01-02T00:00:00.000Z.
std::string GoogleTime(int64_t seconds) {
  DateTime at(DateTime::kUnixEpochTicks + seconds * DateTime::kTicksPerSecond,
              docdb::DateTimeKind::Utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", at.Year(), at.Month(),
                at.Day(), at.Hour(), at.Minute(), at.Second());
  return text;
}

TaskPlan PlanTasks(const std::string& user_id, const std::vector<int32_t>& run_times,
                   const CleanupCatalogueShape& shape, std::mt19937& rng) {
  // Works like the Drive plan, but a version here is a task with its ETag and has no stored
  // object. Removing one therefore counts as a deleted record and frees no bytes.
  TaskPlan plan;
  plan.planned.scope = CleanupScope{Kind::UserTasks, user_id};
  plan.list_id = "MTA" + RandomId(rng, 20);
  std::vector<records::GoogleTask> tasks(3);
  for (size_t i = 0; i < tasks.size(); ++i) {
    tasks[i].Id = "T" + RandomId(rng, 20);
    tasks[i].Title = "task " + std::to_string(i);
    tasks[i].Status = "needsAction";
    tasks[i].Kind = "tasks#task";
  }
  int32_t snapshot = 0;
  const size_t every = static_cast<size_t>(std::max(shape.TaskEvery, 1));
  for (size_t day = 0; day < run_times.size(); ++day) {
    const int32_t run_time = run_times[day];
    if (day % every == 0) {
      for (size_t i = 0; i < tasks.size(); ++i) {
        // The first run gives all three tasks an ETag; later changes take them in turn. With
        // TaskEvery 10, day 10 changes task 1, day 20 task 2 and day 30 task 0.
        if (day == 0 || i == (day / every) % tasks.size()) {
          tasks[i].ETag = "\"" + RandomId(rng, 16) + "\"";
          tasks[i].Updated = GoogleTime(run_time);
        }
      }
      snapshot = run_time;
      // The full list is kept for each snapshot, with unchanged tasks in their old state.
      plan.tasks[snapshot] = tasks;
      for (const records::GoogleTask& task : tasks) {
        // Must equal the key the task catalogue gives its rows, as the snapshot's own keys are
        // compared with it later. A task that did not change yields the same key again, so
        // snapshots share that one version.
        std::string key = plan.list_id + task.Id.value_or("") + task.ETag.value_or("");
        plan.planned.snapshots[snapshot].insert(key);
        BackupFile row;  // a task version has no object: only its key matters here
        row.FileId = key;
        plan.planned.versions[key] = row;
      }
    }
    // Runs between two changes log the latest snapshot again.
    plan.planned.log[run_time] = snapshot;
  }
  return plan;
}

// A catalogue file whose writes go into one transaction: each call otherwise opens the shared
// file anew.
template <class Db>
class Batched : public Db {
 public:
  using Db::Db;
  // The writers call this after OpenDB, and Commit before CloseDB.
  void Begin() { this->Database->BeginTrans(); }
  void Commit() { this->Database->Commit(); }
};

// The condition is usually the catalogue call itself, so it has already run when this is entered,
// and the database's last error is the one it left. Throwing ends the work of the calling thread.
void Require(bool ok, const std::string& what, const catalogue::DBObjectBase& db) {
  if (!ok)
    throw std::runtime_error(what + ": " + db.LastErrorMsg());
}

}  // namespace

// Serves as the scope's key in the expected and the captured maps. The prefix is needed because
// one user has both a Drive and a tasks scope under the same id.
std::string CleanupScope::Name() const {
  switch (kind) {
    case Kind::UserDrive:
      return "DRIVES/" + id;
    case Kind::UserTasks:
      return "TASKS/" + id;
    case Kind::SharedDrive:
      return "shareddrive/" + id;
  }
  return id;
}

// Writes the plans of one thread's users through its own storage provider.
struct CleanupCatalogueFixture::Writer {
  // Gives the writer the index root and the password; both are only read while the threads run.
  CleanupCatalogueFixture& fixture;
  storage::IStorageProvider& storage;
  // Scratch path for metadata files, one for each writer.
  std::string temp;
  // Names of the objects this writer stored. They are merged into the fixture after the threads
  // end, so no lock is needed.
  std::set<std::string> written;
  // Rows for the installation's index, gathered here because that catalogue is shared by all
  // scopes and is written once at the end.
  std::vector<catalogue::LocalIndexFile> root_rows;

  void Upload(const std::string& name, const std::string& bytes) {
    storage::MemoryStream content(bytes);
    storage.SaveBlobStreamAsync(host::RuvGlobals::StorageContainerName, name, &content, nullptr,
                                false);
    written.insert(name);
  }
  // The catalogue's relative file name doubles as its object name. Callers close the catalogue
  // first, so that the stored copy is the finished file.
  void UploadFile(const catalogue::DBObjectBase& db) {
    if (!storage.SaveBlobFileAsync(host::RuvGlobals::StorageContainerName, db.DBFileNameBase(),
                                   db.DBFilePath()))
      throw std::runtime_error("Storage did not save " + db.DBFileNameBase());
    written.insert(db.DBFileNameBase());
  }
  // Snapshot files are also listed in the installation's index; the other catalogue files are not.
  // Status 0 marks a file as present, and the expectation turns it to 1 for a snapshot that is
  // removed.
  void UploadSnapshot(const catalogue::DBObjectBase& db) {
    UploadFile(db);
    catalogue::LocalIndexFile row;
    row.FilePath = db.DBFileNameBase();
    row.Size = static_cast<int64_t>(fs::file_size(db.DBFilePath()));
    row.Status = 0;
    root_rows.push_back(row);
  }
  // Metadata first, as the transfer stores them.
  void UploadObjects(const DrivePlan& plan) {
    for (const auto& [name, objects] : plan.objects) {
      Upload(name + ".json", objects.meta);
      Upload(name, objects.data);
    }
  }
  // Gives one row for each stored metadata object. Versions that reuse an object and shortcuts add
  // none, as the plan has a size only for paths it created.
  std::vector<catalogue::LocalIndexFile> IndexRows(const DrivePlan& plan) {
    std::vector<catalogue::LocalIndexFile> rows;
    for (const auto& [path, size] : plan.planned.index_sizes) {
      catalogue::LocalIndexFile row;
      row.FilePath = path;
      row.Size = size;
      rows.push_back(row);
    }
    return rows;
  }

  // Stores the objects first, then the version rows, a file for each snapshot, the log and last
  // the local index. Each catalogue is closed before its file is uploaded.
  void WriteUserDrive(const std::string& domain, const std::string& user, const DrivePlan& plan) {
    const std::string& root = fixture.root_;
    const std::string& password = fixture.password_;
    UploadObjects(plan);
    {
      catalogue::DBUserDrives drives(root, domain, user, password);
      Require(drives.OpenDB(), "drives.db9", drives);
      std::vector<BackupFile> rows;
      for (const auto& [key, row] : plan.planned.versions)
        rows.push_back(row);
      // The count must match exactly; a version skipped on insert would later look like one the
      // clean-up removed.
      const int32_t inserted = drives.InsertBackupFiles(rows);
      Require(inserted == static_cast<int32_t>(rows.size()),
              "Drive versions (" + std::to_string(inserted) + " of " + std::to_string(rows.size()) +
                  ")",
              drives);
      Require(drives.CloseDB(), "drives.db9 close", drives);
      UploadFile(drives);
    }
    // Each snapshot is a catalogue file of its own, told apart by its number.
    for (const auto& [number, entries] : plan.entries) {
      catalogue::DBUserDriveSnapshot snapshot(root, domain, user, password, number);
      Require(snapshot.OpenDB(), "Drive snapshot", snapshot);
      std::vector<catalogue::BackupFileSnapshot> rows;
      for (const Entry& entry : entries) {
        // Throws if an entry names a version that was never planned, so a snapshot cannot point to
        // nothing.
        const BackupFile& version = plan.planned.versions.at(entry.key);
        catalogue::BackupFileSnapshot row;
        row.FolderId = entry.parent;
        row.FileId = version.FileId;
        row.Version = version.Version;
        row.Name = version.Name;
        row.IsFolder = entry.folder;
        rows.push_back(row);
      }
      Require(snapshot.InsertSnapshots(rows) == static_cast<int32_t>(rows.size()),
              "Drive snapshot rows", snapshot);
      Require(snapshot.CloseDB(), "Drive snapshot close", snapshot);
      UploadSnapshot(snapshot);
    }
    Batched<catalogue::DBUserSnapshotLogs> log(root, domain, user, google::GOOGLE_APP::DRIVES,
                                               password);
    WriteLog(log, plan.planned.log);
    // Written to disk only: unlike the catalogues above, the local index is not uploaded.
    catalogue::DBUserDrivesLocalIndex index(root, password, domain, user);
    WriteIndex(index, IndexRows(plan));
  }

  // Follows the same order as the user's Drive. Versions and entries are inserted one row at a
  // time here, hence the transaction around each loop.
  void WriteSharedDrive(const std::string& domain, const std::string& drive,
                        const DrivePlan& plan) {
    const std::string& root = fixture.root_;
    const std::string& password = fixture.password_;
    UploadObjects(plan);
    {
      Batched<catalogue::DBTeamDrive> files(root, domain, drive, password);
      Require(files.OpenDB(), "drivefiles.db9", files);
      files.Begin();
      for (const auto& [key, row] : plan.planned.versions) {
        catalogue::BackupTeamFile team;
        // Copies only the part that both row types share; the fields a shared-drive row adds keep
        // their defaults.
        static_cast<BackupFile&>(team) = row;
        Require(files.InsertTeamFileData(team), "shared-drive version " + key, files);
      }
      files.Commit();
      Require(files.CloseDB(), "drivefiles.db9 close", files);
      UploadFile(files);
    }
    for (const auto& [number, entries] : plan.entries) {
      Batched<catalogue::DBTeamSnapshot> snapshot(root, domain, drive, password, number);
      Require(snapshot.OpenDB(), "shared-drive snapshot", snapshot);
      snapshot.Begin();
      for (const Entry& entry : entries) {
        const BackupFile& version = plan.planned.versions.at(entry.key);
        catalogue::BackupFileSnapshot row;
        row.FileId = version.FileId;
        row.Version = version.Version;
        row.Name = version.Name;
        row.IsFolder = entry.folder;
        // The parent is passed beside the row, while the user's snapshot takes it as the row's
        // FolderId.
        Require(snapshot.InsertSnapshots({entry.parent}, row) == 1, "shared-drive entry", snapshot);
      }
      snapshot.Commit();
      Require(snapshot.CloseDB(), "shared-drive snapshot close", snapshot);
      UploadSnapshot(snapshot);
    }
    Batched<catalogue::DBTeamSnapshotLogs> log(root, domain, drive, password);
    Require(log.OpenDB(), "shared-drive snapshot log", log);
    log.Begin();
    for (const auto& [sid, number] : plan.planned.log) {
      catalogue::TeamSnapshotLog row;
      row.SID = sid;
      row.SnapshotId = number;
      Require(log.InsertSnapshotLog(row), "shared-drive log row", log);
    }
    log.Commit();
    Require(log.CloseDB(), "shared-drive log close", log);
    UploadFile(log);
    catalogue::DBTeamDrivesLocalIndex index(root, password, domain, drive);
    WriteIndex(index, IndexRows(plan));
  }

  // The version catalogue stays open over all snapshots, because each one may add versions to it.
  // It is closed and uploaded after the last.
  void WriteTasks(const std::string& domain, const std::string& user, const TaskPlan& plan) {
    const std::string& root = fixture.root_;
    const std::string& password = fixture.password_;
    catalogue::DBUserTasks data(root, domain, user, password);
    Require(data.OpenDB(), "tasks.db9", data);
    for (const auto& [number, tasks] : plan.tasks) {
      // Saves from a copy, so the snapshot entries below are made from the tasks exactly as
      // planned.
      std::vector<records::GoogleTask> stored = tasks;
      Require(data.SaveTaskData(plan.list_id, stored) >= 0, "task versions", data);
      catalogue::DBUserTaskSnapshot snapshot(root, domain, user, password, number);
      Require(snapshot.OpenDB(), "task snapshot", snapshot);
      google::TaskList list;
      list.Id = plan.list_id;
      list.Title = "My Tasks";
      // The snapshot's number is its run time, so it can be turned straight into the list's time
      // of change.
      list.Updated = GoogleTime(number);
      Require(snapshot.SaveTaskList({list}) >= 0, "task list", snapshot);
      Require(snapshot.SaveTasksToSnapshot(
                  plan.list_id, backup::TasksToSnapshot(plan.list_id, tasks, {}, {})) >= 0,
              "task entries", snapshot);
      Require(snapshot.CloseDB(), "task snapshot close", snapshot);
      UploadSnapshot(snapshot);
    }
    Require(data.CloseDB(), "tasks.db9 close", data);
    UploadFile(data);
    Batched<catalogue::DBUserSnapshotLogs> log(root, domain, user, google::GOOGLE_APP::TASKS,
                                               password);
    WriteLog(log, plan.planned.log);
  }

  // Writes one row for each run, with the run time as SID, and several rows may carry the same
  // snapshot number. The log must come in closed, as it is opened, closed and uploaded here.
  void WriteLog(Batched<catalogue::DBUserSnapshotLogs>& log,
                const std::map<int32_t, int32_t>& rows) {
    Require(log.OpenDB(), "snapshot log", log);
    log.Begin();
    for (const auto& [sid, number] : rows) {
      catalogue::SnapshotLog row;
      row.SID = sid;
      row.SnapshotId = number;
      Require(log.InsertSnapshotLog(row), "snapshot log row", log);
    }
    log.Commit();
    Require(log.CloseDB(), "snapshot log close", log);
    UploadFile(log);
  }

  // A scope with no stored object skips the replacement, but its index is still opened and closed.
  void WriteIndex(catalogue::DBLocalIndex& index,
                  const std::vector<catalogue::LocalIndexFile>& rows) {
    Require(index.OpenDB(), "local index", index);
    if (!rows.empty())
      Require(index.ReplaceLocalFiles(rows) == static_cast<int32_t>(rows.size()),
              "local index rows", index);
    Require(index.CloseDB(), "local index close", index);
  }
};

// Writes nothing yet. The factory is kept, not a provider, because each building thread makes its
// own.
CleanupCatalogueFixture::CleanupCatalogueFixture(std::string index_root, std::string password,
                                                 StorageFactory storage)
    : root_(std::move(index_root)), password_(std::move(password)), storage_(std::move(storage)) {}

CleanupCatalogueFixture::~CleanupCatalogueFixture() = default;

// Points the checks at another index root and storage while the plans, the object names and the
// domain stay. The new place must therefore hold the same catalogue, such as a copy of the one
// built.
void CleanupCatalogueFixture::Rebase(std::string index_root, StorageFactory storage) {
  root_ = std::move(index_root);
  storage_ = std::move(storage);
}

// Writes the scopes in parallel, then, on the calling thread, the catalogues that cover all of
// them: the installation's index, the users, the shared drives, the runs and the domain itself.
// Scopes, names and runs are added to what the fixture already holds, so call it once for each
// fixture.
void CleanupCatalogueFixture::Build(const std::string& domain, const CleanupCatalogueShape& shape,
                                    TimePoint now, int32_t retention) {
  domain_ = domain;
  now_ = now;
  const int64_t now_unix = UnixOf(now);
  std::vector<int32_t> run_times;
  // Runs lie 24 hours apart, oldest first, and the latest is 24 and a half hours before now. With
  // Days 3 they are 72.5, 48.5 and 24.5 hours old.
  for (int32_t day = shape.Days; day >= 1; --day)
    run_times.push_back(static_cast<int32_t>(now_unix - int64_t{day} * kSecondsPerDay - 1800));

  std::vector<std::string> users;
  // A user's place in this list also gives the address and name further down, so the directory and
  // the run details agree.
  for (int32_t i = 0; i < shape.Users; ++i)
    users.push_back("1" + std::to_string(100000000000000000 + i));
  const std::string drive_id = "0AShared" + std::to_string(shape.Seed);

  // Users are split over the threads; each thread plans with its own generator.
  struct Part {
    // Each thread fills only its own part, and the parts are read after all threads have joined,
    // so no lock is needed.
    std::vector<PlannedScope> scopes;
    std::set<std::string> written;
    std::vector<catalogue::LocalIndexFile> root_rows;
    // An exception that left a std::thread would end the process, so its text is carried over to
    // the calling thread here.
    std::string error;
  };
  // Work items: the users, then the shared drive.
  const int32_t items = shape.Users + (shape.SharedDrive ? 1 : 0);
  // There are never more threads than items, and always at least one: 8 threads for 2 users and a
  // shared drive become 3.
  const int32_t threads = std::max(1, std::min(shape.Threads, items));
  std::vector<Part> parts(static_cast<size_t>(threads));
  // Hands out each item once, to whichever thread is free next.
  std::atomic<int32_t> next_item{0};
  auto work = [&](int32_t thread) {
    Part& part = parts[static_cast<size_t>(thread)];
    try {
      // Each thread works with its own provider, so providers need not be shared between threads.
      std::unique_ptr<storage::IStorageProvider> storage = storage_();
      Writer writer{
          *this, *storage, (fs::path(root_) / ("meta-" + std::to_string(thread))).string(), {}, {}};
      for (int32_t i = next_item++; i < items; i = next_item++) {
        // The number after the last user stands for the shared drive. It is only reached when the
        // shape asks for one, since the item count stops short of it otherwise.
        if (i == shape.Users) {
          std::mt19937 rng(shape.Seed ^ 0x5eedu);
          DrivePlan drive = PlanDrive(CleanupScope{Kind::SharedDrive, drive_id},
                                      domain + "/teamdrives/" + drive_id, drive_id, run_times,
                                      shape, rng, writer.temp);
          writer.WriteSharedDrive(domain, drive_id, drive);
          // The plan is moved out only after it was written. The objects' bytes are freed at the
          // end of the iteration, so memory holds them for one scope per thread at most.
          part.scopes.push_back(std::move(drive.planned));
          continue;
        }
        // The seed depends on the user's number and not on the thread, so the thread count does
        // not change the data. With seed 1, user 2 gets 1 + 2 * 7919 = 15839.
        std::mt19937 rng(shape.Seed + static_cast<uint32_t>(i) * 7919u);
        const std::string& user = users[static_cast<size_t>(i)];
        DrivePlan drive =
            PlanDrive(CleanupScope{Kind::UserDrive, user}, domain + "/" + user + "/drives",
                      "0A" + RandomId(rng, 17), run_times, shape, rng, writer.temp);
        writer.WriteUserDrive(domain, user, drive);
        part.scopes.push_back(std::move(drive.planned));
        if (shape.Tasks) {
          // Goes on with the generator the Drive used, after the Drive is planned, so leaving
          // tasks out does not alter the Drive's data.
          TaskPlan tasks = PlanTasks(user, run_times, shape, rng);
          writer.WriteTasks(domain, user, tasks);
          part.scopes.push_back(std::move(tasks.planned));
        }
      }
      // The file may not exist, for instance when this thread got no item, so the result is
      // ignored.
      std::error_code ignored;
      fs::remove(writer.temp, ignored);
      part.written = std::move(writer.written);
      part.root_rows = std::move(writer.root_rows);
    } catch (const std::exception& e) {
      // Ends only this thread. The others go on taking items, and the error is raised after the
      // join.
      part.error = e.what();
    }
  };
  std::vector<std::thread> pool;
  // The calling thread does the work of thread 0, so the pool holds one fewer.
  for (int32_t t = 1; t < threads; ++t)
    pool.emplace_back(work, t);
  work(0);
  for (std::thread& thread : pool)
    thread.join();

  std::vector<catalogue::LocalIndexFile> root_rows;
  for (Part& part : parts) {
    // Checked before the shared catalogues are written, so a failed scope stops the build here.
    if (!part.error.empty())
      throw std::runtime_error("Building the catalogue failed: " + part.error);
    for (PlannedScope& scope : part.scopes)
      scopes_.push_back(std::move(scope));
    written_.merge(part.written);
    root_rows.insert(root_rows.end(), part.root_rows.begin(), part.root_rows.end());
  }
  // Which thread took which scope varies from run to run; sorting gives the scopes, and so the
  // reported lines, a fixed order.
  std::sort(scopes_.begin(), scopes_.end(), [](const PlannedScope& a, const PlannedScope& b) {
    return a.scope.Name() < b.scope.Name();
  });

  // The installation's index of catalogue files stored.
  catalogue::DBLocalIndex root_index(root_, password_, catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST,
                                     "", "");
  // Written once by a single thread with the rows of all scopes, because this call replaces the
  // list and one call per scope would not keep the others.
  Require(root_index.OpenDB(), "root local index", root_index);
  Require(root_index.ReplaceLocalFiles(root_rows) == static_cast<int32_t>(root_rows.size()),
          "root local index rows", root_index);
  Require(root_index.CloseDB(), "root local index close", root_index);

  {
    catalogue::DBDomainUsers directory(root_, domain, password_);
    Require(directory.OpenDB(), "users.db9", directory);
    std::vector<catalogue::BackupUser> rows;
    for (size_t i = 0; i < users.size(); ++i) {
      catalogue::BackupUser user;
      user.UserID = users[i];
      user.PrimaryEmail = "user" + std::to_string(i) + "@" + domain;
      user.FullName = "User " + std::to_string(i);
      user.OrgPath = "/";
      rows.push_back(user);
    }
    Require(directory.InsertUpdateUsers(rows, false) >= 0, "users", directory);
    // Selects all users for backup. The count must equal the number of users, so a row too many or
    // too few fails the build.
    Require(directory.Update("BackupUser", "IsBackup = true", "_id > 0") ==
                static_cast<int32_t>(rows.size()),
            "users selected", directory);
    Require(directory.CloseDB(), "users.db9 close", directory);
  }
  {
    // The catalogue is opened and closed even when there is no shared drive; it then simply gets
    // no row.
    catalogue::DBDomainTeamdrive drives(root_, domain, password_);
    Require(drives.OpenDB(), "shareddrive.db9", drives);
    if (shape.SharedDrive) {
      catalogue::BackupSharedDrive drive;
      drive.TeamDriveId = drive_id;
      drive.TeamDriveName = "Team files";
      drive.IsBackup = true;
      Require(drives.InsertBackupTeamdrives({drive}) == 1, "shared drive", drives);
    }
    Require(drives.CloseDB(), "shareddrive.db9 close", drives);
  }
  {
    Batched<catalogue::DBDomainBackup> history(root_, domain, password_);
    Require(history.OpenDB(), "backup.db9", history);
    history.Begin();
    for (size_t day = 0; day < run_times.size(); ++day) {
      // The new row brings its own BID, which the details and the fixture's maps use. Its start,
      // status and counts are then overwritten with the planned ones.
      std::optional<catalogue::BackupHistoryDomain> run = history.AddNewBackupHistory();
      Require(run.has_value(), "backup run", history);
      // With FailedRunEvery 10 the days 1, 11, 21 and so on fail; 0 gives no failed run.
      const bool failed =
          shape.FailedRunEvery > 0 && static_cast<int32_t>(day) % shape.FailedRunEvery == 1;
      run->StartAt = LocalFromUnix(run_times[day]);
      run->Status =
          failed ? catalogue::BackupRestoreStatus::Failed : catalogue::BackupRestoreStatus::Success;
      run->StatusMsg = failed ? "Failed" : "Success";
      run->UserCount = run->DoneUserCount = shape.Users;
      run->ErrorCount = static_cast<int32_t>(day % 3);
      Require(history.UpdateBackupHistory(*run), "backup run update", history);
      // A negative number asks for a detail for each user; any other is cut to the number of
      // users.
      const size_t details = shape.DetailsPerRun < 0
                                 ? users.size()
                                 : std::min(users.size(), static_cast<size_t>(shape.DetailsPerRun));
      for (size_t i = 0; i < details; ++i) {
        catalogue::BackupHistoryDetail detail;
        detail.BID = run->BID;
        detail.RelatedID = users[i];
        detail.UserEmail = "user" + std::to_string(i) + "@" + domain;
        detail.SetStartAt(run->StartAt);
        Require(history.InsertDetailHistory(detail) > 0, "backup detail", history);
      }
      // Failed runs are kept apart because the expectation never offers them to the retention
      // policy: all of them are to stay.
      if (failed)
        failed_runs_.insert(run->BID);
      else
        runs_[run->BID] = run->StartAt;
    }
    history.Commit();
    Require(history.CloseDB(), "backup.db9 close", history);
    // The threads' providers are gone by now, so a new one stores this file. Its name joins the
    // written objects, and as nothing in the expectation removes it, it must survive the clean-up.
    std::unique_ptr<storage::IStorageProvider> storage = storage_();
    if (!storage->SaveBlobFileAsync(host::RuvGlobals::StorageContainerName,
                                    history.DBFileNameBase(), history.DBFilePath()))
      throw std::runtime_error("Storage did not save " + history.DBFileNameBase());
    written_.insert(history.DBFileNameBase());
  }

  // Starts from a blank record, so no field of an earlier domain remains. The insert below
  // supplies the UID.
  info_ = catalogue::DomainInfo();
  info_.SetDomain(domain);
  info_.AdminEmail = "admin@" + domain;
  info_.IsGmail = false;
  info_.Retentions = retention;
  catalogue::DBDomains domains(root_, password_);
  Require(domains.OpenDB(), "domains catalogue", domains);
  info_.UID = domains.InsertDomain(info_);
  Require(domains.CloseDB(), "domains catalogue close", domains);
}

// Counts user and shared Drives. Folders and shortcuts are included, as they are versions too;
// task versions are not.
int64_t CleanupCatalogueFixture::DriveVersionCount() const {
  int64_t count = 0;
  for (const PlannedScope& scope : scopes_) {
    if (scope.scope.kind != Kind::UserTasks)
      count += static_cast<int64_t>(scope.versions.size());
  }
  return count;
}

namespace {

// A snapshot-logs catalogue's rows, run time to snapshot number; none when it cannot open.
template <class Logs>
std::map<int32_t, int32_t> FixtureLogRows(Logs& log) {
  std::map<int32_t, int32_t> rows;
  // A missing file counts as a log without rows, and no attempt is made to open it.
  if (!fs::exists(log.DBFilePath()) || !log.OpenDB())
    return rows;
  for (const auto& row : log.GetAllSnapshotLogs(DateTime::MinValue()))
    rows[row.SID] = row.SnapshotId;
  log.CloseDB();
  return rows;
}

// Into `found`, the keys `find` (catalogue, key) reads a version row of, with its RemotePath
// ("" for a task, which has none).
template <class Db, class Find>
void FixtureFindVersions(Db& db, const std::set<std::string>& keys, Find find,
                         std::map<std::string, std::string>& found) {
  // When the catalogue cannot be opened nothing is added, so to the caller every key looks
  // removed.
  if (!db.OpenDB())
    return;
  for (const std::string& key : keys) {
    auto row = find(db, key);
    if (!row)
      continue;
    // Decided at compile time by the row's type: only rows that have a RemotePath member take this
    // branch, so one function serves both files and tasks.
    if constexpr (requires { row->RemotePath; })
      found[key] = row->RemotePath.value_or("");
    else
      found[key] = "";
  }
  db.CloseDB();
}

// The catalogue objects of one scope, made only to name and open its files.
struct ScopeFiles {
  // These are references only, so the fixture and the planned scope must outlive this object.
  const std::string& root;
  const std::string& domain;
  const std::string& password;
  const PlannedScope& scope;

  // Only constructs the catalogue object. The caller may ask it for its name or path without
  // opening it, and must open it before reading keys.
  std::unique_ptr<catalogue::DBObjectBase> Snapshot(int32_t number) const {
    switch (scope.scope.kind) {
      case Kind::UserDrive:
        return std::make_unique<catalogue::DBUserDriveSnapshot>(root, domain, scope.scope.id,
                                                                password, number);
      case Kind::UserTasks:
        return std::make_unique<catalogue::DBUserTaskSnapshot>(root, domain, scope.scope.id,
                                                               password, number);
      case Kind::SharedDrive:
        return std::make_unique<catalogue::DBTeamSnapshot>(root, domain, scope.scope.id, password,
                                                           number);
    }
    return nullptr;
  }
  // The keys of an open snapshot.
  static std::set<std::string> Keys(catalogue::DBObjectBase& snapshot) {
    std::set<std::string> keys;
    // Shared-drive and user snapshots have no common call for their keys, so the real type is
    // looked up. An object of neither type gives an empty set.
    if (auto* team = dynamic_cast<catalogue::DBTeamSnapshot*>(&snapshot)) {
      for (const auto& [key, uid] : team->GetAllFileKeys())
        keys.insert(key);
    } else if (auto* user = dynamic_cast<catalogue::DBUserBase*>(&snapshot)) {
      for (const auto& [key, uid] : user->GetAllDataKeys())
        keys.insert(key);
    }
    return keys;
  }
  std::map<int32_t, int32_t> Log() const {
    if (scope.scope.kind == Kind::SharedDrive) {
      catalogue::DBTeamSnapshotLogs log(root, domain, scope.scope.id, password);
      return FixtureLogRows(log);
    }
    catalogue::DBUserSnapshotLogs log(root, domain, scope.scope.id,
                                      scope.scope.kind == Kind::UserDrive
                                          ? google::GOOGLE_APP::DRIVES
                                          : google::GOOGLE_APP::TASKS,
                                      password);
    return FixtureLogRows(log);
  }
  // The versions of the keys still stored, with their RemotePath.
  std::map<std::string, std::string> Versions(const std::set<std::string>& keys) const {
    // Looks up each key by itself instead of listing the catalogue, so rows outside the given keys
    // go unnoticed.
    std::map<std::string, std::string> found;
    switch (scope.scope.kind) {
      case Kind::UserDrive: {
        catalogue::DBUserDrives drives(root, domain, scope.scope.id, password);
        FixtureFindVersions(
            drives, keys,
            [](auto& db, const std::string& key) { return db.GetFileDataByUniqueId(key); }, found);
        break;
      }
      case Kind::SharedDrive: {
        catalogue::DBTeamDrive files(root, domain, scope.scope.id, password);
        FixtureFindVersions(
            files, keys, [](auto& db, const std::string& key) { return db.GetFileData(key); },
            found);
        break;
      }
      case Kind::UserTasks: {
        catalogue::DBUserTasks tasks(root, domain, scope.scope.id, password);
        FixtureFindVersions(
            tasks, keys, [](auto& db, const std::string& key) { return db.GetTaskData(key); },
            found);
        break;
      }
    }
    return found;
  }
  // The local-index paths of those still there.
  std::set<std::string> IndexRows(const std::set<std::string>& paths) const {
    std::set<std::string> found;
    // Tasks store no objects and so have no local index.
    if (scope.scope.kind == Kind::UserTasks)
      return found;
    std::unique_ptr<catalogue::DBLocalIndex> index;
    if (scope.scope.kind == Kind::UserDrive)
      index = std::make_unique<catalogue::DBUserDrivesLocalIndex>(root, password, domain,
                                                                  scope.scope.id);
    else
      index = std::make_unique<catalogue::DBTeamDrivesLocalIndex>(root, password, domain,
                                                                  scope.scope.id);
    // Without a readable index, all the paths count as gone.
    if (!fs::exists(index->DBFilePath()) || !index->OpenDB())
      return found;
    for (const std::string& path : paths) {
      if (index->GetLocalFile(path))
        found.insert(path);
    }
    index->CloseDB();
    return found;
  }
};

// An object or catalogue path with the domain folder written "@", so that two domains built alike
// compare equal.
std::string Portable(const std::string& domain, const std::string& path) {
  // Only a leading domain folder is replaced: for the domain a.test, "a.test/7/drives/x" becomes
  // "@/7/drives/x", while a path that has the name further in stays as it is.
  const std::string prefix = domain + "/";
  return path.rfind(prefix, 0) == 0 ? "@/" + path.substr(prefix.size()) : path;
}

template <class Set>
Set PortableSet(const std::string& domain, const Set& paths) {
  Set out;
  for (const std::string& path : paths)
    out.insert(Portable(domain, path));
  return out;
}

std::set<std::string> AllKeys(const PlannedScope& scope) {
  std::set<std::string> keys;
  for (const auto& [key, row] : scope.versions)
    keys.insert(key);
  return keys;
}

std::set<std::string> IndexPaths(const PlannedScope& scope) {
  std::set<std::string> paths;
  for (const auto& [path, size] : scope.index_sizes)
    paths.insert(path);
  return paths;
}

}  // namespace

// Works from the plans alone and opens no catalogue, so the result does not depend on whether the
// clean-up has run. It starts with every written object and takes away those that should go.
ExpectedCleanup CleanupCatalogueFixture::Expect(int32_t retention) const {
  ExpectedCleanup expected;
  expected.objects = written_;
  // The same conversion as for the run times, so the policy compares local times with a local now.
  const DateTime now = LocalFromUnix(UnixOf(now_));
  for (const PlannedScope& scope : scopes_) {
    const std::string name = scope.scope.Name();
    // Newest first, as the snapshot log lists its rows.
    std::vector<std::pair<int32_t, int32_t>> rows(scope.log.rbegin(), scope.log.rend());
    // Kept in the same order as the rows, since the policy answers with positions in this list.
    std::vector<DateTime> times;
    for (const auto& row : rows)
      times.push_back(LocalFromUnix(row.first));
    std::set<int> kept_rows;
    // A retention of -1 keeps everything, and the policy is not asked.
    if (retention == -1) {
      for (size_t i = 0; i < rows.size(); ++i)
        kept_rows.insert(static_cast<int>(i));
    } else {
      kept_rows = catalogue::RetentionPolicy::SelectIndexesToKeep(times, retention, now);
    }
    ScopeFiles files{root_, domain_, password_, scope};
    // One set holds the snapshots that kept rows name, the other those that any row names. If
    // three runs share a snapshot and only one of them is kept, the snapshot is in both and stays.
    std::set<int32_t> kept_snapshots, named;
    for (size_t i = 0; i < rows.size(); ++i) {
      named.insert(rows[i].second);
      if (kept_rows.count(static_cast<int>(i))) {
        expected.logs[name][rows[i].first] = rows[i].second;
        kept_snapshots.insert(rows[i].second);
      }
    }
    std::set<std::string>& kept_versions = expected.versions[name];
    // A version stays when at least one kept snapshot lists it, however old the version itself is.
    for (int32_t number : kept_snapshots)
      kept_versions.insert(scope.snapshots.at(number).begin(), scope.snapshots.at(number).end());
    // A version that no snapshot names is never a candidate.
    for (const auto& [key, row] : scope.versions) {
      bool in_any = false;
      for (const auto& [number, keys] : scope.snapshots)
        in_any = in_any || keys.count(key) > 0;
      if (!in_any)
        kept_versions.insert(key);
    }
    // An object stays as long as any kept version names its path, even if the version it was
    // stored for goes. Its local-index row follows the same rule.
    std::set<std::string> used_paths;
    for (const std::string& key : kept_versions) {
      const std::string path = scope.versions.at(key).RemotePath.value_or("");
      if (!path.empty())
        used_paths.insert(path);
      if (scope.index_sizes.count(path + ".json"))
        expected.index_rows[name].insert(path + ".json");
    }
    // Creates the entry even when it has no paths, as with tasks. The capture has one for each
    // scope, and a missing one would be reported as a difference.
    expected.index_rows[name];
    for (int32_t number : kept_snapshots)
      expected.root_index[files.Snapshot(number)->DBFileNameBase()] = 0;
    std::map<std::string, int64_t> freed;  // path to the Size of its versions that go
    for (const auto& [key, row] : scope.versions) {
      if (kept_versions.count(key))
        continue;
      // Counts every version that goes, including folders and tasks, which have no object.
      ++expected.RecordsDeleted;
      const std::string path = row.RemotePath.value_or("");
      // Adds up all the removed versions of a path. Reused versions and shortcuts have Size 0, so
      // the object's bytes come in once, from the version that stored it.
      if (!path.empty() && !used_paths.count(path))
        freed[path] += row.Size;
    }
    for (const auto& [path, size] : freed) {
      int64_t index_size = 0;
      // The index row's size is added on top of Size: data of 200 bytes and metadata of 300 give
      // 500 + 300 = 800.
      if (auto it = scope.index_sizes.find(path + ".json"); it != scope.index_sizes.end())
        index_size = it->second;
      expected.StorageBytesFreed += size + index_size;
      for (const std::string& object : {path, path + ".json"}) {
        // Erasing tells whether the object was ever stored, so only real objects are counted.
        if (expected.objects.erase(object))
          ++expected.DeletedObjects;
      }
    }
    // Snapshots that no kept row names lose their file and their stored object. Their row in the
    // installation's index is expected to remain, with status 1.
    for (int32_t number : named) {
      if (kept_snapshots.count(number))
        continue;
      ++expected.SnapshotFilesDeleted;
      const std::string relative = files.Snapshot(number)->DBFileNameBase();
      expected.root_index[relative] = 1;
      if (expected.objects.erase(relative))
        ++expected.DeletedObjects;
    }
  }
  // Backup runs, read oldest first as the clean-up reads them.
  std::vector<int32_t> bids;
  // Here the times run oldest first, while the log rows above run newest first. Either way the
  // positions returned refer to the list passed in.
  std::vector<DateTime> starts;
  for (const auto& [bid, start] : runs_) {
    bids.push_back(bid);
    starts.push_back(start);
  }
  std::set<int> kept_runs;
  if (retention == -1) {
    for (size_t i = 0; i < bids.size(); ++i)
      kept_runs.insert(static_cast<int>(i));
  } else {
    kept_runs = catalogue::RetentionPolicy::SelectIndexesToKeep(starts, retention, now);
  }
  // A dropped run counts as a deleted record, in the same total as the dropped versions.
  for (size_t i = 0; i < bids.size(); ++i) {
    if (kept_runs.count(static_cast<int>(i)))
      expected.runs.insert(bids[i]);
    else
      ++expected.RecordsDeleted;
  }
  expected.runs.insert(failed_runs_.begin(), failed_runs_.end());
  // Done last, because the steps above look objects up by their real names.
  expected.objects = PortableSet(domain_, expected.objects);
  for (auto& [name, paths] : expected.index_rows)
    paths = PortableSet(domain_, paths);
  // Keys of a map cannot be changed in place, so the map is built anew.
  std::map<std::string, int32_t> root_index;
  for (const auto& [path, status] : expected.root_index)
    root_index[Portable(domain_, path)] = status;
  expected.root_index = std::move(root_index);
  return expected;
}

// Looks for what the plans know of: written objects, planned versions, index paths and snapshots.
// Extra items of these kinds are not seen; the snapshot logs and the backup runs are read in full.
CatalogueState CleanupCatalogueFixture::Capture(storage::IStorageProvider& storage) const {
  CatalogueState state;
  for (const std::string& object : written_) {
    if (storage.DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, object))
      state.objects.insert(Portable(domain_, object));
  }
  catalogue::DBLocalIndex root_index(root_, password_, catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST,
                                     "", "");
  // If this catalogue does not open, its part of the state stays empty and a comparison lists the
  // rows as missing.
  const bool root_open = root_index.OpenDB();
  for (const PlannedScope& scope : scopes_) {
    const std::string name = scope.scope.Name();
    ScopeFiles files{root_, domain_, password_, scope};
    state.logs[name] = files.Log();
    for (const auto& [key, path] : files.Versions(AllKeys(scope)))
      state.versions[name].insert(key);
    state.versions[name];  // present even when empty
    state.index_rows[name] = PortableSet(domain_, files.IndexRows(IndexPaths(scope)));
    std::set<int32_t>& present = state.snapshot_files[name];
    for (const auto& [number, keys] : scope.snapshots) {
      auto snapshot = files.Snapshot(number);
      // The local file and its index row are looked up separately, because the row is expected to
      // outlive a removed snapshot.
      if (fs::exists(snapshot->DBFilePath()))
        present.insert(number);
      if (root_open) {
        if (auto row = root_index.GetLocalFile(snapshot->DBFileNameBase()))
          state.root_index[Portable(domain_, snapshot->DBFileNameBase())] = row->Status;
      }
    }
  }
  if (root_open)
    root_index.CloseDB();
  catalogue::DBDomainBackup history(root_, domain_, password_);
  if (history.OpenDB()) {
    // A page of 1048576 rows lets the single request for page 1 return all the runs.
    history.RowsPerPage = 1 << 20;
    for (const auto& run : history.GetDomainHistory("", {}, 1, "", false))
      state.runs.insert(run.BID);
    history.CloseDB();
  }
  return state;
}

// Follows the path a restore needs for each given log: from the log row to the snapshot, its
// entries, their version rows, the stored objects and the local index. Each gap adds one line, so
// an empty result means that all of it was found.
std::vector<std::string> CleanupCatalogueFixture::RestoreFaults(
    storage::IStorageProvider& storage,
    const std::map<std::string, std::map<int32_t, int32_t>>& logs) const {
  std::vector<std::string> faults;
  for (const PlannedScope& scope : scopes_) {
    const std::string name = scope.scope.Name();
    // A scope that the given logs do not name is left out without a fault.
    auto rows = logs.find(name);
    if (rows == logs.end())
      continue;
    ScopeFiles files{root_, domain_, password_, scope};
    // Runs may share a snapshot, so the set has each one checked once.
    std::set<int32_t> numbers;
    for (const auto& [sid, number] : rows->second)
      numbers.insert(number);
    std::set<std::string> keys;
    for (int32_t number : numbers) {
      auto snapshot = files.Snapshot(number);
      const std::string relative = snapshot->DBFileNameBase();
      // The stored copy and the local file are checked apart, since either can be missing alone.
      if (!storage.DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, relative))
        faults.push_back(name + ": stored snapshot missing: " + relative);
      if (!fs::exists(snapshot->DBFilePath()) || !snapshot->OpenDB()) {
        faults.push_back(name + ": snapshot file unreadable: " + relative);
        continue;
      }
      std::set<std::string> entries = ScopeFiles::Keys(*snapshot);
      snapshot->CloseDB();
      // Compares with the planned keys in both directions, so an entry lost and an entry added
      // both show. A log that names a snapshot never planned makes the lookup throw.
      if (entries != scope.snapshots.at(number))
        faults.push_back(name + ": snapshot " + relative + " does not list its planned entries");
      // Entries of all snapshots are pooled, so a version listed by many of them is looked up
      // once.
      keys.insert(entries.begin(), entries.end());
    }
    std::map<std::string, std::string> versions = files.Versions(keys);
    std::set<std::string> metas;
    for (const std::string& key : keys) {
      auto found = versions.find(key);
      if (found == versions.end()) {
        faults.push_back(name + ": entry without a version row: " + key);
        continue;
      }
      if (found->second.empty())
        continue;  // a folder or a task: no object
      for (const std::string& object : {found->second, found->second + ".json"}) {
        if (!storage.DoesBlobExistAsync(host::RuvGlobals::StorageContainerName, object))
          faults.push_back(name + ": object missing for " + key + ": " + object);
      }
      // Versions that share an object add the same path, so its index row is checked and reported
      // once.
      metas.insert(found->second + ".json");
    }
    std::set<std::string> indexed = files.IndexRows(metas);
    for (const std::string& meta : metas) {
      if (!indexed.count(meta))
        faults.push_back(name + ": local-index row missing: " + meta);
    }
  }
  return faults;
}

namespace {

// Goes over both sets in turn, so it reports what is missing as well as what is unexpected. Items
// must be printable to a stream.
template <class Set>
void DiffSets(const std::string& what, const Set& want, const Set& got,
              std::vector<std::string>& out) {
  for (const auto& item : want) {
    if (!got.count(item)) {
      std::ostringstream line;
      line << what << ": missing " << item;
      out.push_back(line.str());
    }
  }
  for (const auto& item : got) {
    if (!want.count(item)) {
      std::ostringstream line;
      line << what << ": unexpected " << item;
      out.push_back(line.str());
    }
  }
}

template <class Map>
void DiffMaps(const std::string& what, const Map& want, const Map& got,
              std::vector<std::string>& out) {
  // Takes the keys of both maps, so a key present on one side only is reported too.
  std::set<typename Map::key_type> keys;
  for (const auto& [key, value] : want)
    keys.insert(key);
  for (const auto& [key, value] : got)
    keys.insert(key);
  for (const auto& key : keys) {
    auto w = want.find(key);
    auto g = got.find(key);
    std::ostringstream line;
    line << what << " " << key;
    if (w == want.end() || g == got.end() || w->second != g->second) {
      // Numbers are printed side by side, with "none" for an absent key. Other values are taken to
      // be sets: a key on one side gives one line, and a key on both leads to a line for each
      // differing item.
      if constexpr (std::is_arithmetic_v<typename Map::mapped_type>) {
        line << ": want " << (w == want.end() ? std::string("none") : std::to_string(w->second))
             << ", got " << (g == got.end() ? std::string("none") : std::to_string(g->second));
        out.push_back(line.str());
      } else if (w == want.end() || g == got.end()) {
        out.push_back(line.str() + (w == want.end() ? ": unexpected" : ": missing"));
      } else {
        DiffSets(line.str(), w->second, g->second, out);
      }
    }
  }
}

// The lines of both comparisons; `files` are the snapshot files `want` means to leave.
template <class Want>
std::vector<std::string> DiffCatalogue(const Want& want,
                                       const std::map<std::string, std::set<int32_t>>& files,
                                       const CatalogueState& got) {
  std::vector<std::string> out;
  DiffSets("object", want.objects, got.objects, out);
  // Logs are compared scope by scope because their values are maps, which the set comparison could
  // not print. A scope absent from the captured state is compared with an empty log, so each of
  // its rows is reported.
  for (const auto& [name, rows] : want.logs) {
    auto other = got.logs.find(name);
    DiffMaps("log " + name, rows,
             other == got.logs.end() ? std::map<int32_t, int32_t>{} : other->second, out);
  }
  DiffMaps("versions", want.versions, got.versions, out);
  DiffMaps("snapshot files", files, got.snapshot_files, out);
  DiffMaps("local index", want.index_rows, got.index_rows, out);
  DiffMaps("root index", want.root_index, got.root_index, out);
  DiffSets("backup run", want.runs, got.runs, out);
  return out;
}

}  // namespace

// Compares two captured states, for instance of two domains built alike; the earlier state already
// knows its snapshot files.
std::vector<std::string> CleanupCatalogueFixture::Diff(const CatalogueState& want,
                                                       const CatalogueState& got) {
  return DiffCatalogue(want, want.snapshot_files, got);
}

std::vector<std::string> CleanupCatalogueFixture::Diff(const ExpectedCleanup& want,
                                                       const CatalogueState& got) {
  // The expectation has no list of snapshot files, so it is derived from the kept log rows: a file
  // should be there exactly when one of those rows names its number.
  std::map<std::string, std::set<int32_t>> files;
  for (const auto& [name, rows] : want.logs) {
    for (const auto& [sid, number] : rows)
      files[name].insert(number);
  }
  return DiffCatalogue(want, files, got);
}

}  // namespace jobs_test
