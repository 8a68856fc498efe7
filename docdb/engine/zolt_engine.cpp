/*
 * Opens and closes a database and owns the services that work on it. Open builds them in order of
 * need: disk, header page, locks, log index, sort disk, transaction monitor; a failure on the way
 * closes what exists and is rethrown. There are three ways out, each guarded by `closed_`: Close
 * for a sound engine, Close with an error, and Abandon. Rebuild closes the engine, has the file
 * rewritten and runs Open again on the same object, so Open has to start by resetting what an
 * earlier opening left.
 */
#include "docdb/engine/zolt_engine.h"

#include <filesystem>
#include <fstream>

#include "docdb/document/bson_expression.h"
#include "docdb/document/constants.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/string_extensions.h"
#include "docdb/document/try_catch.h"
#include "docdb/document/zolt_exception.h"
#include "docdb/engine/file_reader_v7.h"
#include "docdb/engine/file_stream.h"
#include "docdb/engine/io_errors.h"
#include "docdb/engine/rebuild_service.h"

namespace docdb {

ZoltEngine::ZoltEngine(EngineSettings settings) : settings_(std::move(settings)) {
  Open();
}

ZoltEngine::~ZoltEngine() {
  Dispose();
}

void ZoltEngine::OnFatal(std::exception_ptr error) {
  // Stop writing at once; the files are closed by Dispose.
  if (disk_)
    disk_->Queue().Fail(error);
}

bool ZoltEngine::Open() {
  {
    std::lock_guard lock(system_mutex_);
    system_collections_.clear();
  }
  {
    std::lock_guard lock(sequences_mutex_);
    sequences_.clear();
  }
  closed_ = false;
  state_ = std::make_unique<EngineState>([this](std::exception_ptr error) { OnFatal(error); });
  try {
    // Runs before any file is opened, so that an interrupted rebuild is settled before its files
    // are read.
    RebuildService::CompleteInterrupted(settings_);
    if (settings_.Upgrade)
      TryUpgrade();
    RefuseTornDataFile();
    std::exception_ptr header_error;
    bool log_has_pages = false;
    // Opens the files and builds the header page from page 0. A checkpoint cut short may have
    // torn that page; the log then still holds its confirmed copy, which replaces it below.
    auto open_files = [&](bool check_encryption) {
      header_error = nullptr;
      // Released before `header_buffer_` is replaced, because the header page was built on that
      // buffer.
      header_.reset();
      disk_ = std::make_unique<DiskService>(settings_, *state_,
                                            std::vector<int>{12, 50, 100, 500, 1000});
      header_buffer_ = std::make_unique<PageBuffer>();
      disk_->ReadFull(FileOrigin::Data, [&](PageBuffer& page) {
        page.CopyTo(*header_buffer_);
        // Returning false ends the reading after page 0, the only page wanted here.
        return false;
      });
      // A leading byte of 1 marks an encryption page, so the file was read here without being
      // decrypted.
      if (check_encryption && header_buffer_->ReadByte(0) == 1) {
        throw ZoltException(ZoltException::INVALID_PASSWORD,
                            "This data file is encrypted and needs a password to open");
      }
      log_has_pages = disk_->GetVirtualLength(FileOrigin::Log) > 0;
      try {
        header_ = std::make_unique<HeaderPage>(header_buffer_.get());
      } catch (const ZoltException& e) {
        // A damaged header is tolerated only while the log has pages that may hold a good copy. A
        // file that is no database at all is refused either way.
        if (e.ErrorCode() == ZoltException::INVALID_DATABASE || !log_has_pages)
          throw;
        header_error = std::current_exception();
      }
    };
    open_files(true);
    // An earlier close after a damaging error leaves this mark. The disk service is disposed first
    // so that the rebuild can have the file; the collation comes from the old header, and the
    // files are then opened afresh.
    if (header_ && header_buffer_->ReadByte(header_page::kInvalidState) != 0 &&
        settings_.AutoRebuild) {
      disk_->Dispose();
      disk_.reset();
      Recovery(header_->Pragmas.Collation());
      open_files(false);
    }
    if (!header_)
      header_ = HeaderPage::CreateNew(header_buffer_.get());

    locker_ = std::make_unique<LockService>(header_->Pragmas);
    wal_index_ = std::make_unique<WalIndexService>(*disk_, *locker_);
    if (log_has_pages) {
      bool replaced = wal_index_->RestoreIndex(*header_);
      if (header_error && !replaced)
        std::rethrow_exception(header_error);
    } else if (header_error) {
      std::rethrow_exception(header_error);
    }
    if (settings_.Collation &&
        settings_.Collation->ToString() != header_->Pragmas.Collation().ToString()) {
      throw ZoltException(0, "Datafile collation '" + header_->Pragmas.Collation().ToString() +
                                 "' is different from engine settings. Use Rebuild database to "
                                 "change collation.");
    }
    sort_disk_ = std::make_unique<SortDisk>(settings_.CreateTempFactory(disk_->DataSalt()),
                                            kSortContainerSize, header_->Pragmas);
    monitor_ = std::make_unique<TransactionMonitor>(*header_, *locker_, *disk_, *wal_index_,
                                                    settings_.CachePages);
    InitializeSystemCollections();
    return true;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // Copes with a half-built engine, as each service is tested for null before it is disposed.
    // Errors from closing are dropped in favour of the one that stopped the opening.
    Close(error);
    std::rethrow_exception(error);
  }
}

void ZoltEngine::TryUpgrade() {
  if (settings_.Filename.empty() || settings_.DataStream)
    return;
  std::error_code exists_error;
  if (!std::filesystem::exists(settings_.Filename, exists_error))
    return;
  std::vector<uint8_t> first(1024);
  {
    // The inner scope closes the stream before Recovery works on the same file.
    FileStream stream(settings_.Filename, FileMode::OpenExisting, false, false);
    stream.ReadExactly(first.data(), static_cast<int>(first.size()));
  }
  if (FileReaderV7::IsVersion(first))
    Recovery(settings_.Collation);
}

bool ZoltEngine::IsFileDatabase() const {
  return !settings_.DataStream && !settings_.Filename.empty() && settings_.Filename != ":memory:" &&
         settings_.Filename != ":temp:";
}

void ZoltEngine::RefuseTornDataFile() const {
  if (!IsFileDatabase())
    return;
  // A file shorter than its first page holds no database, but it is not empty: opening it as a
  // new one would overwrite what is there.
  std::error_code error;
  auto length = std::filesystem::file_size(settings_.Filename, error);
  // An empty file passes and becomes a new database; one of 100 bytes is refused unless
  // IsCreationCutShort explains it.
  if (!error && length > 0 && length < static_cast<uintmax_t>(kPageSize) && !IsCreationCutShort())
    throw ZoltException::InvalidDatabase();
}

bool ZoltEngine::IsCreationCutShort() const {
  // An encrypted file starts with its encryption page, written and synced before any other
  // byte of the database; a process killed while writing it leaves a part of it and no log
  // page. Nothing was ever stored there, so the file may be made anew.
  if (!settings_.Password || settings_.Password->empty())
    return false;
  std::ifstream data(settings_.Filename, std::ios::binary);
  char marker = 0;
  if (!data.get(marker) || marker != 1)
    return false;
  std::error_code error;
  auto log_length =
      std::filesystem::file_size(EngineSettings::SuffixFile(settings_.Filename, "-log"), error);
  // A missing log sets `error` and counts as holding nothing.
  return error || log_length <= static_cast<uintmax_t>(kPageSize);
}

// Passes the current password on, so the rebuilt file stays encrypted as before.
int64_t ZoltEngine::Recovery(std::optional<Collation> collation) {
  RebuildOptions options;
  options.Collation = std::move(collation);
  options.Password = settings_.Password;
  return RebuildService(settings_).Rebuild(options);
}

// Loads everything in one transaction, so nothing is committed until the last collection and its
// indexes are in. A failure closes the whole engine with that error before it is rethrown.
void ZoltEngine::RebuildContent(IFileReader& reader) {
  try {
    bool is_new = false;
    std::shared_ptr<TransactionService> transaction = monitor_->GetTransaction(true, false, is_new);
    for (const std::string& collection : reader.GetCollections()) {
      {
        // The reference outlives the returned pointer because the transaction keeps the snapshot
        // in its own list.
        Snapshot& snapshot = *transaction->CreateSnapshot(LockMode::Write, collection, true);
        IndexService indexer(snapshot, header_->Pragmas.Collation(), disk_->MAX_ITEMS_COUNT());
        DataService data(snapshot, disk_->MAX_ITEMS_COUNT());
        for (BsonDocument& document : reader.GetDocuments(collection)) {
          InsertDocument(snapshot, std::move(document), BsonAutoId::ObjectId, indexer, data);
          // Called after each document so that a large collection spills its dirty pages to the
          // log instead of holding them all in memory.
          transaction->Safepoint();
        }
      }
      // Indexes follow the documents, outside the scope of the services that worked on the
      // snapshot.
      for (const IndexInfo& index : reader.GetIndexes(collection)) {
        EnsureIndex(collection, index.Name,
                    BsonExpression::Create(index.Expression, BsonDocument()), index.Unique);
      }
    }
    CommitAndReleaseTransaction(transaction);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    Close(error);
    std::rethrow_exception(error);
  }
}

// Each step runs even if an earlier one threw; the errors are collected and returned, not thrown.
// The monitor goes first, because the checkpoint gives up while a transaction is open, and the
// queue is drained before the disk service is disposed.
std::vector<std::exception_ptr> ZoltEngine::Close() {
  if (closed_)
    return {};
  // After a fatal error nothing more may be written, the checkpoint included.
  if (std::exception_ptr fatal = state_->FatalError())
    return Close(fatal);
  closed_ = true;
  state_->MarkDisposed();
  TryCatch tc;
  if (monitor_)
    tc.Catch([&] { monitor_->Dispose(); });
  if (disk_)
    tc.Catch([&] { disk_->Queue().Wait(); });
  if (header_ && wal_index_ && disk_ && header_->Pragmas.Checkpoint() > 0 && !settings_.ReadOnly) {
    // Tries instead of waiting, so closing does not hang on another holder of the lock. Pages not
    // copied stay in the log, and the next Open indexes them again.
    tc.Catch([&] { wal_index_->TryCheckpoint(); });
  }
  if (disk_)
    tc.Catch([&] { disk_->Dispose(); });
  if (sort_disk_)
    tc.Catch([&] { sort_disk_->Dispose(); });
  return tc.Exceptions;
}

// Closes after an error without a checkpoint and without waiting for queued writes: the queue is
// failed instead.
std::vector<std::exception_ptr> ZoltEngine::Close(std::exception_ptr error) {
  if (closed_)
    return {};
  closed_ = true;
  state_->MarkDisposed();
  TryCatch tc(error);
  if (monitor_)
    tc.Catch([&] { monitor_->Dispose(); });
  if (disk_) {
    tc.Catch([&] { disk_->Queue().Fail(error); });
    tc.Catch([&] { disk_->Dispose(); });
  }
  if (sort_disk_)
    tc.Catch([&] { sort_disk_->Dispose(); });
  // Only errors that TryCatch classes as leaving the data file invalid lead to the mark, which
  // Open looks for when AutoRebuild is set. It is set after the disk service has been disposed.
  if (tc.InvalidDatafileState() && disk_ && !settings_.ReadOnly) {
    tc.Catch([&] {
      if (!disk_->MarkAsInvalidState())
        throw IOException(
            "Cannot mark the data file as invalid: another opener held it for 60 seconds",
            kSharingViolation);
    });
  }
  return tc.Exceptions;
}

// The destructor ends here too, so the errors that Close returns are dropped.
void ZoltEngine::Dispose() {
  if (closed_ || !state_)
    return;
  Close();
}

// Lets another opener write: queued pages must be on their way out before the writers are
// released. TakeBack is the counterpart to call before this engine writes again.
void ZoltEngine::HandOver() {
  state_->Validate();
  disk_->Queue().Wait();
  disk_->ReleaseWriters();
  // The temporary file's name is shared by every opener of the database.
  if (sort_disk_->Length() > 0) {
    sort_disk_->Dispose();
    sort_disk_ = std::make_unique<SortDisk>(settings_.CreateTempFactory(disk_->DataSalt()),
                                            kSortContainerSize, header_->Pragmas);
  }
}

void ZoltEngine::TakeBack() {
  state_->Validate();
  disk_->ReclaimWriter();
}

// Gives up the engine with neither a wait for the queue, a checkpoint nor an invalid mark, unlike
// the two forms of Close.
std::vector<std::exception_ptr> ZoltEngine::Abandon() {
  if (closed_ || !state_)
    return {};
  closed_ = true;
  state_->MarkDisposed();
  TryCatch tc;
  if (monitor_)
    tc.Catch([&] { monitor_->Dispose(); });
  if (disk_)
    tc.Catch([&] { disk_->Dispose(false); });
  if (sort_disk_)
    tc.Catch([&] { sort_disk_->Dispose(false); });
  return tc.Exceptions;
}

void ZoltEngine::RegisterSystemCollection(std::shared_ptr<SystemCollection> collection) {
  if (!collection)
    throw ArgumentNullException("systemCollection");
  std::lock_guard lock(system_mutex_);
  std::string key = FoldName(collection->Name());
  // `second` is true only for a new key, so registering a name again replaces the collection but
  // keeps its place in the order. The key is taken before `collection` is moved from.
  if (system_collections_.insert_or_assign(key, std::move(collection)).second)
    system_order_.push_back(key);
}

void ZoltEngine::RegisterSystemCollection(const std::string& name,
                                          SystemCollection::Producer factory) {
  if (StringExtensions::IsNullOrWhiteSpace(name))
    throw ArgumentNullException("collectionName");
  if (!factory)
    throw ArgumentNullException("factory");
  RegisterSystemCollection(std::make_shared<SystemCollection>(name, std::move(factory)));
}

std::shared_ptr<SystemCollection> ZoltEngine::GetSystemCollection(const std::string& name) {
  std::lock_guard lock(system_mutex_);
  auto found = system_collections_.find(FoldName(name));
  if (found == system_collections_.end()) {
    throw ZoltException(0,
                        "System collection '" + name + "' are not registered as system collection");
  }
  // Shared ownership keeps the collection usable for the caller even if it is replaced after the
  // lock is released.
  return found->second;
}

std::map<std::string, int64_t> ZoltEngine::Sequences() {
  std::lock_guard lock(sequences_mutex_);
  // Returns a copy made under the mutex, so the caller may walk it while sequences change.
  return sequences_;
}

BsonValue ZoltEngine::Pragma(const std::string& name) {
  return header_->Pragmas.Get(name);
}

bool ZoltEngine::Pragma(const std::string& name, const BsonValue& value) {
  state_->Validate();
  BsonValue current = header_->Pragmas.Get(name);
  // Comes before the transaction check, so setting the value already in force returns false even
  // inside a transaction.
  if (current.CompareTo(value) == 0)
    return false;
  if (locker_->IsInTransaction())
    throw ZoltException::AlreadyExistsTransaction();
  disk_->EnsureWritable();
  return AutoTransaction<bool>([&](TransactionService& transaction) {
    std::string pragma = name;
    BsonValue new_value = value;
    // The change is queued with the transaction instead of being made here, so the header is
    // altered as part of the commit. Name and value are captured as copies.
    transaction.Pages().Commit.push_back([pragma, new_value](HeaderPage& header) {
      header.Pragmas.Set(pragma, new_value, true, &header);
    });
    return true;
  });
}

// Waits for the exclusive lock, unlike the attempt made by Close.
int ZoltEngine::Checkpoint() {
  // Closed, failed or read-only: there is nothing this engine may write.
  if (settings_.ReadOnly || state_->Disposed())
    return 0;
  return wal_index_->Checkpoint();
}

int64_t ZoltEngine::Rebuild(const RebuildOptions* options) {
  // Only a file can be rebuilt: closing a database in memory would lose it.
  if (!IsFileDatabase())
    return 0;
  // Works on a copy, as the password is adjusted below and the caller's options must stay as they
  // were.
  RebuildOptions given = options ? *options : RebuildOptions{};
  // A rebuild asked without a password keeps the file encrypted as it is; an empty one drops it.
  if (!given.Password)
    given.Password = settings_.Password;
  else if (given.Password->empty())
    given.Password.reset();
  Close();
  int64_t saved = RebuildService(settings_).Rebuild(given);
  // The reopening must use what the new file was written with.
  settings_.Password = given.Password;
  // Open throws when this setting differs from the file's collation, so it has to follow the
  // rebuild. If the engine was opened with a collation and the options give none, it becomes the
  // default one.
  if (settings_.Collation)
    settings_.Collation = given.Collation ? *given.Collation : Collation::Default();
  Open();
  return saved;
}

}  // namespace docdb
