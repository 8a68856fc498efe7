#pragma once
// The engine's only path to its data file and log file: opens both through their stream
// factories, writes the header page of a new data file, keeps the virtual lengths of both files,
// hands out disk readers, appends pages to the log through the writer queue, writes checkpointed
// pages into the data file, and owns the page cache. Thread-safe except Dispose, which the
// engine calls once no other thread uses the service.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "docdb/engine/disk_reader.h"
#include "docdb/engine/disk_writer_queue.h"
#include "docdb/engine/engine_settings.h"
#include "docdb/engine/engine_state.h"
#include "docdb/engine/index_shortcuts.h"
#include "docdb/engine/memory_cache.h"
#include "docdb/engine/stream_pool.h"

namespace docdb {

class DiskService {
 public:
  DiskService(const EngineSettings& settings, EngineState& state, std::vector<int> segment_sizes);
  ~DiskService();
  DiskService(const DiskService&) = delete;
  DiskService& operator=(const DiskService&) = delete;

  MemoryCache& Cache() { return cache_; }
  IndexShortcuts& Shortcuts() { return shortcuts_; }
  // The data file's salt when it is encrypted, for the engine's other new files.
  const std::optional<FileSalt>& DataSalt() const { return data_salt_; }
  DiskWriterQueue& Queue() { return *queue_; }
  DiskReader GetReader();
  bool ReadOnly() const { return read_only_; }
  // ZoltException code 0 when the files were opened read-only.
  void EnsureWritable() const;

  // The most steps a walk along page or node links may take before it reports a loop.
  uint32_t MAX_ITEMS_COUNT() const;

  void DiscardDirtyPages(const std::vector<PageBuffer*>& buffers);
  void DiscardCleanPages(const std::vector<PageBuffer*>& buffers);

  // Appends a writable page to the log: it gets the next log position, moves into the shared
  // cache and is queued. Returns the shared buffer now holding it; `sequence` is its number for
  // DiskWriterQueue::WaitDurable.
  PageBuffer* WriteLogPage(PageBuffer* buffer, uint64_t& sequence);
  // The same for several pages, queued together: a commit's pages reach the writer in one burst
  // (one sync for them all). Each entry is replaced by its shared buffer. `awaited`: the caller
  // waits for them right away (DiskWriterQueue::EnqueuePages).
  void WriteLogPages(std::vector<PageBuffer*>& buffers, uint64_t& sequence, bool awaited = false);
  // Writes `count` pages into the data file one after another from `position` (the
  // checkpoint's copy); FlushData makes the data file durable afterwards. These and SetLength
  // refuse once disposed (their streams are closed) or read-only.
  void WriteDataPages(int64_t position, const uint8_t* const* pages, int count);
  void FlushData();

  void SetLength(int64_t length, FileOrigin origin);
  int64_t GetVirtualLength(FileOrigin origin) const;

  // Visits every page of a file from position 0 in one reused buffer (copy what you keep);
  // the visitor returns false to stop early.
  void ReadFull(FileOrigin origin, const std::function<bool(PageBuffer&)>& visitor);
  // Visits the log pages at `positions`, in that order, in one reused buffer; a page the cache
  // holds is copied from there (the bytes the file holds) rather than read.
  void ReadLogPages(const std::vector<int64_t>& positions,
                    const std::function<void(PageBuffer&)>& visitor);

  // Sets the invalid-state byte of the data file's header page. While another opener holds the
  // file it tries again every 25 ms for up to 60 seconds, or as long as `wait_again` (called
  // after each lock error) says; false when it gave up. Any other I/O error is thrown.
  bool MarkAsInvalidState(const std::function<bool()>& wait_again = {});

  // How many writes reached either file through this service (pages, lengths, marks): equal
  // counts before and after a span mean that it wrote nothing.
  uint64_t Writes() const { return writes_.load(); }
  // For a caller that lets other openers use the files while this service stays open: closes the
  // writer handles, and with them their locks; the next write opens them again. The writer
  // queue must be drained.
  void ReleaseWriters();
  // Opens the data file's writer again (sharing-violation IOException while another writer
  // holds the file); nothing when read-only.
  void ReclaimWriter();
  // Closes the log's streams and deletes the log file when it holds no page (as closing does),
  // so that none stays beside the data file; the next write makes it anew. The writer queue
  // must be drained.
  void DeleteLogIfEmpty();

  // `delete_empty_log` false leaves the log file alone whatever it holds (a service whose view
  // of the files may be out of date must not remove a file by its name).
  void Dispose(bool delete_empty_log = true);

 private:
  void Initialize(Stream& stream, const EngineSettings& settings);
  // Whether the log file exists and holds no page (never for a read-only service).
  bool LogIsEmpty();
  void EnsureOpenForWrites() const;

  EngineState& state_;
  MemoryCache cache_;
  IndexShortcuts shortcuts_;
  std::shared_ptr<IStreamFactory> data_factory_;
  std::shared_ptr<IStreamFactory> log_factory_;
  std::unique_ptr<StreamPool> data_pool_;
  std::unique_ptr<StreamPool> log_pool_;
  std::unique_ptr<DiskWriterQueue> queue_;
  std::optional<FileSalt> data_salt_;
  std::atomic<int64_t> data_length_{0};
  std::atomic<int64_t> log_length_{0};
  bool read_only_;
  std::atomic<uint64_t> writes_{0};
  std::atomic<bool> disposed_{false};
};

}  // namespace docdb
