#include "docdb/client/shared_file.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "docdb/client/process_id.h"
#include "docdb/document/platform_errors.h"
#include "docdb/engine/io_errors.h"

namespace docdb {
namespace {

// A database on a file of its own (not in memory, not on streams) can be watched and kept.
bool IsKeepableFile(const EngineSettings& settings) {
  return !settings.DataStream && !settings.LogStream && !settings.TempStream &&
         !settings.Filename.empty() && settings.Filename != ":memory:" &&
         settings.Filename != ":temp:";
}

bool SameEngineSettings(const EngineSettings& a, const EngineSettings& b) {
  auto collation = [](const EngineSettings& s) {
    return s.Collation ? s.Collation->ToString() : std::string();
  };
  return a.Filename == b.Filename && a.Password == b.Password &&
         a.Collation.has_value() == b.Collation.has_value() && collation(a) == collation(b) &&
         a.InitialSize == b.InitialSize && a.ReadOnly == b.ReadOnly &&
         a.AutoRebuild == b.AutoRebuild && a.Upgrade == b.Upgrade && a.FileFolder == b.FileFolder &&
         a.CachePages == b.CachePages;
}

std::string FailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

SharedFile::Warning Warner(const NamedLock& lock) {
  return [&lock](const std::string& message) { lock.Warn(message); };
}

}  // namespace

SharedFile::SharedFile() : pid_(ProcessId()) {}

SharedFile::~SharedFile() {
  // Never a normal close here: that would write and delete without the lock.
  Close([](const std::string& message) { std::fprintf(stderr, "docdb: %s\n", message.c_str()); });
}

void SharedFile::LeaveToParent() {
  if (pid_ == ProcessId())
    return;
  // A forked child's copy: the engine's writer thread lives only in the parent (its handle may
  // even name a thread of the child now), so the engine can be neither used nor closed here.
  static_cast<void>(engine_.release());
  watch_.reset();
  uses_ = 0;
  close_at_last_leave_ = false;
  log_left_.store(false);
  pid_ = ProcessId();
}

bool SharedFile::Reusable(const EngineSettings& settings, NamedLock& lock) const {
  return watch_ && SameEngineSettings(settings, settings_) && lock.Generation() == generation_ &&
         watch_->Unchanged();
}

void SharedFile::DropStale(NamedLock& lock) {
  if (watch_ && watch_->DataFileReplaced() && watch_->LogAsRemembered()) {
    std::error_code ignored;  // gone meanwhile is as good
    std::filesystem::remove(EngineSettings::SuffixFile(settings_.Filename, "-log"), ignored);
  }
  Close(Warner(lock));
}

bool SharedFile::Enter(const EngineSettings& settings, NamedLock& lock) {
  LeaveToParent();
  if (uses_ > 0) {
    // A nested use on this thread shares the open engine, which was opened with its settings.
    if (!SameEngineSettings(settings, settings_)) {
      throw IOException("'" + settings.Filename + "' is open on this thread with other settings",
                        kSharingViolation);
    }
    uses_++;
    return false;
  }
  if (engine_ && !Reusable(settings, lock))
    DropStale(lock);
  bool opened = !engine_;
  if (engine_) {
    try {
      engine_->TakeBack();
    } catch (...) {
      Close(Warner(lock));
      throw;
    }
  } else {
    engine_ = std::make_unique<ZoltEngine>(settings);
    settings_ = settings;
    if (IsKeepableFile(settings_)) {
      try {
        watch_ = std::make_unique<FileWatch>(
            settings_.Filename, EngineSettings::SuffixFile(settings_.Filename, "-log"));
      } catch (...) {
        std::unique_ptr<ZoltEngine> engine = std::move(engine_);
        engine->Dispose();
        throw;
      }
    }
  }
  opened_by_this_use_ = opened;
  writes_at_entry_ = engine_->Disk().Writes();
  uses_ = 1;
  return opened;
}

bool SharedFile::Wrote() const {
  // Opening may write too (a new file, a recovery).
  return opened_by_this_use_ || engine_->Disk().Writes() != writes_at_entry_;
}

void SharedFile::Leave(NamedLock& lock) {
  if (--uses_ > 0)
    return;
  if (!watch_ || close_at_last_leave_ || engine_->State().FatalError()) {
    CloseEngine(lock);
    return;
  }
  try {
    engine_->HandOver();
    // Nothing written: the files and the generation are as the entry found them.
    if (Wrote()) {
      lock.BumpGeneration();
      generation_ = lock.Generation();
      watch_->Remember();
      log_left_.store(watch_->LogExisted());
    }
  } catch (...) {
    CloseEngine(lock);
    throw;
  }
}

void SharedFile::CloseEngine(NamedLock& lock) {
  close_at_last_leave_ = false;
  watch_.reset();
  log_left_.store(false);
  std::unique_ptr<ZoltEngine> engine = std::move(engine_);
  engine->Dispose();
  // Closing checkpoints, and a failed engine marks its file invalid.
  if (opened_by_this_use_ || engine->Disk().Writes() != writes_at_entry_)
    lock.BumpGeneration();
}

void SharedFile::Close(const Warning& warn) {
  LeaveToParent();
  watch_.reset();
  log_left_.store(false);
  std::unique_ptr<ZoltEngine> engine = std::move(engine_);
  if (!engine)
    return;
  for (const std::exception_ptr& error : engine->Abandon())
    warn("Closing a shared database failed: " + FailureText(error));
}

void SharedFile::Retire(NamedLock& lock) {
  if (!log_left_.load())
    return;
  lock.Acquire();
  try {
    LeaveToParent();
    if (uses_ == 0 && engine_) {
      if (!Reusable(settings_, lock)) {
        DropStale(lock);
      } else {
        Enter(settings_, lock);
        try {
          engine_->Checkpoint();
          engine_->Disk().DeleteLogIfEmpty();
        } catch (...) {
          Leave(lock);
          throw;
        }
        Leave(lock);
      }
    }
  } catch (...) {
    lock.Release();
    throw;
  }
  lock.Release();
}

}  // namespace docdb
