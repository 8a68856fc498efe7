/*
 * Rebuilds a database file by copying its content, through a reader for its format, into a
 * temporary file that then takes the old one's place. The constructor picks the format from the
 * first stored bytes, and Rebuild fills and flushes the temporary file before SwitchFiles touches
 * the old file's names. The switch uses links and renames and flushes the folder between its
 * stages, because their order on disk decides what an interruption leaves behind.
 * CompleteInterrupted does the last stage, both in a normal run and after an interruption.
 */
#include "docdb/engine/rebuild_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "docdb/document/file_helper.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/file_reader_v7.h"
#include "docdb/engine/file_reader_v8.h"
#include "docdb/engine/file_stream.h"
#include "docdb/engine/io_errors.h"
#include "docdb/engine/plain_data_stream.h"
#include "docdb/engine/zolt_engine.h"

namespace docdb {

namespace fs = std::filesystem;

namespace {

constexpr int kFirstBytes = 16384;
constexpr int kMinimumBytes = 60;
constexpr int kLockedTimeoutSeconds = 5;
constexpr const char* kErrorsCollection = "_rebuild_errors";
// The rebuilt file once it is complete and durable, until it takes the data file's name; its
// presence tells the next open to finish the switch.
constexpr const char* kRebuiltSuffix = "-rebuilt";

void SyncPath(const std::string& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0)
    ThrowIOError("Cannot open for flushing", path, errno);
  int result = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (result != 0)
    ThrowIOError("Cannot flush", path, error);
}

// Flushing a file does not make its name durable; the folder entry needs a flush of its own. A
// bare name such as data.db has no parent path, so the current folder is used.
void SyncFolder(const std::string& file) {
  fs::path folder = fs::path(file).parent_path();
  SyncPath(folder.empty() ? "." : folder.string(), true);
}

void Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    ThrowIOError("Cannot move file to '" + to + "'", from, errno);
}

void Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    ThrowIOError("Cannot delete file", path, errno);
}

// A second name for the file's content: a hard link, or a durable copy where the file system
// has no links.
void KeepAs(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0)
    return;
  int error = errno;
  // Only errors that mean a link is not possible here lead to a copy; others, such as EEXIST when
  // the backup name is taken, are thrown.
  if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK &&
      error != EXDEV) {
    ThrowIOError("Cannot keep a backup as '" + to + "'", from, error);
  }
  std::error_code copy_error;
  fs::copy_file(from, to, fs::copy_options::none, copy_error);
  if (copy_error)
    ThrowIOError("Cannot copy a backup to '" + to + "'", from, copy_error.value());
  SyncPath(to, false);
}

bool IsFile(const EngineSettings& settings) {
  return !settings.DataStream && !settings.Filename.empty() && settings.Filename != ":memory:" &&
         settings.Filename != ":temp:";
}

int64_t FileLength(const std::string& path) {
  std::error_code error;
  auto length = fs::file_size(path, error);
  if (error)
    ThrowIOError("Cannot read the length of file", path, error.value());
  return static_cast<int64_t>(length);
}

void Step(int step) {
  if (RebuildService::StepHook())
    RebuildService::StepHook()(step);
}

}  // namespace

std::function<void(int)>& RebuildService::StepHook() {
  static std::function<void(int)> hook;
  return hook;
}

RebuildService::RebuildService(EngineSettings settings) : settings_(std::move(settings)) {
  std::vector<uint8_t> first = ReadFirstBytes();
  if (first.size() < static_cast<size_t>(kMinimumBytes))
    throw IOException("Unable to read beyond the end of the stream.");
  // An encrypted version-7 file keeps its header page in clear: the stored bytes tell both
  // versions apart without the current format's decryption.
  if (FileReaderV7::IsVersion(first))
    version_ = 7;
  else if (FileReaderV8::IsVersion(first))
    version_ = 8;
  else
    throw ZoltException::InvalidDatabase();
}

std::vector<uint8_t> RebuildService::ReadFirstBytes() {
  std::unique_ptr<Stream> stream = OpenPlainDataStream(settings_);
  std::vector<uint8_t> bytes(kFirstBytes);
  stream->SetPosition(0);
  int done = 0;
  // Read may return fewer bytes than asked, so it repeats until the buffer is full or the stream
  // ends; a short file gives a shorter vector.
  while (done < kFirstBytes) {
    int n = stream->Read(bytes.data() + done, kFirstBytes - done);
    if (n <= 0)
      break;
    done += n;
  }
  bytes.resize(static_cast<size_t>(done));
  return bytes;
}

int64_t RebuildService::Rebuild(RebuildOptions& options) {
  const std::string& file = settings_.Filename;
  std::string backup = FileHelper::GetSuffixFile(file, "-backup", true);
  std::string log = EngineSettings::SuffixFile(file, "-log");
  std::string log_backup = FileHelper::GetSuffixFile(log, "-backup", true);
  std::string temp = FileHelper::GetSuffixFile(file, "-temp", true);

  std::unique_ptr<IFileReader> reader;
  if (version_ == 7)
    reader = std::make_unique<FileReaderV7>(settings_);
  else
    reader = std::make_unique<FileReaderV8>(settings_, options.Errors);
  reader->Open();
  {
    // This engine lives only in this block: it must be closed before the temporary file is flushed
    // and renamed.
    EngineSettings target;
    target.Filename = temp;
    target.Collation = options.Collation;
    if (options.Password && !options.Password->empty())
      target.Password = options.Password;
    ZoltEngine engine(target);
    engine.Pragma("CHECKPOINT", BsonValue(0));
    engine.RebuildContent(*reader);
    if (options.SaveErrorReport && !options.Errors.empty()) {
      engine.Insert(kErrorsCollection, FromVector(options.GetErrorReport()), BsonAutoId::Int32);
    }
    std::map<std::string, BsonValue> pragmas = reader->GetPragmas();
    for (const char* name : {"CHECKPOINT", "TIMEOUT", "LIMIT_SIZE", "UTC_DATE", "USER_VERSION"}) {
      auto found = pragmas.find(name);
      if (found != pragmas.end())
        engine.Pragma(name, found->second);
    }
    // Only the temporary data file is renamed later, so nothing may stay behind in a log of its
    // own.
    engine.Checkpoint();
  }
  reader->Dispose();
  SyncPath(temp, false);
  SyncFolder(temp);
  Step(0);

  SwitchFiles(temp, backup, log_backup);
  // By now file names the new content and backup the old: 81920 bytes rebuilt to 49152 gives
  // 32768, and a file that grew gives a negative result.
  return FileLength(backup) - FileLength(file);
}

void RebuildService::SwitchFiles(const std::string& temp, const std::string& backup,
                                 const std::string& log_backup) {
  const std::string& file = settings_.Filename;
  std::string log = EngineSettings::SuffixFile(file, "-log");
  std::string rebuilt = FileHelper::GetSuffixFile(file, kRebuiltSuffix, false);
  // Another opener of the old file keeps it locked: wait for it as for a move of a held file.
  std::unique_ptr<FileStream> held;
  // The stream stays open until this function returns, so the hold on the old file spans the whole
  // switch.
  FileHelper::Exec(kLockedTimeoutSeconds, [&] {
    held = std::make_unique<FileStream>(file, FileMode::OpenExisting, true, false);
  });
  bool has_log = fs::exists(log);
  // The old file keeps its own name as well, so it stays in use until the final rename; after that
  // the backup name holds the old content.
  KeepAs(file, backup);
  if (has_log)
    KeepAs(log, log_backup);
  SyncFolder(file);
  Step(1);
  // The turning point: before this rename a crash leaves the old file and log in use, after it
  // CompleteInterrupted finishes the switch. The backup names must be durable first, since what
  // follows deletes the log and replaces the file.
  Rename(temp, rebuilt);
  SyncFolder(file);
  Step(2);
  CompleteInterrupted(settings_);
}

// Can be repeated after a crash at any step: the rebuilt name exists until the last rename, a log
// already deleted is no error, and without the rebuilt file nothing is done.
void RebuildService::CompleteInterrupted(const EngineSettings& settings) {
  if (!IsFile(settings))
    return;
  const std::string& file = settings.Filename;
  std::string rebuilt = FileHelper::GetSuffixFile(file, kRebuiltSuffix, false);
  std::error_code error;
  if (!fs::exists(rebuilt, error))
    return;
  // The old log's confirmed transactions are in the rebuilt file, and the log itself is kept as
  // its backup: it must not be laid over the new file.
  Remove(EngineSettings::SuffixFile(file, "-log"));
  // The log's removal must be durable before the rename; otherwise a crash could leave the new
  // file beside the old log.
  SyncFolder(file);
  Step(3);
  Rename(rebuilt, file);
  SyncFolder(file);
  Step(4);
}

}  // namespace docdb
