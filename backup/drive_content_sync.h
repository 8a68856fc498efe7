#pragma once
// The content transfer of one Drive or shared-drive version: fetch it (download, export link or
// form export) straight into a kind-40 store file (packed as one LZ4 frame while it arrives when
// compressing), checked against Google's size and md5Checksum, store the metadata object, then
// the data object, and index the metadata object (or give its index row to a caller that records
// it with the version row). Every failure is an error row of the task at level 10 and gives a
// stored size of -1; nothing escapes. A failed data upload takes back whatever of the data object
// it stored, then the metadata object, its index row and its bytes in FileUsed. The metadata
// object and a store file up to kInMemoryLimit are stored from memory; a larger store file is a
// temporary file of the call's own, deleted at its end, so calls for one id may run at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "catalogue/local_index_file.h"

namespace catalogue {
class DBLocalIndex;
}
namespace google {
class GoogleDriveApi;
}
namespace records {
struct DriveFile;
}

namespace backup {

class BackuperBase;

// What differs between the Drive and the shared-drive transfer. Each text is a pattern in which
// {tag}, {id}, {name}, {path} (the upload file), {type} (the export type) and {message} are
// replaced; "row" texts are error rows (PushErrorHistoryItem at level 10), the others log lines.
struct DriveContentTexts {
  const char* Downloaded;         // trace
  const char* UnknownGoogleApps;  // row
  const char* FileNotFound;       // row
  const char* MetaSaveFailed;     // row
  const char* MetaStored;         // trace
  const char* MetaStoreFailed;    // row
  const char* DataStored;         // trace
  const char* DataStoreFailed;    // row
  const char* Abusive;            // row
  const char* FetchFailed;        // row, {message}: the failure's message
  const char* NotStarted;         // a row when NotStartedIsRow, else a trace line
  bool NotStartedIsRow;
  const char* SyncException;  // row, {message}: the exception's message
  // A shortcut without an export link fetches nothing and records nothing (shared drives);
  // otherwise it is an unknown Google Apps type like any other.
  bool ShortcutFetchesNothing;
};

// The texts of the user's Drive and of a shared drive.
extern const DriveContentTexts kDriveContentTexts;
extern const DriveContentTexts kSharedDriveContentTexts;

struct DriveContentResult {
  // Bytes of the data and metadata objects written; -1 unless both were stored.
  int64_t StoredSize = -1;
  // Bytes of content fetched, never counting the store-file header; -1 when nothing was fetched.
  int64_t ContentSize = -1;
  // The metadata object's index row when both objects were stored and the caller records it.
  std::optional<catalogue::LocalIndexFile> Indexed;
};

class DriveContentSync {
 public:
  // The objects go into the installation's container through the task (3 attempts each); the
  // metadata object is indexed in `index`; temporary files go into `temp_folder` (made when
  // missing). All references must outlive the object.
  DriveContentSync(const DriveContentTexts& texts, BackuperBase& task, google::GoogleDriveApi& api,
                   catalogue::DBLocalIndex& index, std::string temp_folder, bool compress);
  // The same for a caller that records the index row itself (DriveContentResult::Indexed), after
  // both objects are stored; nothing is written to an index. The objects are saved deferred: the
  // caller makes them durable before it commits their rows.
  DriveContentSync(const DriveContentTexts& texts, BackuperBase& task, google::GoogleDriveApi& api,
                   std::string temp_folder, bool compress);

  // Transfers the current file (the target after a shortcut redirect) to the data object
  // `remote_path` and its metadata object remote_path + ".json". `tag` starts the per-file lines
  // ("#07 | "). A cancellation is recorded as a SyncException row; Google's spent daily quota
  // is thrown (google::IsDailyLimitRefusal), after the temporary files are gone.
  DriveContentResult SyncFileAsync(const records::DriveFile& file, const std::string& remote_path,
                                   const std::string& tag, std::stop_token stop);

  // The calling thread's per-file tag: "#", its number in at least two digits, " | ".
  static std::string ThreadTag();

  // The largest store file (header and content, packed or not) kept in memory.
  static constexpr size_t kInMemoryLimit = 1024 * 1024;

 private:
  const DriveContentTexts& texts_;
  BackuperBase& task_;
  google::GoogleDriveApi& api_;
  catalogue::DBLocalIndex* index_;  // none: the caller records the index row
  std::string temp_folder_;
  bool compress_;
};

}  // namespace backup
