#pragma once
// A stream for tests that models a disk with a volatile write cache: writes and length changes
// stay pending until FlushToDisk makes them durable. At a power cut every pending change is,
// independently and at random, kept, lost, or (a write) torn at 512-byte sector boundaries.
// Streams may share a Power switch that fails every write and flush of all of them once a given
// number of writes (counted over all of them) has happened: the moment the power went, or a
// disk that filled up. Thread-safe.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "docdb/document/platform_errors.h"
#include "docdb/engine/stream.h"

namespace docdb::fixtures {

class Power {
 public:
  // Writes allowed from now on, over every stream sharing this switch (negative: no limit).
  void FailAfterWrites(int64_t writes) { limit_.store(writes < 0 ? -1 : writes_.load() + writes); }
  // The power goes at the first flush after that many more writes: the moment when the most
  // writes are pending.
  void FailAtFlushAfterWrites(int64_t writes) { flush_limit_.store(writes_.load() + writes); }
  bool TakeWrite() {
    if (off_.load())
      return false;
    int64_t limit = limit_.load();
    int64_t done = writes_.fetch_add(1);
    if (limit >= 0 && done >= limit)
      off_.store(true);
    return !off_.load();
  }
  // A flush: false when the power is (or now goes) off.
  bool TakeFlush() {
    int64_t flush_limit = flush_limit_.load();
    if (flush_limit >= 0 && writes_.load() >= flush_limit)
      off_.store(true);
    return !off_.load();
  }
  int64_t Writes() const { return writes_.load(); }

 private:
  std::atomic<int64_t> writes_{0};
  std::atomic<int64_t> limit_{-1};
  std::atomic<int64_t> flush_limit_{-1};
  std::atomic<bool> off_{false};
};

class PowerCutStream : public Stream {
 public:
  static constexpr int kSector = 512;

  explicit PowerCutStream(std::shared_ptr<Power> power = std::make_shared<Power>(),
                          std::vector<uint8_t> durable = {})
      : power_(std::move(power)), durable_(durable), view_(std::move(durable)) {}

  int Read(uint8_t* buffer, int count) override {
    std::lock_guard lock(mutex_);
    int64_t available = static_cast<int64_t>(view_.size()) - position_;
    if (available <= 0)
      return 0;
    int n = static_cast<int>(std::min<int64_t>(available, count));
    std::memcpy(buffer, view_.data() + position_, n);
    position_ += n;
    return n;
  }
  void Write(const uint8_t* buffer, int count) override {
    std::lock_guard lock(mutex_);
    if (!power_->TakeWrite())
      throw IOException("No space left on device", 28);
    Change change;
    change.position = position_;
    change.bytes.assign(buffer, buffer + count);
    Apply(view_, change);
    pending_.push_back(std::move(change));
    position_ += count;
  }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = position; }
  int64_t Length() override {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(view_.size());
  }
  void SetLength(int64_t length) override {
    std::lock_guard lock(mutex_);
    Change change;
    change.set_length = true;
    change.position = length;
    Apply(view_, change);
    pending_.push_back(std::move(change));
  }
  void Flush() override {}
  void FlushToDisk() override {
    std::lock_guard lock(mutex_);
    if (!power_->TakeFlush())
      throw IOException("No space left on device", 28);
    for (const Change& change : pending_)
      Apply(durable_, change);
    pending_.clear();
    flushes_++;
  }
  bool CanRead() const override { return true; }
  bool CanWrite() const override { return true; }

  int Flushes() {
    std::lock_guard lock(mutex_);
    return flushes_;
  }

  // The bytes a disk would hold after losing power now.
  std::vector<uint8_t> PowerCut(std::mt19937& random) {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> image = durable_;
    for (const Change& change : pending_) {
      int fate = std::uniform_int_distribution<int>(0, 2)(random);
      if (fate == 0)
        continue;  // lost
      if (fate == 1 || change.set_length) {
        Apply(image, change);
        continue;
      }
      // Torn: some sectors reached the disk, the others did not.
      Change torn = change;
      for (size_t start = 0; start < torn.bytes.size(); start += kSector) {
        if (std::uniform_int_distribution<int>(0, 1)(random) == 0)
          continue;
        Change part;
        part.position = change.position + static_cast<int64_t>(start);
        size_t end = std::min(torn.bytes.size(), start + kSector);
        part.bytes.assign(torn.bytes.begin() + start, torn.bytes.begin() + end);
        Apply(image, part);
      }
    }
    return image;
  }
  // The bytes after every pending change reached the disk (a clean process exit).
  std::vector<uint8_t> Volatile() {
    std::lock_guard lock(mutex_);
    return view_;
  }

 private:
  struct Change {
    int64_t position = 0;
    std::vector<uint8_t> bytes;
    bool set_length = false;
  };
  static void Apply(std::vector<uint8_t>& target, const Change& change) {
    if (change.set_length) {
      target.resize(static_cast<size_t>(change.position));
      return;
    }
    size_t end = static_cast<size_t>(change.position) + change.bytes.size();
    if (end > target.size())
      target.resize(end);
    std::memcpy(target.data() + change.position, change.bytes.data(), change.bytes.size());
  }

  std::shared_ptr<Power> power_;
  std::mutex mutex_;
  std::vector<uint8_t> durable_;
  std::vector<uint8_t> view_;
  std::vector<Change> pending_;
  int64_t position_ = 0;
  int flushes_ = 0;
};

}  // namespace docdb::fixtures
