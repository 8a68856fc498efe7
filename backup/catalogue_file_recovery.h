#pragma once
// Makes one catalogue file fit to open before its task opens it. A file this process knows sound
// and unchanged since is not read again (catalogue::KnownSoundFiles). A file missing here is
// fetched from storage, and a damaged one (present but not readable whole) is replaced by its
// stored copy, when automatic restore is on; a stored copy is fetched to a temporary name and
// checked before it takes the file's place. A damaged file is never deleted: it is kept beside
// the new one as "<name>.damaged-<UTC time>", with its engine log, so that no stale log is
// replayed into the copy. A refused password changes nothing. The storage's failures (a
// cancellation among them) and filesystem errors reach the caller of Prepare.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <spdlog/common.h>

namespace storage {
class IStorageProvider;
}  // namespace storage

namespace backup {

class CatalogueFileRecovery {
 public:
  enum class Outcome {
    Ready,     // sound, or missing with nothing stored: the task opens (or makes) it
    Restored,  // was missing, the stored copy is now in place
    Replaced,  // was damaged, kept aside; the stored copy is now in place
    Failed,    // not to be opened: Message says why, naming the file
  };
  struct Result {
    Outcome Status = Outcome::Ready;
    std::string Message;
  };
  using LogSink = std::function<void(spdlog::level::level_enum, const std::string&)>;

  // `storage` may be null (nothing is fetched); it, the sink and the token are used only during
  // Prepare.
  CatalogueFileRecovery(std::shared_ptr<storage::IStorageProvider> storage, std::string password,
                        bool auto_restore, std::stop_token stop, LogSink log);

  // The file at `path`, stored as `blob_name` in the backup container.
  Result Prepare(const std::string& path, const std::string& blob_name);

  // "<path>.damaged-<yyyyMMddTHHmmssZ>" for the instant the damage was met.
  static std::string DamagedName(const std::string& path, const std::string& utc_stamp);
  // Renames the file (and its engine log, when there is one) to its damaged name now; that
  // name's file part. Filesystem errors reach the caller.
  static std::string KeepDamaged(const std::string& path);

 private:
  // Fetches and checks the stored copy under a temporary name: that name, or empty with
  // `failure` set (nothing stays behind).
  std::string FetchChecked(const std::string& path, const std::string& blob_name,
                           std::string& failure);
  bool IsStored(const std::string& blob_name);

  std::shared_ptr<storage::IStorageProvider> storage_;
  std::string password_;
  bool auto_restore_;
  std::stop_token stop_;
  LogSink log_;
};

}  // namespace backup
