/*
 * Collects a written stream in a string and moves it to a file once a write would pass the limit.
 * xsputn picks the place, Spill makes the move once, and the first failure is kept and refuses
 * later writes. Finish must come last, because bytes can wait in the file's buffer until it
 * closes.
 */
#include "backup/drive_download_buffer.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace backup {
namespace {

// The spilled file's own buffer, as large as the downloader's pieces.
constexpr size_t kFileBufferSize = 256 * 1024;

}  // namespace

DriveDownloadBuffer::DriveDownloadBuffer(std::string path, size_t limit)
    : path_(std::move(path)), limit_(limit) {}

void DriveDownloadBuffer::Fail(std::string failure) {
  if (failure_.empty())
    failure_ = std::move(failure);
}

bool DriveDownloadBuffer::Spill() {
  // Set before the steps that can fail, so Spilled is true even for a partly written file.
  spilled_ = true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  file_buffer_.resize(kFileBufferSize);
  // Set before the open, since a later call may have no effect.
  file_.pubsetbuf(file_buffer_.data(), static_cast<std::streamsize>(file_buffer_.size()));
  if (file_.open(path_, std::ios::binary | std::ios::out | std::ios::trunc) == nullptr) {
    Fail("Cannot create the download file " + path_);
    return false;
  }
  const std::streamsize held = static_cast<std::streamsize>(bytes_.size());
  if (file_.sputn(bytes_.data(), held) != held) {
    Fail("Writing the download file failed: " + path_);
    return false;
  }
  // The swap releases the memory, which clear() would keep.
  std::string().swap(bytes_);
  return true;
}

std::streamsize DriveDownloadBuffer::xsputn(const char* data, std::streamsize size) {
  if (!failure_.empty())
    return 0;
  // With a limit of 10 and 6 bytes held, 4 more stay in memory, while 5 more send all 11 to the
  // file.
  if (!spilled_ && bytes_.size() + static_cast<size_t>(size) <= limit_) {
    bytes_.append(data, static_cast<size_t>(size));
    size_ += size;
    return size;
  }
  if (!spilled_ && !Spill())
    return 0;
  if (file_.sputn(data, size) != size) {
    Fail("Writing the download file failed: " + path_);
    return 0;
  }
  size_ += size;
  return size;
}

DriveDownloadBuffer::int_type DriveDownloadBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof()))
    return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

bool DriveDownloadBuffer::Finish() {
  if (spilled_ && file_.is_open() && file_.close() == nullptr)
    Fail("Writing the download file failed: " + path_);
  return failure_.empty();
}

}  // namespace backup
