#pragma once
// Temporary storage that lives in memory until it is positioned beyond a limit, then moves once
// to a new file in the temporary folder ("dovuro_<guid>.db") and stays there. The file is
// deleted when the stream is destroyed. Not thread-safe (reached through ConcurrentStream).
#include <cstdint>
#include <memory>
#include <string>

#include "docdb/engine/stream.h"

namespace docdb {

class TempStream : public Stream {
 public:
  static constexpr int64_t kDefaultMemoryLimit = 10485760;  // 10 MiB

  // `file_name` empty: a fresh name in the temporary folder is chosen when spilling.
  explicit TempStream(std::string file_name = {}, int64_t memory_limit = kDefaultMemoryLimit);
  ~TempStream() override;

  int Read(uint8_t* buffer, int count) override { return inner_->Read(buffer, count); }
  void Write(const uint8_t* buffer, int count) override { inner_->Write(buffer, count); }
  int64_t Position() const override { return inner_->Position(); }
  void SetPosition(int64_t position) override { Seek(position, SeekOrigin::Begin); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Length() override { return inner_->Length(); }
  void SetLength(int64_t length) override { inner_->SetLength(length); }
  void Flush() override { inner_->Flush(); }
  bool CanRead() const override { return true; }
  bool CanWrite() const override { return true; }

  bool InMemory() const { return !on_file_; }
  // The spill file's path; empty while in memory.
  const std::string& FileName() const { return file_name_; }

 private:
  std::unique_ptr<Stream> inner_;
  std::string file_name_;
  int64_t memory_limit_;
  bool on_file_ = false;
};

}  // namespace docdb
