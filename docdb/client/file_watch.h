#pragma once
// Tells whether a data file and its log are still as this process last saw them. The data file
// is pinned by a read-only handle, so that a file made anew at its path never takes its identity;
// both files are compared by identity, size and change times (any write, by any process, moves
// the times), the log also by whether it exists. The caller serialises the files' writers (it
// holds their lock) while it constructs or calls Remember.
#include <sys/stat.h>

#include <string>

namespace docdb {

class FileWatch {
 public:
  // Pins the data file (IOException when it cannot be opened) and remembers both files.
  FileWatch(std::string data_path, std::string log_path);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Remembers both files as they are now.
  void Remember();
  // Whether the data path still names the pinned file and both files are as last remembered.
  bool Unchanged() const;
  // Whether the log existed when last remembered.
  bool LogExisted() const { return log_.exists; }
  // Whether the data path no longer names the pinned file (deleted, or replaced by another).
  bool DataFileReplaced() const;
  // Whether the log exists and is as last remembered: no one but the rememberer wrote it.
  bool LogAsRemembered() const;

 private:
  struct Seen {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Seen& other) const;
  };
  static Seen Look(const std::string& path);

  std::string data_path_;
  std::string log_path_;
  int pin_ = -1;
  dev_t pinned_device_ = 0;
  ino_t pinned_inode_ = 0;
  Seen data_;
  Seen log_;
};

}  // namespace docdb
