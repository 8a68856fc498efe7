#pragma once
// A write-only stream buffer that passes every byte on to another buffer, counting the bytes
// and computing their MD5, so that a download is checked while it streams to disk.
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

namespace backup {

class DigestingBuffer : public std::streambuf {
 public:
  explicit DigestingBuffer(std::streambuf* target);
  ~DigestingBuffer() override;
  DigestingBuffer(const DigestingBuffer&) = delete;
  DigestingBuffer& operator=(const DigestingBuffer&) = delete;

  int64_t Count() const { return count_; }
  // Lower-case hex MD5 of the bytes passed on so far.
  std::string Md5Hex() const;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  struct Digest;
  std::streambuf* target_;
  std::unique_ptr<Digest> digest_;
  int64_t count_ = 0;
};

}  // namespace backup
