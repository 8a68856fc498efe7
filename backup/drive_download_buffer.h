#pragma once
// A write-only stream buffer for a download's store file: the bytes stay in memory while they fit
// within the limit, and only a larger download goes to disk, into a file made (with its folder)
// at the first byte past the limit and holding every byte written. After Finish, Bytes or the
// file holds exactly what was written. One thread uses a buffer at a time.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

namespace backup {

class DriveDownloadBuffer : public std::streambuf {
 public:
  // `path` is the file's name should the bytes pass `limit`; nothing is made before.
  DriveDownloadBuffer(std::string path, size_t limit);
  DriveDownloadBuffer(const DriveDownloadBuffer&) = delete;
  DriveDownloadBuffer& operator=(const DriveDownloadBuffer&) = delete;

  // Writes out and closes the file when there is one; false when this or any write failed,
  // with Failure naming the cause.
  bool Finish();
  const std::string& Failure() const { return failure_; }

  // Whether the bytes went to the file at Path (the caller deletes it).
  bool Spilled() const { return spilled_; }
  const std::string& Path() const { return path_; }
  // The bytes written, while not spilled; the caller may move them out after Finish.
  std::string& Bytes() { return bytes_; }
  int64_t Size() const { return size_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type c) override;

 private:
  bool Spill();
  void Fail(std::string failure);

  std::string path_;
  size_t limit_;
  std::string bytes_;
  std::vector<char> file_buffer_;
  std::filebuf file_;
  bool spilled_ = false;
  int64_t size_ = 0;
  std::string failure_;
};

}  // namespace backup
