#pragma once
// The catalogue files this process knows to be sound, each with the state (device, inode, size,
// change time in nanoseconds; the same of its engine log, or its absence) the file had when a
// full check found it sound with a password, kept through this process's own clean closes. A
// file still in that state needs no full check: any write, truncation or rename changes the
// change time, which no user can set back. A failed close, a failed check and a process restart
// forget. Thread-safe; at most `capacity` files, the oldest remembered forgotten first. A forked
// child knows nothing and never takes the parent's mutex (a parent's thread may hold it).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace catalogue {

class KnownSoundFiles {
 public:
  struct FileState {
    dev_t Device = 0;
    ino_t Inode = 0;
    int64_t Size = 0;
    int64_t ChangeTimeNs = 0;
    bool operator==(const FileState&) const = default;
  };
  struct State {
    FileState File;
    std::optional<FileState> Log;  // none: no log beside the file
    bool operator==(const State&) const = default;
  };
  // The file's and its log's state now; none when the file itself cannot be examined.
  static std::optional<State> StateOf(const std::string& path);

  // About 150 bytes a file: the default keeps 16,000 users of eight files each.
  static constexpr size_t kProcessCapacity = 1 << 17;
  static KnownSoundFiles& OfProcess();

  explicit KnownSoundFiles(size_t capacity);
  KnownSoundFiles(const KnownSoundFiles&) = delete;
  KnownSoundFiles& operator=(const KnownSoundFiles&) = delete;

  // Whether the file was found sound with `password` and `now` is still the state it had then.
  bool IsKnownSound(const std::string& path, const std::string& password, const State& now) const;
  // A full check found the file sound in `state`, which it kept throughout the check.
  void FoundSound(const std::string& path, const std::string& password, const State& state);
  void Forget(const std::string& path);
  // This process closed the file it had open with `password`. A clean close (every step done)
  // of a known file, or of one this process made in that window, leaves it known in its state
  // after the close; any other close forgets it. A file closed cleanly but never checked stays
  // unknown: a clean close proves only what this process wrote.
  void Closed(const std::string& path, const std::string& password, bool clean, bool made);

  size_t Count() const;

 private:
  // Keyed by the path's hash: two paths that share one only displace each other, since an entry's
  // device and inode name one file.
  struct Entry {
    size_t Password = 0;  // hash of the password it was found sound with
    State Known;
    std::list<size_t>::iterator Age;
  };
  bool InParent() const;
  void RememberLocked(size_t key, size_t password, const State& state);
  void ForgetLocked(size_t key);

  const size_t capacity_;
  const pid_t pid_;
  mutable std::mutex mutex_;
  std::unordered_map<size_t, Entry> entries_;
  std::list<size_t> ages_;  // newest first
};

}  // namespace catalogue
