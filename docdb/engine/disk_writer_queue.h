#pragma once
// The log file's writer: one thread per open database that appends queued page buffers to the
// log file at their positions. Each burst is made durable before any commit of it returns: pages
// are written and synced, and a commit mark (the page whose confirmed flag is set) goes to the
// disk first with the flag clear and is then rewritten in place with it set and synced again.
// The rewrite changes only one 16-byte block of the page, so a power cut leaves either an
// unconfirmed transaction or a complete confirmed one, never a confirmed one with pages missing.
//
// A burst that a caller waits for at once (a commit) is written on the waiting thread when the
// writer thread is idle: the commit then pays no hand-over to the writer and back. A burst that
// grows a log file of the engine's own also writes blank pages beyond its end, so that the syncs
// of the next bursts need not record a longer file.
//
// Thread-safe. The first write failure is kept: the engine state learns it (and fails the
// engine), every waiter wakes with it and every later EnqueuePages rethrows it. Nothing here
// frees or joins anything on the writer thread itself.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "docdb/engine/engine_state.h"
#include "docdb/engine/page_buffer.h"
#include "docdb/engine/stream_pool.h"

namespace docdb {

class DiskWriterQueue {
 public:
  // The pool's writer stream is opened by the writer thread on its first burst.
  DiskWriterQueue(StreamPool& log_pool, EngineState& state);
  ~DiskWriterQueue();
  DiskWriterQueue(const DiskWriterQueue&) = delete;
  DiskWriterQueue& operator=(const DiskWriterQueue&) = delete;

  int Length() const;
  // Queues shared log buffers (each held with one share count, released once written) in one
  // step, so that they are taken in one burst; returns the last one's sequence number for
  // WaitDurable. `awaited`: the caller calls WaitDurable right away, so the writer thread is not
  // woken for them.
  uint64_t EnqueuePages(const std::vector<PageBuffer*>& buffers, bool awaited = false);
  // Blocks until every page up to `sequence` is on the disk, writing the queued pages itself
  // while the writer thread is idle; rethrows the writer's failure when they never will be.
  void WaitDurable(uint64_t sequence);
  // Blocks until the queue is empty and everything written is on the disk; writes like
  // WaitDurable.
  void Wait();
  // Stops the queue for good with `error`: queued pages are dropped, waiters wake with it.
  void Fail(std::exception_ptr error);
  // Drains what is queued and ends the writer thread.
  void Dispose();

 private:
  void Run();
  // Waits, under `lock`, until `done` holds or the queue failed, writing the queue's pages
  // whenever no one else is writing.
  template <class Done>
  void WaitWriting(std::unique_lock<std::mutex>& lock, const Done& done);
  // Takes the whole queue as one burst and writes it with `lock` released; false when it failed.
  bool WriteQueued(std::unique_lock<std::mutex>& lock);
  void WriteBurst(std::deque<std::pair<uint64_t, PageBuffer*>>& burst);

  StreamPool& pool_;
  EngineState& state_;
  mutable std::mutex mutex_;
  std::condition_variable has_items_;
  std::condition_variable progress_;
  std::deque<std::pair<uint64_t, PageBuffer*>> queue_;
  uint64_t enqueued_ = 0;
  uint64_t durable_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  std::exception_ptr error_;
  // Copies of the commit marks with the confirmed flag clear, reused by every burst.
  std::vector<std::unique_ptr<uint8_t[]>> unconfirmed_;
  std::thread thread_;
};

}  // namespace docdb
